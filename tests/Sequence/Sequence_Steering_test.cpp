// Games that drive their sequences rather than let them play, run through the
// runner's own start-up: a paused sequence scrubbed by its head, a finished one
// moved back into its length, nested sequences from their first key and under a
// head that stands still, messages of a ping-pong sequence at its turns, and the
// event data that a sequence's event methods read.
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "harness/AudioCapture.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/SoundGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
std::string Say(const std::string& format, const std::vector<std::string>& args)
{
    std::vector<std::string> all{Str(format)};
    all.insert(all.end(), args.begin(), args.end());
    return Do(Call("show_debug_message", all));
}
// global.name += 1
std::string Count(const std::string& name)
{
    return Set(name, Get(name) + Num(1) + "    add.v.v\n");
}
// A 1 x 1 sprite of each colour given (0xAABBGGRR), sprites 0, 1, ... in order.
std::string Dots(const std::vector<uint32_t>& colours)
{
    std::string s = RawTexture((int)colours.size(), 1, [&](int x, int) { return colours[(size_t)x]; });
    for (size_t i = 0; i < colours.size(); ++i)
        s += ".tpage 0 x=" + std::to_string(i) + " y=0 w=1 h=1\n";
    for (size_t i = 0; i < colours.size(); ++i)
        s += ".spriteasset \"dot" + std::to_string(i) + "\" " + std::to_string(i) +
             " width=1 height=1 bbox=full\n";
    return s;
}
// A real track of channels x and y: one keyframe of `length` per (key, x, y).
std::string Position(const std::vector<std::vector<double>>& keys, double length, const std::string& indent)
{
    std::string s = indent + ".track GMRealTrack position subtype=14\n";
    for (const auto& k : keys)
    {
        char b[200];
        snprintf(b, sizeof b,
                 "%s    .keyframe %g length=%g\n%s        .data 0 %g 0 -1\n%s        .data 1 %g 0 -1\n",
                 indent.c_str(), k[0], length, indent.c_str(), k[1], indent.c_str(), k[2]);
        s += b;
    }
    return s + indent + ".endtrack\n";
}

// A black background layer, so each frame starts clean.
#define BLACK_BACKGROUND "    .layer Back background id=99 depth=1000\n    .background colour=0xFF000000\n"

class SequenceSteering : public testgame::HostGame
{
  protected:
    // Runs the game for `frames` frames, each presented frame read back (RGBA,
    // top row first); false (with a failure) when it does not run.
    bool Frames(const std::string& source, int frames, std::vector<std::vector<uint8_t>>* out, int* width)
    {
        const std::filesystem::path dumps = dir / "frames";
        std::filesystem::create_directories(dumps);
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = dumps.string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        for (int f = 0; f < frames; ++f)
        {
            char name[32];
            snprintf(name, sizeof name, "frame-%06d.png", f);
            std::vector<uint8_t> rgba;
            int h = 0;
            if (!GraphicsTest::DecodePNG((dumps / name).string(), width, &h, &rgba))
            {
                ADD_FAILURE() << "frame " << f << " was not presented";
                return false;
            }
            out->push_back(std::move(rgba));
        }
        return true;
    }
    // The x of the first pixel of row y that is not black; -1 for none.
    static int Lit(const std::vector<uint8_t>& rgba, int width, int y)
    {
        for (int x = 0; x < width; ++x)
            if (GraphicsTest::PixelOf(rgba, width, x, y) & 0xFFFFFF) return x;
        return -1;
    }
    std::vector<std::string> Tagged(const char* tag) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(tag, 0) == 0) out.push_back(l);
        return out;
    }
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
};
} // namespace

