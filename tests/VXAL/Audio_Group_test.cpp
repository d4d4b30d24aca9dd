// Audio groups in the library on the null device under the fake clock: a load
// prepares the group's sounds on a thread of its own and is reported once by
// the tick, an unload waits for the group's last voice to end before its data
// is handed back, a group loads again after that, and the calls' refusals.
#include "Host/Host_Clock.h"
#include "VXAL/StreamFixtures.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Group.h"
#include "VXAL/src/VXAL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> g_logged;
// The level goes in front so that one string compare checks both. The text keeps its own line
// break, so expected lines end in one too.
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
const AudioLoggerHooks kCapture{Capture};

// A mono 16-bit WAVE image of constant samples.
std::vector<uint8_t> ConstantWave(uint32_t frames, uint32_t rate)
{
    std::vector<uint8_t> w;
    // Least significant byte first, as WAVE wants it: 48000 is 0xBB80 and goes out as 80 BB 00 00.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back((uint8_t)(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w.push_back((uint8_t)v); w.push_back((uint8_t)(v >> 8)); };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 48000 frames are 96000 data bytes, so 96036
    // is written and the whole image has 96044 bytes.
    u32(36 + frames * 2);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // A 16-byte format chunk: PCM, one channel, the rate, bytes per second, 2 bytes per frame, 16
    // bits per sample.
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(1000);
    return w;
}

class AudioGroups : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(streamfix::Dir().empty());
        HostClock_UseFake(0);
        g_logged.clear();
        VXAL_SetLogger(&kCapture);
        Audio_ClearAssets();
        // Mode 0 holds for the length of a test, which drives the engine through its own tick
        // calls; TearDown sets 1 again.
        VXAL_EngineSetThreadingMode(0);
    }
    void TearDown() override
    {
        VXAL_Quit();
        Audio_ClearAssets();
        const void* data = nullptr;
        // Pointers a test left in the queue are drained here, or the next test would pop them as
        // its own.
        while (VXAL_GroupPopReleasedData(&data) == AudioResult_Ok) {}
        VXAL_EngineSetThreadingMode(1);
        VXAL_SetLogger(nullptr);
        HostClock_UseReal();
    }
    // dataIndex must match the entry's position in the list given to Entries, since HandOver uses
    // that position as the index. Kind 101 goes with the WAVE entry and 103 with the Ogg one.
    int32_t Sound(const char* name, int32_t kind, int32_t group, int32_t dataIndex)
    {
        AudioAssetRecord r{name, nullptr, kind, 1.0f, group, dataIndex, 1.0f};
        int32_t index = -1;
        EXPECT_EQ(VXAL_AudioCreate(&r, &index), AudioResult_Ok);
        return index;
    }
    // The group's entries (u32 length, bytes), one block as a group file holds them.
    void Entries(const std::vector<std::vector<uint8_t>>& files)
    {
        data.clear();
        offsets.clear();
        for (const auto& f : files)
        {
            // Offsets rather than pointers, because data may move as it grows. Each one marks the
            // length prefix: after a 96044-byte first entry the second starts at 96048.
            offsets.push_back(data.size());
            const uint32_t n = (uint32_t)f.size();
            data.insert(data.end(), (const uint8_t*)&n, (const uint8_t*)&n + 4);
            data.insert(data.end(), f.begin(), f.end());
        }
    }
    // Call it after Entries and before VXAL_GroupLoad. The pointers lead into data, so Entries
    // must not run again until the group has given the block back.
    void HandOver(int32_t group)
    {
        for (size_t i = 0; i < offsets.size(); ++i)
            ASSERT_EQ(VXAL_AudioSetData(group, (int32_t)i, data.data() + offsets[i]), AudioResult_Ok);
    }
    // The tests show 0 as not loaded, 1 loading, 2 loaded and 3 unloading. The result code is
    // dropped, so -1 remains if the call writes nothing.
    static int32_t State(int32_t group)
    {
        int32_t s = -1;
        VXAL_GroupGetState(group, &s);
        return s;
    }
    // Ticks (the load thread runs in real time) until the group leaves state.
    static int WaitWhile(int32_t group, int32_t state)
    {
        int ticks = 0;
        // The limit uses the real clock because the fake one moves only when this loop advances
        // it. After ten seconds the loop gives up, and the caller's next state check fails instead
        // of the test hanging.
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (State(group) == state && std::chrono::steady_clock::now() < give)
        {
            HostClock_Advance(16667);
            VXAL_SubTick();
            VXAL_Tick();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return ticks;
    }
    static std::vector<int32_t> Loaded()
    {
        std::vector<int32_t> out;
        int32_t g = -1;
        while (VXAL_GroupPopLoaded(&g) == AudioResult_Ok) out.push_back(g);
        return out;
    }
    static int32_t Play(int32_t sound, bool loop)
    {
        SoundPlayParams p;
        p.sound = sound;
        p.loop = loop;
        // -2 tells an id the call never wrote from the -1 of a refused play.
        int32_t id = -2;
        VXAL_AudioPlay(&p, &id);
        return id;
    }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }
    std::vector<uint8_t> data;
    std::vector<size_t> offsets;
};

