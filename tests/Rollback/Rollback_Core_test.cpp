// The rollback core without a running game: the checksum against an independent
// implementation, the library's log (environment, prefix, file, fake clock), the
// ring's store, restore and fatal assertion, and the input layer's definition
// rules, bit layout, encodings and decoding over a loaded game's value runtime.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/IO_Input.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_Interfaces.h"
#include "Files/Rollback/Rollback_Log.h"
#include "Files/Rollback/Rollback_Sync.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Paths.h"
#include "Platform/MemoryManager.h"
#include "harness/DeathTest.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{
// ---- checksum -------------------------------------------------------------------------

std::vector<uint8_t> Lcg(size_t n, uint32_t seed)
{
    // The same seed yields the same bytes on every platform, since unsigned arithmetic wraps
    // modulo 2^32. The expected checksums below depend on this exact sequence.
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // periods.
        out[i] = (uint8_t)(x >> 16);
    }
    return out;
}

// Expected values from a Python transcription of the sums (signed 16-bit words,
// folds every 360 words, the odd byte unsigned).
TEST(RollbackChecksum, MatchesTheReferenceSums)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    // The high half is the running sum of the low half, and both start at 0xFFFF. For {1, 2, 3}
    // the word 0x0201 makes them 0x10200 and 0x201FF, then the odd byte 3 makes them 0x10203 and
    // 0x30402. Folding the carries in gives 0x0204 and 0x0405, so 0x04050204.
    const std::vector<Case> cases = {
        {{}, 0xFFFFFFFFu},
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{0x00, 0x80}, 0x7FFF7FFFu}, // -32768 added to both sums
        {{1, 2, 3}, 0x04050204u},
        {{1, 2, 4}, 0x04060205u},    // only the odd last byte differs
        {Lcg(720, 99), 0xCE22AF61u}, // exactly one group of 360 words
        {Lcg(1u << 20, 1), 0x34ED19D4u},
        {Lcg((1u << 20) + 1, 7), 0xE77C4F2Bu},
        // Groups and their eight-word runs cut short or run over.
        {Lcg(722, 3), 0x1EB722EAu},
        {Lcg(718, 5), 0x737ACD30u},
        {Lcg(15, 2), 0x3E7488B2u},
        {Lcg(4096 * 3 + 1, 11), 0xC63AF78Bu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RollbackSync_Checksum(c.bytes.data(), (int32_t)c.bytes.size()), c.expected)
            << c.bytes.size();
    // Null data counts as empty input, whatever the length says, and gives the starting value of
    // both sums.
    EXPECT_EQ(RollbackSync_Checksum(nullptr, 5), 0xFFFFFFFFu);
}

// ---- the log --------------------------------------------------------------------------