// The element is paused from its creation; its Step event moves the head to 0,
// 5, 10, 15 and 20, and each frame shows the dot where the position track puts it
// at that head.
TEST_F(SequenceSteering, APausedSequenceIsScrubbedByItsHead)
{
    const std::string source =
        ".window 24 4\n.options bits=0 colour=0x000000\n" + Dots({0xFF00FF00}) +
        Code("create",
             Set("f", Num(0)) +
                 Set("s", Call("layer_sequence_create", {Str("Seq"), Num(0), Num(1), Str("Scrub")})) +
                 Do(Call("layer_sequence_pause", {Get("s")}))) +
        Code("step", Do(Call("layer_sequence_headpos", {Get("s"), Get("f") + Num(5) + "    mul.v.v\n"})) +
                         Count("f")) +
        ".object Scrubber\n    .event step 0 step\n.endobject\n"
        ".sequence Scrub mode=0 length=20 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack dot\n        .keyframe 0 length=20\n            .data 0 0\n" +
        Position({{0, 0, 0}, {5, 4, 0}, {10, 8, 0}, {15, 12, 0}, {20, 16, 0}}, 5, "        ") +
        "    .endtrack\n.endsequence\n"
        ".rooms 0\n.room Only width=24 height=4 code=create\n" BLACK_BACKGROUND
        "    .instance Scrubber 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 depth=0\n"
        ".endroom\n";
    std::vector<std::vector<uint8_t>> frames;
    int w = 0;
    ASSERT_TRUE(Frames(source, 5, &frames, &w));
    std::vector<int> xs;
    for (const auto& f : frames)
        xs.push_back(Lit(f, w, 1));
    EXPECT_EQ(xs, (std::vector<int>{0, 4, 8, 12, 16}));
}

// A play-once sequence finishes at 10; in frame 13 a Begin Step event puts its
// head at 5, from where it plays to the end again.
TEST_F(SequenceSteering, AFinishedSequencePlaysOnFromWhereItsHeadIsPut)
{
    const std::string source =
        Code("create", Set("f", Num(0)) + Set("s", Call("layer_sequence_create",
                                                        {Str("Seq"), Num(0), Num(0), Str("Once")}))) +
        Code("begin", Count("f") + Get("f") + Num(13) + "    set.v.v eq\n    bf skip\n" +
                          Do(Call("layer_sequence_headpos", {Get("s"), Num(5)})) + "skip:\n") +
        Code("step", Say("head {0} {1} {2}", {Get("f"), Call("layer_sequence_get_headpos", {Get("s")}),
                                              Call("layer_sequence_is_finished", {Get("s")})})) +
        ".object Driver\n    .event step begin begin\n    .event step 0 step\n.endobject\n"
        ".sequence Once mode=0 length=10 speed=1 speedtype=1\n.endsequence\n"
        ".rooms 0\n.room Only code=create\n    .instance Driver 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 depth=0\n"
        ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 20), 0);
    std::vector<std::string> want;
    for (int f = 1; f <= 20; ++f)
    {
        const int head = f <= 10 ? f : f < 13 ? 10 : f - 8 > 10 ? 10 : f - 8;
        want.push_back("head " + std::to_string(f) + " " + std::to_string(head) + " " +
                       (head == 10 ? "1" : "0"));
    }
    EXPECT_EQ(Tagged("head "), want);
}