TEST_F(AudioGroups, ALoadOnItsThreadIsReportedOnceAndAnUnloadWaitsForTheLastVoice)
{
    // The sound names group 1 before any group exists, while tone below is added afterwards. The
    // count of 2 shows that both ways lead into the group.
    const int32_t beep = Sound("beep", 101, 1, 0);
    int32_t g0 = -1, g1 = -1;
    ASSERT_EQ(VXAL_GroupCreate("audiogroup_default", "", &g0), AudioResult_Ok);
    ASSERT_EQ(VXAL_GroupCreate("music", "music.dat", &g1), AudioResult_Ok);
    const int32_t tone = Sound("tone", 103, 1, 1); // joins the existing group
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_EQ(State(0), 2);
    int32_t count = 0;
    VXAL_GroupGetAssetCount(1, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Play(beep, true), -1);
    EXPECT_TRUE(Logged("2 Error: Audio group for beep (1) is not loaded\n"));

    Entries({ConstantWave(48000, 48000), streamfix::Read("mono.ogg")});
    // The second round proves that an unloaded group can be loaded again from the same block.
    for (int round = 0; round < 2; ++round)
    {
        HandOver(1);
        ASSERT_EQ(VXAL_GroupLoad(1, data.data()), AudioResult_Ok);
        // The state leaves 1 in a tick, and none has run since the load call, so this holds
        // however fast the thread finishes.
        EXPECT_EQ(State(1), 1);
        double progress = -1;
        VXAL_GroupGetLoadProgress(1, &progress);
        EXPECT_EQ(progress, 0.0);
        EXPECT_EQ(VXAL_GroupLoad(1, data.data()), AudioResult_InvalidOperation) << "already loading";
        WaitWhile(1, 1);
        ASSERT_EQ(State(1), 2);
        EXPECT_EQ(Loaded(), std::vector<int32_t>{1}) << "once per load";
        VXAL_GroupGetLoadProgress(1, &progress);
        EXPECT_EQ(progress, 100.0);
        EXPECT_GT(Audio_GetAsset(beep)->alBuffer, 0);
        EXPECT_GT(Audio_GetAsset(tone)->alBuffer, 0) << "decoded whole on the load thread";

        // The sound lasts one second and loops, so it cannot end by itself and only the unload can
        // stop it.
        const int32_t v = Play(beep, true);
        ASSERT_GT(v, 400000);
        for (int i = 0; i < 3; ++i)
        {
            HostClock_Advance(16667);
            VXAL_Tick();
        }
        ASSERT_EQ(VXAL_GroupUnload(1), AudioResult_Ok);
        EXPECT_EQ(State(1), 3);
        // The clock is not advanced for this tick, so the fade cannot get any further and the
        // group has to stay in state 3.
        VXAL_Tick();
        EXPECT_EQ(State(1), 3) << "the voice is still fading out";
        const int ticks = WaitWhile(1, 3);
        EXPECT_GE(ticks, 1);
        EXPECT_EQ(State(1), 0);
        const void* released = nullptr;
        ASSERT_EQ(VXAL_GroupPopReleasedData(&released), AudioResult_Ok);
        // The very pointer given to VXAL_GroupLoad comes back, which tells the caller that the
        // block is no longer in use.
        EXPECT_EQ(released, data.data());
        EXPECT_EQ(VXAL_GroupPopReleasedData(&released), AudioResult_NothingPending);
        EXPECT_LE(Audio_GetAsset(beep)->alBuffer, 0);
        EXPECT_EQ(Play(beep, false), -1);
    }
}

TEST_F(AudioGroups, RefusedCallsAndTheNamesOfGroupsThatAreNot)
{
    int32_t g = -1;
    Sound("beep", 101, 1, 0);
    VXAL_GroupCreate("audiogroup_default", "", &g);
    VXAL_GroupCreate("music", "music.dat", &g);
    VXAL_GroupCreate("empty", "empty.dat", &g);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    int32_t count = 0;
    VXAL_GroupGetCount(&count);
    EXPECT_EQ(count, 3);
    // The calls run while the array is being filled, in the order listed; the loop only compares
    // the stored results.
    const struct
    {
        AudioResult result;
        AudioResult expected;
        const char* what;
    } cases[] = {
        {VXAL_GroupLoad(0, data.data()), AudioResult_InvalidOperation, "group 0 is always loaded"},
        {VXAL_GroupLoad(2, data.data()), AudioResult_InvalidOperation, "a group without sounds"},
        {VXAL_GroupLoad(9, data.data()), AudioResult_InvalidOperation, "no such group"},
        {VXAL_GroupUnload(1), AudioResult_InvalidOperation, "not loaded"},
        {VXAL_GroupUnload(0), AudioResult_InvalidOperation, "group 0"},
        {VXAL_GroupGetState(9, &g), AudioResult_InvalidIndex, "state of no group"},
        {VXAL_GroupSetGain(9, 0, 1.0f), AudioResult_InvalidIndex, "gain of no group"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    const char* name = nullptr;
    VXAL_GroupGetName(9, &name);
    EXPECT_STREQ(name, "<undefined>");
    VXAL_GroupGetFileName(1, &name);
    EXPECT_STREQ(name, "music.dat");
    double progress = -1;
    VXAL_GroupGetLoadProgress(0, &progress);
    EXPECT_EQ(progress, 100.0);
    VXAL_GroupGetLoadProgress(1, &progress);
    EXPECT_EQ(progress, 0.0);
    float gain = 0;
    // With the time taken as 0 the gain applies at once, so it reads back as 0 without a tick in
    // between.
    VXAL_GroupSetGain(1, -5, -2.0f);
    VXAL_GroupGetGain(1, &gain);
    EXPECT_EQ(gain, 0.0f) << "negative gains and times are taken as 0";
    // Room for four ids is offered but only one sound is in the group. Its id is 0 because SetUp
    // emptied the asset table.
    int32_t ids[4] = {-1, -1, -1, -1};
    VXAL_GroupGetAssetIds(1, ids, 4);
    EXPECT_EQ(ids[0], 0);
}
} // namespace