class RollbackLogTest : public ::testing::Test
{
  protected:
    // The variables may be set in the shell that runs the tests, so they are cleared first. The
    // reset then makes the log read them again at its next line, and TearDown repeats this so that
    // no later test inherits a switched-on log.
    void SetUp() override
    {
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        RollbackLog_Reset();
        HostClock_UseFake();
    }
    void TearDown() override
    {
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        RollbackLog_Reset();
        HostClock_UseReal();
    }
    std::string Logged(const std::function<void()>& f)
    {
        testing::internal::CaptureStdout();
        f();
        // Pushes out lines still held in the stdio buffer, so that they belong to this capture.
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(RollbackLogTest, WritesOnlyWhenSwitchedOnAndPrefixesTheTimeSinceTheFirstLine)
{
    // Only the word "true", in any case, switches the log on, so "yes" leaves it off.
    setenv("ggpo_log", "yes", 1);
    EXPECT_EQ(Logged([] { RollbackLog_Printf("x %d\n", 1); }), "");
    // Read once: switching it on now changes nothing.
    setenv("ggpo_log", "true", 1);
    EXPECT_EQ(Logged([] { RollbackLog_Printf("x %d\n", 2); }), "");

    // The reset drops the remembered switch, which is why the new value counts this time.
    RollbackLog_Reset();
    setenv("ggpo_log", "TRUE", 1);
    HostClock_Advance(5000000); // the clock's base is the first call, not zero
    const std::string out = Logged(
        []
        {
            RollbackLog_Printf("first %s\n", "line");
            HostClock_Advance(1234000);
            RollbackLog_Printf("second\n");
            HostClock_Advance(999);
            RollbackLog_Printf("third\n");
        });
    // The time is in seconds with the milliseconds cut, not rounded: 1234000 microseconds print as
    // 1.234, and 999 more make 1234999, which still prints as 1.234.
    EXPECT_EQ(out, "0.000 : first line\n1.234 : second\n1.234 : third\n");
}

TEST_F(RollbackLogTest, TheFileGoesIntoTheSaveAreaTruncatedAndFlushedPerLine)
{
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("rollback-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    HostPaths_SetSaveDirectory(dir.string().c_str());
    const auto file = dir / ("log-" + std::to_string(getpid()) + ".log");
    // The old text is longer than the new line, so without truncation its tail would remain and
    // the comparison below would fail.
    std::ofstream(file) << "an old log that is much longer than the new one\n";
    setenv("ggpo_log", "True", 1);
    setenv("ggpo_log_file", "true", 1);
    // Nothing reaches stdout once the file is switched on.
    EXPECT_EQ(Logged([] { RollbackLog_Printf("=== Saved frame info %d.\n", 3); }), "");
    std::stringstream text;
    // Read before the reset, while the log is still in use, so the line is found only if it was
    // flushed when written.
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), "0.000 : === Saved frame info 3.\n");
    // Undoes the setup backwards: the log first, then the save directory it writes to, then the
    // files on disk.
    RollbackLog_Reset();
    HostPaths_Reset();
    std::filesystem::remove_all(dir);
}

TEST(RollbackPlatform, EnvFlagTakesTrueInAnyCaseOnly)
{
    // The whole value has to match: "1", an empty value and "true" with a trailing space all read
    // as false, as does an unset variable.
    for (auto [value, expected] : std::vector<std::pair<const char*, bool>>{
             {"true", true}, {"TrUe", true}, {"1", false}, {"", false}, {"true ", false}})
    {
        setenv("rollback_test_flag", value, 1);
        EXPECT_EQ(Platform_EnvFlag("rollback_test_flag"), expected) << value;
    }
    unsetenv("rollback_test_flag");
    EXPECT_FALSE(Platform_EnvFlag("rollback_test_flag"));
    // Under the test runner no debugger is attached: the break is a line, not a trap.
    if (!Platform_DebuggerAttached())
    {
        testing::internal::CaptureStderr();
        Platform_DebugBreak();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no debugger attached"), std::string::npos);
    }
}

// ---- the ring -------------------------------------------------------------------------

// Callbacks whose states are the frame counter's value in 4 bytes (and a fixed
// id list); they count what they hand out and get back.
class CountingCallbacks : public RollbackGameCallbacks
{
  public:
    // Points at the ring's own frameCount. It must be set before the first StoreFrame, because
    // SaveGameState copies from it without a check.
    int32_t* frame = nullptr;
    // live counts the blocks handed out and not yet returned. Each save hands out two, the state
    // and the id list, so it shows both leaks and double frees.
    int32_t live = 0, loads = 0, lastLoaded = -1;
    // Both blocks pass to the ring, which returns them through FreeStateBuffer when the entry is
    // overwritten or the ring is destroyed.
    int32_t SaveGameState(uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength) override
    {
        *block = AllocStateBuffer(4);
        memcpy(*block, frame, 4);
        *length = 4;
        *ids = AllocStateBuffer(4);
        memset(*ids, 0, 4);
        *idsLength = 4;
        return 1;
    }
    // Returns 0 and leaves the outputs alone, so the states stay uncompressed and LoadGameState
    // can expect the same 4 bytes that were saved.
    int32_t CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    int32_t LoadGameState(const uint8_t* block, int32_t length, const uint8_t* ids, int32_t) override
    {
        ++loads;
        EXPECT_EQ(length, 4);
        EXPECT_NE(ids, nullptr);
        memcpy(&lastLoaded, block, 4);
        return 1;
    }
    int32_t DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    void LogGameState(const char*, const uint8_t*, int32_t) override {}
    void DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {}
    uint8_t* AllocStateBuffer(int32_t size) override
    {
        ++live;
        return (uint8_t*)MemMgr_Alloc((size_t)size);
    }
    void FreeStateBuffer(uint8_t* block) override
    {
        // A null block is not counted, so live falls only for blocks that AllocStateBuffer handed
        // out.
        if (block) --live;
        MemMgr_Free(block);
    }
    void AdvanceFrame() override {}
    int32_t OnRollbackEvent(const RollbackEvent*) override { return 1; }
    int32_t ArePlayersReady() override { return 1; }
};

TEST(RollbackSyncRing, StoresRestoresOverwritesAndFreesEverything)
{
    // Declared outside the ring's scope, because the ring's destructor still frees its entries
    // through these callbacks.
    CountingCallbacks cb;
    {
        RollbackSync ring;
        RollbackSyncConfig config;
        config.callbacks = &cb;
        config.predictionWindow = 8;
        ASSERT_TRUE(ring.Configure(config));
        EXPECT_EQ(ring.queues, nullptr); // no players: no queues
        EXPECT_EQ(ring.maxPredictionFrames, 8);
        cb.frame = &ring.frameCount;
        // Stores frame 0. Each StepFrame then raises the frame count and stores the new frame, so
        // five steps leave frame 5 as the newest.
        ring.StoreFrame();
        for (int i = 0; i < 5; ++i)
            ring.StepFrame();
        EXPECT_EQ(ring.frameCount, 5);
        EXPECT_EQ(ring.NewestFrame()->frame, 5);
        EXPECT_EQ(ring.NewestFrame()->checksum, RollbackSync_Checksum(ring.NewestFrame()->state, 4));
        ring.RestoreFrame(5); // right after its store
        EXPECT_EQ(cb.lastLoaded, 5);
        EXPECT_EQ(ring.frameCount, 5);
        // Going back rewinds the counters along with the state: both frameCount and lastSavedFrame
        // become 2, so the next step stores frame 3 again.
        ring.RestoreFrame(2);
        EXPECT_EQ(cb.lastLoaded, 2);
        EXPECT_EQ(ring.frameCount, 2);
        EXPECT_EQ(ring.lastSavedFrame, 2);
        // Replaying overwrites the entries from there on.
        for (int i = 0; i < 30; ++i)
            ring.StepFrame();
        // The restore left the count at 2, and 30 steps bring it to 32. A frame's slot is its
        // number modulo the ring size.
        EXPECT_EQ(ring.frames[32 % ROLLBACK_SYNC_FRAMES].frame, 32);
        // By now every slot has been filled, and each holds one state and one id list. A larger
        // number would mean that overwriting an entry does not free the old pair.
        EXPECT_EQ(cb.live, 2 * ROLLBACK_SYNC_FRAMES);
    }
    EXPECT_EQ(cb.live, 0);
    // A ring that never stored frees nothing.
    {
        RollbackSync empty;
    }
}

TEST(RollbackSyncRingDeathTest, RestoringAFrameNoLongerInTheRingEndsTheProcessAsAFailure)
{
    testgame::ExitWithoutLeakCheck noLeakCheck;
    // Stores frames 0 to storeUpTo, then asks for the frame restore. EXPECT_EXIT runs this in a
    // child process, so the parent's state is untouched.
    auto run = [](int32_t storeUpTo, int32_t restore, bool emptySave)
    {
        CountingCallbacks cb;
        RollbackSync ring;
        RollbackSyncConfig config;
        config.callbacks = &cb;
        ring.Configure(config);
        cb.frame = &ring.frameCount;
        ring.StoreFrame();
        for (int32_t f = 1; f <= storeUpTo; ++f)
            ring.StepFrame();
        if (emptySave)
        {
            // Empties the entry of frame 0 but leaves its frame number. The check on the number
            // then passes, and the one on the state has to catch it. MemMgr_Free matches the
            // allocation in AllocStateBuffer.
            MemMgr_Free(ring.frames[0].state);
            ring.frames[0].state = nullptr;
            ring.frames[0].stateSize = 0;
        }
        ring.RestoreFrame(restore);
        // Reached only if RestoreFrame returns. Code 0 then fails the expectation of code 1.
        exit(0);
    };
    // Frames 0 to 22 have been stored, and the slot that held frame 0 now belongs to a later
    // frame, so the numbers differ.
    EXPECT_EXIT(run(22, 0, false), ::testing::ExitedWithCode(1),
                "Assertion: state->frame == frame @ multiplayer/lib/sync:273 \\(pid:[0-9]+\\)");
    // Frame 9 has not been stored yet, so its slot cannot carry that number. The same check covers
    // frames that are too old and frames still to come.
    EXPECT_EXIT(run(3, 9, false), ::testing::ExitedWithCode(1), "state->frame == frame");
    EXPECT_EXIT(run(0, 0, true), ::testing::ExitedWithCode(1),
                "Assertion: state->state && state->state_size @ multiplayer/lib/sync:277");
}

// ---- interfaces ------------------------------------------------------------------------

TEST(RollbackInterfaces, APreferencesEventOf800BytesFitsThePayload)
{
    RollbackEvent e{};
    e.code = ROLLBACK_EVENT_PREFERENCES;
    e.u.preferences.player = 2;
    e.u.preferences.size = ROLLBACK_PREFS_MAX;
    memset(e.u.preferences.data, 0xAB, sizeof e.u.preferences.data);
    // 800 bytes of data plus 8 for the player and the size. Index 799 below is the last data byte.
    EXPECT_EQ(sizeof e.u, 808u);
    EXPECT_EQ(e.u.preferences.data[799], 0xAB);
}

// ---- input ----------------------------------------------------------------------------

class RollbackInputTest : public ::testing::Test
{
  protected:
    // The game's code does nothing but exit. It is loaded for the value runtime, which the structs
    // and arrays of the definitions need.
    void SetUp() override
    {
        game = std::make_unique<testgame::Game>(".code main\n    exit.i\n.end\n");
        ASSERT_TRUE(game->ok()) << game->error();
        RollbackInput_InitStatics();
    }
    void TearDown() override
    {
        // The input layer is cleared while the game is still loaded, and only then is the runtime
        // taken down.
        RollbackInput_InitStatics();
        game.reset();
    }
    // A struct value of name -> codes (one code: a real; several: an array).
    RValue Definition(const std::vector<std::pair<std::string, std::vector<double>>>& members)
    {
        RValue v = RValue_Undefined();
        CScriptObject* obj = Struct_New(&v);
        // The struct is held only by C++ variables here, so it is made a root to keep the
        // collector from freeing it. It is also noted in roots, so that the destructor can undo
        // this.
        GC_AddRoot(obj);
        roots.push_back(obj);
        for (const auto& [name, codes] : members)
        {
            // Covers both shapes a member may have in a definition: a plain number for one code,
            // an array for several.
            if (codes.size() == 1)
            {
                obj->AddReal(name.c_str(), codes[0], 0);
                continue;
            }
            RValue arr = RValue_Undefined();
            RefArray* a = Array_NewResult(arr);
            for (size_t i = 0; i < codes.size(); ++i)
            {
                RValue c = RValue_Real(codes[i]);
                Array_Put(a, (int32_t)i, &c);
            }
            obj->AddValue(name.c_str(), &arr, 0);
        }
        return v;
    }
    // The last error shown, then forgotten (an error outside any event is fatal,
    // and a fatal one silences those after it).
    std::string LastError()
    {
        // The text is copied before the reset, and a null error text becomes an empty string.
        std::string text = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        Error_ResetForRestart();
        return text;
    }
    // Sets player 0's frame input and splits it as a frame does.
    void Feed(const std::vector<uint8_t>& bytes)
    {
        // The block holds the inputs of all players one after another, so bytes must have the
        // number of players times RollbackInput_GetSize() entries. Each call counts as one frame:
        // what was current becomes the previous frame that pressed and released are measured
        // against.
        ByteBlock* cur = RollbackInput_CurrentCombined();
        ASSERT_EQ((size_t)cur->size, bytes.size());
        memcpy(ByteBlock_Data(cur), bytes.data(), bytes.size());
        RollbackInput_SplitFrame();
    }
    std::map<std::string, double> Decode(int32_t player, bool syncTest = false)
    {
        RValue out = RValue_Undefined();
        RollbackInput_Decode(player, syncTest, &out);
        // Stays empty if the result is not a struct or has no members. Reading a name that was not
        // decoded through operator[] gives 0.
        std::map<std::string, double> m;
        if (RValue_Kind(out) == RVK_Struct)
            out.pObj->ForEachMember([&](int32_t id, RValue* cell)
                                    { m[Variable_GetName(id)] = RValue_ToReal(cell); });
        return m;
    }
    ~RollbackInputTest() override
    {
        // The counterpart of GC_AddRoot in Definition: each struct made there leaves the root list
        // once.
        for (CScriptObject* o : roots)
            GC_RemoveRoot(o);
    }
    std::unique_ptr<testgame::Game> game;
    std::vector<CScriptObject*> roots;
};

TEST_F(RollbackInputTest, DefinitionsSortBySizeAndRefuseWhatCannotBeAFrameInput)
{
    RValue d = Definition({{"left", {37, 65}}, {"fire", {32}}});
    RollbackInput_Define(&d);
    ASSERT_EQ(g_RollbackInput.definition.size(), 3u);
    // "left" is given first, but its codes 37 and 65 come after 32: keys take one bit each, and
    // codes of equal size are ordered by number. The order matters because it fixes each code's
    // place in the frame's bits.
    EXPECT_EQ(g_RollbackInput.definition[0].code, 32);
    EXPECT_EQ(g_RollbackInput.definition[1].code, 37);
    EXPECT_EQ(g_RollbackInput.definition[2].code, 65);
    EXPECT_EQ(g_RollbackInput.definition[1].name, "left");
    EXPECT_EQ(g_RollbackInput.definition[2].name, "left");
    // Three keys need 3 bits, rounded up to one byte.
    EXPECT_EQ(RollbackInput_GetSize(), 1);

    // Mouse room x (32 bits) and the four axes (36 bits): 68 bits in 9 bytes.
    d = Definition({{"mx", {40960}}, {"axes", {32785, 32786, 32787, 32788}}});
    RollbackInput_Define(&d);
    EXPECT_EQ(RollbackInput_GetSize(), 9);

    // A code twice: reported, with the definition in place.
    d = Definition({{"a", {32}}, {"b", {32}}});
    RollbackInput_Define(&d);
    EXPECT_NE(LastError().find("Input definition contains constant 32 twice which is not allowed."),
              std::string::npos)
        << LastError();
    // Unlike the refusals below, this error does not stop the definition: both members are in
    // place and need 2 bits.
    EXPECT_EQ(g_RollbackInput.definition.size(), 2u);
    EXPECT_EQ(RollbackInput_GetSize(), 1);

    // Eight room coordinates need 32 bytes: refused, the last definition kept.
    d = Definition(
        {{"m", {40960, 40961}}, {"n", {40960, 40961}}, {"o", {40960, 40961}}, {"p", {40960, 40961}}});
    RollbackInput_Define(&d);
    EXPECT_NE(LastError().find("needs 32 bytes"), std::string::npos) << LastError();
    EXPECT_EQ(g_RollbackInput.definition.size(), 2u);
    EXPECT_EQ(RollbackInput_GetSize(), 1);

    // An undefined value has no members, so it is reported as empty and the two-member definition
    // stays.
    RValue none = RValue_Undefined();
    RollbackInput_Define(&none);
    EXPECT_NE(LastError().find("Empty input definition."), std::string::npos);
    EXPECT_EQ(g_RollbackInput.definition.size(), 2u);

    // The default keys only replace an empty definition.
    RollbackInput_DefineDefault();
    EXPECT_EQ(g_RollbackInput.definition.size(), 2u);
    // Empties the definition again, so that the default keys are taken this time. Twelve keys need
    // 12 bits, hence two bytes.
    RollbackInput_InitStatics();
    RollbackInput_DefineDefault();
    ASSERT_EQ(g_RollbackInput.definition.size(), 12u);
    EXPECT_EQ(RollbackInput_GetSize(), 2);
    EXPECT_EQ(g_RollbackInput.definition.front().name, "space");
    EXPECT_EQ(g_RollbackInput.definition.back().name, "z");
}

TEST_F(RollbackInputTest, SampledBitsAndEncodingsHaveTheirLayoutAndSaturate)
{
    RValue d = Definition({{"fire", {65}}, {"mx", {40962}}});
    RollbackInput_Define(&d);
    // Has to follow Define, because the block's size comes from the definition: 1 bit for the key
    // and 14 for the coordinate make 15 bits, so 2 bytes.
    RollbackInput_SizeBlocks(1);
    g_IO.keyDown[65] = 1;
    g_IO.rawX[0] = 5;
    ByteBlock* b = RollbackInput_Sample();
    ASSERT_EQ(b->size, 2);
    // fire at bit 0; 5 in 14 bits from bit 1, most significant first.
    EXPECT_EQ(b->data[0], 0x01);
    // Bits count from the low end of each byte. The 5 fills bits 1 to 14 with its lowest bit at 14
    // and its bit of value 4 at 12. Those are bits 6 and 4 of the second byte, so 0x40 + 0x10 =
    // 0x50.
    EXPECT_EQ(b->data[1], 0x50);
    g_IO.rawX[0] = 0x7FFFF; // only its low 14 bits
    b = RollbackInput_Sample();
    EXPECT_EQ(RollbackInput_ReadBits(b->data.get(), b->size, 1, 14), 0x3FFFu);
    // g_IO is shared with the other tests, so the key and the coordinate are put back.
    g_IO.keyDown[65] = 0;
    g_IO.rawX[0] = 0;

    struct Encoding
    {
        float value;
        uint32_t axis, button;
    };
    // An axis becomes (value + 1) * 250 and a button value * 250, so 0.5 gives 375 and 125. Values
    // beyond the range stop at its ends and NaN becomes 0. The largest results, 500 and 250, fit
    // the 9 and 8 bits that an axis and a button take.
    for (const Encoding& e : std::vector<Encoding>{{0, 250, 0},
                                                   {0.5f, 375, 125},
                                                   {-1, 0, 0},
                                                   {1, 500, 250},
                                                   {1e30f, 500, 250},
                                                   {-1e30f, 0, 0},
                                                   {std::nanf(""), 0, 0}})
    {
        EXPECT_EQ(RollbackInput_EncodeAxis(e.value), e.axis) << e.value;
        EXPECT_EQ(RollbackInput_EncodeButton(e.value), e.button) << e.value;
    }
}

TEST_F(RollbackInputTest, DecodingMergesNamesComparesWithThePreviousFrameAndReadsMocks)
{
    RValue d = Definition({{"left", {37, 65}}, {"fire", {32}}});
    RollbackInput_Define(&d);
    // Two players with one byte each, so every Feed below takes two bytes, player 0 first.
    RollbackInput_SizeBlocks(2);
    // Bits: 32 at 0, 37 at 1, 65 at 2.
    Feed({0x00, 0x00});
    auto m = Decode(0);
    EXPECT_EQ(m["left"], 0);
    EXPECT_EQ(m["fire_pressed"], 0);
    Feed({0x05, 0x00}); // fire and left by 65
    m = Decode(0);
    EXPECT_EQ(m["left"], 1);
    EXPECT_EQ(m["left_pressed"], 1);
    EXPECT_EQ(m["fire"], 1);
    EXPECT_EQ(m["fire_pressed"], 1);
    // 0x03 sets bits 0 and 1. The name "left" stays down although the key behind it changed,
    // because its two codes are merged. "fire" was already down in the frame before, so it no
    // longer counts as pressed.
    Feed({0x03, 0x00}); // still fire, left now by 37
    m = Decode(0);
    EXPECT_EQ(m["fire"], 1);
    EXPECT_EQ(m["fire_pressed"], 0);
    EXPECT_EQ(m["left"], 1);
    Feed({0x00, 0x00});
    m = Decode(0);
    EXPECT_EQ(m["fire_released"], 1);
    EXPECT_EQ(m["left_released"], 1);
    Feed({0x00, 0x00});
    // A release lasts one frame: with two frames at rest in a row there is no change left to
    // report.
    EXPECT_EQ(Decode(0)["fire_released"], 0);

    // Out of range: reported, an empty struct.
    EXPECT_TRUE(Decode(2).empty());
    EXPECT_NE(LastError().find("Input player_id 2 is out of range."), std::string::npos);

    // Player 1 in a sync test with a mock: its members read this device's keys.
    RValue mock = Definition({{"fire", {90}}});
    RollbackInput_DefineMock(1, &mock);
    // Player 1's byte has the bits of "fire" and of "left" by 65 set, while player 0 is at rest.
    Feed({0x00, 0x05 << 0});
    g_IO.keyDown[90] = 1;
    m = Decode(1, true);
    EXPECT_EQ(m["fire"], 1);
    EXPECT_EQ(m["left"], 1); // decoded, not mocked
    EXPECT_EQ(Decode(1, false)["fire"], 1);
    g_IO.keyDown[90] = 0;
    // The fed bit for "fire" is still set, so the 0 can only come from key 90 being up: in a sync
    // test the mock replaces the decoded value.
    EXPECT_EQ(Decode(1, true)["fire"], 0);
    RollbackInput_ClearMock();
    EXPECT_EQ(g_RollbackInput.blockPlayers, 0);
    EXPECT_TRUE(g_RollbackInput.mocks.empty());
}

TEST_F(RollbackInputTest, AnalogueValuesRoundTripAndNoControllerReadsAsRest)
{
    RValue d = Definition({{"ax", {32785}}, {"trig", {32775}}});
    RollbackInput_Define(&d);
    RollbackInput_SizeBlocks(1);
    // No controllers: every controller bit 0, an axis then reads -1.
    ByteBlock* b = RollbackInput_Sample();
    for (int32_t i = 0; i < b->size; ++i)
        EXPECT_EQ(b->data[i], 0);
    // Feeds the sample back in, so the sampling and the decoding are tested against each other.
    Feed(std::vector<uint8_t>(b->data.get(), b->data.get() + b->size));
    auto m = Decode(0);
    EXPECT_FLOAT_EQ(m["trig"], 0);
    // Decoding an axis is value / 250 - 1, so the 0 of a missing controller gives -1, while a
    // trigger's 0 / 250 stays at 0.
    EXPECT_FLOAT_EQ(m["ax"], -1);
    // The trigger (8 bits at 0) at 125, the axis (9 bits at 8) at rest, 250.
    ASSERT_EQ(RollbackInput_GetSize(), 3); // 17 bits
    std::vector<uint8_t> block(3, 0);
    // The trigger comes first, although it is defined second, because its 8 bits are fewer than
    // the axis's 9.
    RollbackInput_WriteBits(block.data(), 3, 0, 8, RollbackInput_EncodeButton(0.5f));
    RollbackInput_WriteBits(block.data(), 3, 8, 9, RollbackInput_EncodeAxis(0));
    Feed(block);
    m = Decode(0);
    // 125 / 250 gives 0.5 back, and for the axis 250 / 250 - 1 gives 0.
    EXPECT_FLOAT_EQ(m["trig"], 0.5);
    EXPECT_FLOAT_EQ(m["ax"], 0);
}
} // namespace