// A nested sequence keyed at 2 (length 3) shows from head 2 to head 4; another,
// keyed at 0 in a sequence of playback speed 0, shows while its head stands at 0.
TEST_F(SequenceSteering, NestedSequencesShowFromTheirFirstKeyAndUnderAStillHead)
{
    const std::string source =
        ".window 8 2\n.options bits=0 colour=0x000000\n" + Dots({0xFF00FF00}) +
        Code("create", Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Late")})) +
                           Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(1), Str("Still")}))) +
        ".sequence Inner mode=1 length=10 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack dot\n        .keyframe 0 length=10\n            .data 0 0\n    .endtrack\n"
        ".endsequence\n"
        ".sequence Late mode=1 length=20 speed=1 speedtype=1\n"
        "    .track GMSequenceTrack nest\n        .keyframe 2 length=3\n            .data 0 0\n    "
        ".endtrack\n"
        ".endsequence\n"
        ".sequence Still mode=1 length=20 speed=0 speedtype=1\n"
        "    .track GMSequenceTrack nest\n        .keyframe 0 length=10\n            .data 0 0\n    "
        ".endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=8 height=2 code=create\n" BLACK_BACKGROUND
        "    .layer Seq assets id=2 depth=0\n.endroom\n";
    std::vector<std::vector<uint8_t>> frames;
    int w = 0;
    ASSERT_TRUE(Frames(source, 6, &frames, &w));
    std::vector<int> late, still;
    for (const auto& f : frames)
    {
        late.push_back(Lit(f, w, 0));
        still.push_back(Lit(f, w, 1));
    }
    // Heads 1 .. 6 of the playing one.
    EXPECT_EQ(late, (std::vector<int>{-1, 0, 0, 0, -1, -1}));
    EXPECT_EQ(still, (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

// A sequence's broadcast-message and async-system methods (self: the sequence
// instance) and a method bound to a plain struct, called by an object's
// broadcast-message event, read event_data and async_load both as built-ins and
// as members of self.
TEST_F(SequenceSteering, EventMethodsOfStructsReadTheEventsMaps)
{
    auto method = [](const std::string& context, const std::string& fn) {
        return Call("method", {context, "    push.i @" + fn + "\n    conv.i.v\n"});
    };
    auto find = [](const std::string& map, const char* key) {
        return Call("ds_map_find_value", {map, Str(key)});
    };
    const std::string data = "    pushbuiltin.v event_data\n", load = "    pushbuiltin.v async_load\n";
    const std::string source =
        Code("seq_msg", Say("sequence {0} {1}",
                            {find(data, "message"), find("    push.v self.event_data\n", "event_type")})) +
        Code("seq_async", Say("async {0} {1}", {find(load, "event_type"),
                                                find("    push.v self.async_load\n", "event_type")})) +
        Code("plain_msg",
             Say("plain {0} {1}", {find(data, "message"), find("    push.v self.event_data\n", "message")})) +
        Code("on_msg", Get("plain") + Get("m") + "    call.v 0\n    popnull.v\n") +
        Code("create",
             Set("seq", Call("sequence_get", {Num(0)})) +
                 Do(Call("variable_struct_set", {Get("seq"), Str("event_broadcast_message"),
                                                 method("    pushbuiltin.v undefined\n", "seq_msg")})) +
                 Set("plain", Call("@@NewObject@@", {Str("k"), Num(1)})) +
                 Set("m", method(Get("plain"), "plain_msg")) +
                 Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Talk")})) +
                 Set("am", Call("ds_map_create")) +
                 Do(Call("ds_map_add", {Get("am"), Str("event_type"), Str("by hand")})) +
                 Do(Call("event_perform_async", {Num(75), Get("am")}))) +
        ".object Listener\n    .event other 76 on_msg\n.endobject\n"
        ".sequence Talk mode=1 length=10 speed=1 speedtype=1\n"
        "    .message 1\n        .messages 0 hi\n    .event 6 seq_async\n.endsequence\n"
        ".rooms 0\n.room Only code=create\n    .instance Listener 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 depth=0\n"
        ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 3), 0);
    std::vector<std::string> got;
    for (const char* tag : {"sequence ", "plain ", "async by"})
        for (const std::string& l : Tagged(tag))
            got.push_back(l);
    EXPECT_EQ(got, (std::vector<std::string>{"sequence hi sequence event", "plain hi hi",
                                             "async by hand by hand"}));
}

// A ping-pong sequence of length 6 with messages at its two turning points, one
// unit a frame: each message arrives once, in the frame whose step reaches its
// end (the first step leaves 0 with the message there).
TEST_F(SequenceSteering, APingPongSequencesMessagesAtItsTurnsArriveOnceEach)
{
    auto find = [](const char* key) {
        return Call("ds_map_find_value", {"    pushbuiltin.v event_data\n", Str(key)});
    };
    const std::string source =
        Code("create", Set("f", Num(0)) +
                           Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Bounce")}))) +
        Code("begin", Count("f")) +
        Code("on_msg", Say("msg {0} {1} {2}", {find("message"), Get("f"),
                                               Call("layer_sequence_get_headpos", {find("element_id")})})) +
        ".object Listener\n    .event step begin begin\n    .event other 76 on_msg\n.endobject\n"
        ".sequence Bounce mode=2 length=6 speed=1 speedtype=1\n"
        "    .message 0\n        .messages 0 k0\n    .message 6\n        .messages 0 k6\n.endsequence\n"
        ".rooms 0\n.room Only code=create\n    .instance Listener 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 depth=0\n"
        ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 25), 0);
    EXPECT_EQ(Tagged("msg "), (std::vector<std::string>{"msg k0 1 1", "msg k6 6 6", "msg k0 12 0",
                                                        "msg k6 18 6", "msg k0 24 0"}));
}

