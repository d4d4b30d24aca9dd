// File streams created through the runner's interface: names resolve in the
// save area first, then the bundle; a name in neither is refused with the
// builtin's message; a stream from the save area plays to its end.
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Audio/Audio_Stream.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Paths.h"
#include "VXAL/StreamFixtures.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// Creates, plays and frees file streams by name, and reads the console for the messages about
// refused ones. Each test gets a temporary save area and bundle with one sound in each, and a fake
// clock that Frames moves on together with the audio ticks. These settings are global, so TearDown
// puts them back for later tests.
class AudioFileStreams : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(streamfix::Dir().empty());
        HostClock_UseFake(0);
        // The process id keeps parallel runs apart. Tests within one process share the name, so
        // TearDown must remove the folder, or copy_file would throw on the existing files.
        dir = std::filesystem::temp_directory_path() / ("runner-audio-streams-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "save");
        std::filesystem::create_directories(dir / "bundle");
        std::filesystem::copy_file(streamfix::Path("mono.ogg"), dir / "save" / "music.ogg");
        std::filesystem::copy_file(streamfix::Path("mono8.wav"), dir / "bundle" / "voice.wav");
        HostPaths_SetSaveDirectory((dir / "save").c_str());
        HostPaths_SetBundleDirectory((dir / "bundle").c_str());
        VXAL_EngineSetThreadingMode(0);
        Audio_Init();
        ASSERT_EQ(g_AudioState, 1);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp still leads here, possibly before the audio library was
        // started.
        if (g_AudioState == 1) Audio_Quit();
        Audio_ResetForRestart();
        VXAL_EngineSetThreadingMode(1);
        HostPaths_Reset();
        HostClock_UseReal();
        std::filesystem::remove_all(dir);
    }
    static void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // About one frame at 60 per second, so Frames(30) advances 500,010 us, the half second
            // the playback position is checked against.
            HostClock_Advance(16667);
            Audio_SubTick();
            Audio_Tick();
        }
    }
    std::filesystem::path dir;
    testgame::ConsoleLines console;
};

TEST_F(AudioFileStreams, StreamsFromTheSaveAreaAndTheBundlePlay)
{
    const int32_t music = Audio_StreamCreate("music.ogg");
    const int32_t voice = Audio_StreamCreate("voice.wav");
    EXPECT_EQ(music, 300000);
    EXPECT_EQ(voice, 300001);
    SoundPlayParams p;
    p.sound = music;
    const int32_t v = Audio_SoundPlay(p);
    ASSERT_GT(v, 400000);
    Frames(30);
    EXPECT_TRUE(Audio_SoundIsPlaying(v));
    EXPECT_NEAR(Audio_SoundGetPlaybackPosition(v), 0.5, 0.05);
    p.sound = voice;
    EXPECT_GT(Audio_SoundPlay(p), 400000) << "no bundle check for a stream the interface made";
    // Brings the total to 90 frames, about 1.5 s, which is past the end of the first stream.
    Frames(60);
    EXPECT_FALSE(Audio_SoundIsPlaying(v));
    EXPECT_EQ(Audio_StreamFree(music), 1);
    EXPECT_EQ(Audio_StreamFree(music), -1);
    for (const std::string& l : console.lines)
        EXPECT_EQ(l.find("Failed to find streamed sound"), std::string::npos) << l;
}

TEST_F(AudioFileStreams, ANameFoundNowhereOrAFileRefusedMakesNoStream)
{
    // This file does lie in the save area, so its refusal comes from its channels and not from the
    // lookup.
    std::filesystem::copy_file(streamfix::Path("quad.ogg"), dir / "save" / "quad.ogg");
    EXPECT_EQ(Audio_StreamCreate("nothing.ogg"), -1);
    // The folder above both areas holds this copy, so the file exists and only its place rules it
    // out.
    std::filesystem::copy_file(streamfix::Path("mono.ogg"), dir / "outside.ogg");
    EXPECT_EQ(Audio_StreamCreate((dir / "outside.ogg").c_str()), -1) << "outside both";
    EXPECT_EQ(Audio_StreamCreate("quad.ogg"), -1);
    size_t notFound = 0, refused = 0;
    for (const std::string& l : console.lines)
    {
        // Matching the quoted name keeps the message for the outside file out of the count.
        notFound += l.find("audio_create_stream: could not find file 'nothing.ogg'") != std::string::npos;
        refused += l.find("more than two channels") != std::string::npos;
    }
    EXPECT_EQ(notFound, 1u);
    EXPECT_EQ(refused, 1u);
}
} // namespace