// A sprite of four frames timed by its own sequence (each frame held two units,
// one unit a game frame) shown by a graphic track, by an instance, by a sprite
// element and by a stretched particle living eight steps: each shows its frames
// in turn, two game frames each.
TEST_F(SequenceSteering, SequenceTimedSpritesShowTheirOwnFramesWhateverDrivesThem)
{
    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00, blue = 0xFFFF0000, white = 0xFFFFFFFF;
    std::string frames = RawTexture(4, 1,
                                    [&](int x, int) {
                                        return std::vector<uint32_t>{red, green, blue, white}[(size_t)x];
                                    });
    for (int i = 0; i < 4; ++i)
        frames += ".tpage 0 x=" + std::to_string(i) + " y=0 w=1 h=1\n";
    frames += ".spriteasset \"timed\" 0 1 2 3 width=1 height=1 bbox=full speed=1 speedtype=1\n"
              ".spritesequence Frames\n"
              ".sequence Frames sprite mode=1 length=8 speed=1 speedtype=1\n"
              "    .track GMSpriteFramesTrack frames\n";
    for (int i = 0; i < 4; ++i)
        frames += "        .keyframe " + std::to_string(2 * i) + " length=2\n            .data 0 " +
                  std::to_string(i) + "\n";
    frames += "    .endtrack\n.endsequence\n";
    const std::string create =
        Set("ps", Call("part_system_create")) + Set("pt", Call("part_type_create")) +
        Do(Call("part_type_sprite", {Get("pt"), Num(0), Num(1), Num(1), Num(0)})) +
        Do(Call("part_type_life", {Get("pt"), Num(8), Num(8)})) +
        Do(Call("part_particles_create", {Get("ps"), Num(3), Num(0), Get("pt"), Num(1)}));
    const std::string source =
        ".window 4 3\n.options bits=0 colour=0x000000\n" + frames + Code("create", create) +
        ".object Shown sprite=0\n.endobject\n"
        ".sequence Show mode=1 length=8 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack pic\n        .keyframe 0 length=8\n            .data 0 0\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=4 height=3 code=create\n" BLACK_BACKGROUND
        "    .instance Shown 1 1 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n"
        "    .layer Things assets id=2 depth=0\n        .sequence show 0 0 0\n        .sprite spr 0 2 2\n"
        ".endroom\n";
    std::vector<std::vector<uint8_t>> shots;
    int w = 0;
    ASSERT_TRUE(Frames(source, 7, &shots, &w));
    const std::vector<uint32_t> want = {red, green, green, blue, blue, white, white};
    const std::pair<int, int> at[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}};
    const char* drivers[] = {"graphic track", "instance", "sprite element", "particle"};
    for (int d = 0; d < 4; ++d)
    {
        std::vector<uint32_t> got;
        for (const auto& f : shots)
            got.push_back(GraphicsTest::PixelOf(f, w, at[d].first, at[d].second));
        EXPECT_EQ(got, want) << drivers[d];
    }
}

// The same kind of sprite with a message at 2, animated by an instance and by a
// sprite element, one unit a game frame over a loop of 8: each delivers the
// message as a sprite event with its element's id in frames 3 and 11, after the
// Step event.
TEST_F(SequenceSteering, SpritesAnimatedByInstancesAndElementsDeliverTheirOwnMessages)
{
    auto find = [](const char* key) {
        return Call("ds_map_find_value", {"    pushbuiltin.v event_data\n", Str(key)});
    };
    const std::string source =
        RawTexture(2, 1, [](int x, int) { return x ? 0xFF00FF00u : 0xFF0000FFu; }) +
        ".tpage 0 x=0 y=0 w=1 h=1\n.tpage 0 x=1 y=0 w=1 h=1\n"
        ".spriteasset \"timed\" 0 1 width=1 height=1 bbox=full speed=1 speedtype=1\n.spritesequence Frames\n"
        ".sequence Frames sprite mode=1 length=8 speed=1 speedtype=1\n"
        "    .message 2\n        .messages 0 ping\n"
        "    .track GMSpriteFramesTrack frames\n        .keyframe 0 length=4\n            .data 0 0\n"
        "        .keyframe 4 length=4\n            .data 0 1\n    .endtrack\n.endsequence\n" +
        Code("create", Set("f", Num(0)) + Say("sprite element {0}",
                                              {Call("layer_sprite_get_id", {Str("Things"), Str("spr")})})) +
        Code("begin", Count("f")) + Code("step", Say("step {0}", {Get("f")})) +
        Code("on_msg", Say("msg {0} {1} {2} {3}",
                           {find("event_type"), find("message"), find("element_id"), Get("f")})) +
        ".object Listener\n    .event step begin begin\n    .event step 0 step\n    .event other 76 on_msg\n"
        ".endobject\n.object Shown sprite=0\n.endobject\n"
        ".rooms 0\n.room Only code=create\n    .instance Listener 0 0 100001\n    .instance Shown 4 4 "
        "100002\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001 100002\n"
        "    .layer Things assets id=2 depth=0\n        .sprite spr 0 2 2\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 12), 0);
    const std::vector<std::string> ids = Tagged("sprite element ");
    ASSERT_EQ(ids.size(), 1u);
    const std::string sprite = ids[0].substr(strlen("sprite element "));
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("msg ", 0) == 0 || l == "step 3" || l == "step 11") got.push_back(l);
    ASSERT_EQ(got.size(), 6u);
    for (int at : {0, 3})
    {
        const std::string f = at ? "11" : "3";
        EXPECT_EQ(got[(size_t)at], "step " + f);
        // The instance's own element first (the instance pass animates before the
        // layers do), then the sprite element.
        EXPECT_EQ(got[(size_t)at + 1].rfind("msg sprite event ping ", 0), 0u) << got[(size_t)at + 1];
        EXPECT_NE(got[(size_t)at + 1], "msg sprite event ping " + sprite + " " + f);
        EXPECT_EQ(got[(size_t)at + 2], "msg sprite event ping " + sprite + " " + f);
    }
}

// A Step event writes a new value into the x channel of the position track's only
// keyframe in frame 2: the dot stands at the new place from frame 3 on.
TEST_F(SequenceSteering, AScriptsWriteOfAPlainKeyframeValueIsPlayed)
{
    auto member = [](const std::string& of, const char* name) {
        return Call("variable_struct_get", {of, Str(name)});
    };
    auto item = [](const std::string& of, int i) { return Call("array_get", {of, Num(i)}); };
    const std::string data = item(
        member(item(member(item(member(item(member(Call("layer_sequence_get_sequence", {Get("s")}), "tracks"),
                                            0),
                                       "tracks"),
                                0),
                           "keyframes"),
                    0),
               "channels"),
        0);
    const std::string source =
        ".window 12 2\n.options bits=0 colour=0x000000\n" + Dots({0xFF00FF00}) +
        Code("create", Set("f", Num(0)) + Set("s", Call("layer_sequence_create",
                                                        {Str("Seq"), Num(0), Num(0), Str("Move")}))) +
        Code("step", Count("f") + Get("f") + Num(2) + "    set.v.v eq\n    bf skip\n" +
                         Do(Call("variable_struct_set", {data, Str("value"), Num(8)})) + "skip:\n") +
        ".object Editor\n    .event step 0 step\n.endobject\n"
        ".sequence Move mode=1 length=20 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack dot\n        .keyframe 0 length=20\n            .data 0 0\n" +
        Position({{0, 3, 0}}, 20, "        ") +
        "    .endtrack\n.endsequence\n"
        ".rooms 0\n.room Only width=12 height=2 code=create\n" BLACK_BACKGROUND
        "    .instance Editor 0 0 100001\n    .layer Top instances id=1 depth=-10\n    .ids 100001\n"
        "    .layer Seq assets id=2 depth=0\n.endroom\n";
    std::vector<std::vector<uint8_t>> frames;
    int w = 0;
    ASSERT_TRUE(Frames(source, 4, &frames, &w));
    std::vector<int> xs;
    for (const auto& f : frames)
        xs.push_back(Lit(f, w, 0));
    EXPECT_EQ(xs, (std::vector<int>{3, 3, 8, 8}));
}

// Keyframes a script hands a track come back in key order with one keyframe a key
// (the first given); an element written past the end takes its place in order.
TEST_F(SequenceSteering, AssignedKeyframesAreSortedWithOneKeyframeAKey)
{
    auto member = [](const std::string& of, const std::string& name)
    { return of + "    push.v stacktop." + name + "\n"; };
    auto set = [](const std::string& of, const std::string& name, const std::string& value)
    { return value + of + "    pop.v.v stacktop." + name + "\n"; };
    auto key = [&](const char* name, double frame, double length)
    {
        return Set(name, Call("sequence_keyframe_new", {Num(1)})) + set(Get(name), "frame", Num(frame)) +
               set(Get(name), "length", Num(length));
    };
    auto frames = [&](const char* tag)
    {
        const std::string list = member(Get("t"), "keyframes");
        std::string s = Set("n", Call("array_length", {list})) + Set("line", Str(tag));
        for (int i = 0; i < 4; ++i)
        {
            const std::string k = Call("array_get", {list, Num(i)});
            s += Get("n") + Num(i) + "    set.v.v gt\n    bf skip" + std::string(tag) + std::to_string(i) +
                 "\n" +
                 Set("line", Call("string", {Str("{0} {1}/{2}"), Get("line"), member(k, "frame"),
                                             member(k, "length")})) +
                 "skip" + tag + std::to_string(i) + ":\n";
        }
        return s + Say("{0}", {Get("line")});
    };
    const std::string create =
        Set("t", Call("sequence_track_new", {Num(1)})) + key("a", 20, 1) + key("b", 10, 2) + key("c", 0, 3) +
        key("d", 10, 4) +
        set(Get("t"), "keyframes", Call("@@NewLFLArray@@", {Get("a"), Get("b"), Get("c"), Get("d")})) +
        frames("whole") + key("e", 5, 5) + "    push.v global.e\n" + Get("t") +
        "    push.i 3\n    pop.v.v stacktop.keyframes!immtarget\n" + frames("element");
    ASSERT_EQ(Run("-game \"" +
                      Write(Code("create", create) + ".rooms 0\n.room Only code=create\n.endroom\n") + "\"",
                  1),
              0);
    EXPECT_EQ(Tagged("whole"), (std::vector<std::string>{"whole 0/3 10/2 20/1"}));
    EXPECT_EQ(Tagged("element"), (std::vector<std::string>{"element 0/3 5/5 10/2 20/1"}));
}

namespace
{
using namespace audiocapture;

// A mono 16-bit WAVE file at 48000 Hz whose first sample is 0.5, the rest silent.
void WriteImpulse(const std::string& path)
{
    std::vector<int16_t> samples(64, 0);
    samples[0] = 16384;
    soundgame::WriteWave(path, samples);
}

// Games whose mixed blocks are captured, one block of 800 frames a game frame.
class SequenceAudio : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        g_capture = Capture{};
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            vxalcSetHostOutput(&kCaptureOutput);
            Function_Add("test_audio_pull", F_TestAudioPull, 1, false);
        };
        m_impulse = (dir / "impulse.wav").string();
        WriteImpulse(m_impulse);
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        vxalcSetHostOutput(nullptr);
        HostGame::TearDown();
    }
    // The captured frames (left channel) louder than the threshold.
    std::vector<std::pair<size_t, float>> Peaks(float threshold = 0.001f) const
    {
        std::vector<std::pair<size_t, float>> out;
        const size_t ch = (size_t)std::max(g_capture.channels, 1);
        for (size_t f = 0; f * ch < g_capture.samples.size(); ++f)
            if (std::fabs(g_capture.samples[f * ch]) > threshold)
                out.push_back({f, g_capture.samples[f * ch]});
        return out;
    }
    void (*m_saved)() = nullptr;
    std::string m_impulse;
};
} // namespace

// Three sequences play the impulse, one unit a frame, starting at heads 1, 6 and
// 11: the first through a gain effect (0.5) of an audio-effect track under its
// audio track, the second through its audio track's bus at gain 0.25, the third
// plainly. What the mixer renders holds the three impulses at those ratios.
TEST_F(SequenceAudio, AudioTracksPlayThroughTheirBusAndItsEffects)
{
    auto sequence = [&](const std::string& name, int key, const std::string& child)
    {
        return ".sequence " + name +
               " mode=0 length=30 speed=1 speedtype=1\n"
               "    .track GMAudioTrack music\n        .keyframe " +
               std::to_string(key) + " length=10\n            .data 0 0 -1 0\n" + child +
               "    .endtrack\n.endsequence\n";
    };
    auto effect = [](const char* name, int subType, double gain)
    {
        return "        .track GMAudioEffectTrack " + std::string(name) +
               " subtype=" + std::to_string(subType) +
               "\n            .keyframe 0 length=30\n                .data 0 0 0 -1\n                .data "
               "1 " +
               std::to_string(gain) + " 0 -1\n        .endtrack\n";
    };
    const std::string source =
        ".window 8 8\n.sound \"impulse\" \"" + m_impulse + "\"\n" +
        sequence("Effect", 1, effect("audioEffect_gain", 38, 0.5)) +
        sequence("Bus", 6, effect("audioEffect_bus", 34, 0.25)) + sequence("Plain", 11, "") +
        Code("create", Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Effect")})) +
                           Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Bus")})) +
                           Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Plain")}))) +
        Code("step", Do(Call("test_audio_pull", {Num(800)}))) +
        ".object Puller\n    .event step 0 step\n.endobject\n"
        ".rooms 0\n.room Only code=create\n    .instance Puller 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 "
        "depth=0\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 14), 0);
    const auto peaks = Peaks();
    ASSERT_EQ(peaks.size(), 3u) << "impulses heard";
    EXPECT_LT(peaks[0].first, peaks[1].first);
    EXPECT_LT(peaks[1].first, peaks[2].first);
    const float plain = peaks[2].second;
    EXPECT_NEAR(peaks[0].second, plain * 0.5f, 2.0f / 32768) << "through the gain effect";
    EXPECT_NEAR(peaks[1].second, plain * 0.25f, 2.0f / 32768) << "through the bus";
}

// A clip mask whose mask holds another clip mask (a column clipped by a row) and a
// dot: its subject, a white square over the whole frame, shows where the column
// meets the row and at the dot, and nowhere else.
TEST_F(SequenceSteering, AClipMaskInsideAClipMasksMaskAddsWhatItShows)
{
    const uint32_t white = 0xFFFFFFFF;
    std::string tex = RawTexture(10, 8,
                                 [&](int x, int y) -> uint32_t
                                 {
                                     if (x < 8) return white;               // 0..7: the 8 x 8 square
                                     if (x == 8) return y < 2 ? 0u : white; // 8: a column, rows 2..7
                                     return y < 2 ? 0u : white;             // 9 is unused
                                 });
    tex += ".tpage 0 x=0 y=0 w=8 h=8\n.tpage 0 x=8 y=0 w=1 h=8\n.tpage 0 x=0 y=3 w=8 h=2\n.tpage 0 x=0 y=0 "
           "w=1 h=1\n"
           ".spriteasset \"square\" 0 width=8 height=8 bbox=full\n.spriteasset \"column\" 1 width=1 height=8 "
           "bbox=full\n"
           ".spriteasset \"row\" 2 width=8 height=2 bbox=full\n.spriteasset \"dot\" 3 width=1 height=1 "
           "bbox=full\n";
    auto graphic = [](const char* name, int sprite, const std::string& place)
    {
        return "            .track GMGraphicTrack " + std::string(name) +
               "\n                .keyframe 0 length=10\n"
               "                    .data 0 " +
               std::to_string(sprite) + "\n" + place + "            .endtrack\n";
    };
    const std::string source =
        ".window 8 8\n.options bits=0 colour=0x000000\n" + tex +
        Code("create", Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Clips")}))) +
        ".sequence Clips mode=1 length=10 speed=1 speedtype=1\n"
        "    .track GMClipMaskTrack outer\n"
        "        .track GMClipMask_Mask m\n"
        "            .track GMClipMaskTrack inner\n"
        "                .track GMClipMask_Mask im\n" +
        graphic("column", 1, Position({{0, 2, 0}}, 10, "                    ")) +
        "                .endtrack\n"
        "                .track GMClipMask_Subject is\n" +
        graphic("row", 2, Position({{0, 0, 4}}, 10, "                    ")) +
        "                .endtrack\n"
        "            .endtrack\n" +
        graphic("dot", 3, Position({{0, 6, 1}}, 10, "                ")) +
        "        .endtrack\n"
        "        .track GMClipMask_Subject s\n" +
        graphic("square", 0, "") +
        "        .endtrack\n"
        "    .endtrack\n.endsequence\n"
        ".rooms 0\n.room Only width=8 height=8 code=create\n" BLACK_BACKGROUND
        "    .layer Seq assets id=2 depth=0\n.endroom\n";
    std::vector<std::vector<uint8_t>> frames;
    int w = 0;
    ASSERT_TRUE(Frames(source, 2, &frames, &w));
    for (const auto& f : frames)
    {
        std::string rows;
        for (int y = 0; y < 8; ++y)
        {
            for (int x = 0; x < 8; ++x)
                rows += (GraphicsTest::PixelOf(f, w, x, y) & 0xFFFFFF) ? '#' : '.';
            rows += "\n";
        }
        EXPECT_EQ(rows, "........\n......#.\n........\n........\n..#.....\n..#.....\n........\n........\n");
    }
}

// A sprite-frames track made by a script hands out its keyframe store as its own
// "keyframes" member, and the store's own "keyframes" member holds the keyframes:
// a whole array is taken, an element write is refused.
TEST_F(SequenceSteering, ASpriteFramesTracksStoreIsReachedThroughItsKeyframesMember)
{
    auto member = [](const std::string& of, const std::string& name)
    { return of + "    push.v stacktop." + name + "\n"; };
    const std::string store = member(Get("t"), "keyframes");
    const std::string create =
        Set("t", Call("sequence_track_new", {Num(13)})) +
        Say("store {0} {1}", {Call("typeof", {store}), Call("array_length", {member(store, "keyframes")})}) +
        Set("k", Call("sequence_keyframe_new", {Num(13)})) + "    push.d 3\n    conv.d.v\n" + Get("k") +
        "    pop.v.v stacktop.frame\n" + Call("@@NewLFLArray@@", {Get("k")}) + store +
        "    pop.v.v stacktop.keyframes\n" +
        Say("held {0} {1}", {Call("array_length", {member(store, "keyframes")}),
                             member(Call("array_get", {member(store, "keyframes"), Num(0)}), "frame")}) +
        CatchEach({Get("k") + store + "    push.i 0\n    pop.v.v stacktop.keyframes!immtarget\n" + Num(0)});
    ASSERT_EQ(Run("-game \"" +
                      Write(Code("create", create) + ".rooms 0\n.room Only code=create\n.endroom\n") + "\"",
                  1),
              0);
    EXPECT_EQ(Tagged("store "), (std::vector<std::string>{"store struct 0"}));
    EXPECT_EQ(Tagged("held "), (std::vector<std::string>{"held 1 3"}));
    EXPECT_EQ(
        CaughtMessages(lines),
        (std::vector<std::string>{"Can't currently set an individual element of the keyframes property"}));
}

// An instance track's instance whose Draw event moves the world matrix: the
// graphic track drawn after it still shows its dot where its node puts it.
TEST_F(SequenceSteering, AWorldMatrixAnInstancesDrawEventSetsStaysOutOfTheTracksAfterIt)
{
    const std::string shift =
        Do(Call("matrix_set", {Num(2), Call("matrix_build", {Num(8), Num(0), Num(0), Num(0), Num(0), Num(0),
                                                             Num(1), Num(1), Num(1)})}));
    const std::string source =
        ".window 16 4\n.options bits=0 colour=0x000000\n" + Dots({0xFF00FF00}) + Code("shift", shift) +
        Code("create", Do(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("Both")}))) +
        ".object Mover\n    .event draw 0 shift\n.endobject\n"
        ".sequence Both mode=1 length=10 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack dot\n        .keyframe 0 length=10\n            .data 0 0\n" +
        Position({{0, 1, 1}}, 10, "        ") +
        "    .endtrack\n"
        "    .track GMInstanceTrack mover\n        .keyframe 0 length=10\n            .data 0 0\n    "
        ".endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=16 height=4 code=create\n" BLACK_BACKGROUND
        "    .layer Seq assets id=2 depth=0\n.endroom\n";
    std::vector<std::vector<uint8_t>> frames;
    int w = 0;
    ASSERT_TRUE(Frames(source, 1, &frames, &w));
    EXPECT_EQ(Lit(frames[0], w, 1), 1);
}
