// The clock on the fake host clock, the frame timer, the `--clock` option and the
// small helpers next to them.
#include "Host/Host_Clock.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// The fake clock moves only when a test advances it, so exact microsecond values can be compared.
// The clock is process-wide state, hence the switch back to the real one after each test.
class TimingTest : public ::testing::Test
{
  protected:
    void SetUp() override { HostClock_UseFake(); }
    void TearDown() override { HostClock_UseReal(); }
};

TEST_F(TimingTest, TimeIsMicrosecondsSinceTheBaseOnTheFakeClock)
{
    EXPECT_EQ(Timing_Time(), 0);
    HostClock_Advance(1234);
    EXPECT_EQ(Timing_Time(), 1234);
    HostClock_Advance(-50);
    EXPECT_EQ(Timing_Time(), 1234) << "the clock never goes back";
    // Init makes the current time the new base: the start time then reads 1234, and a further
    // advance of 10 reads as 10 rather than 1244.
    Timing_Init();
    EXPECT_EQ(Timing_Time(), 0);
    HostClock_Advance(10);
    EXPECT_EQ(Timing_Time(), 10);
    EXPECT_EQ(Timing_StartTime(), 1234);
}

TEST_F(TimingTest, SleepsAreCappedAndNeverWaitOnTheFakeClock)
{
    // Negative requests count as 0 and long ones are cut to 3000000, so 10000000 sleeps for
    // 3000000.
    const struct
    {
        int64_t asked, slept;
    } cases[] = {{0, 0}, {-5, 0}, {1000, 1000}, {3000000, 3000000}, {10000000, 3000000}};
    for (const auto& c : cases)
    {
        // The total keeps growing over the cases, so each one is measured as a difference.
        int64_t before = HostClock_FakeSleepTotal();
        Timing_Sleep(c.asked);
        EXPECT_EQ(HostClock_FakeSleepTotal() - before, c.slept) << c.asked;
    }
    Timing_Delay(20);
    EXPECT_EQ(Timing_Time(), 0) << "sleeping does not move the fake clock";
}

TEST_F(TimingTest, FrameTimerWithFixedStepping)
{
    FrameTimer timer;
    timer.SetTargetFPS(60);
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 60);
    // However long the frames really take, each tick is one target period.
    const int64_t frameTimes[] = {1000, 50000, 0, 16666, 90000, 5, 33333, 16667, 100, 250000};
    for (int64_t t : frameTimes)
    {
        HostClock_Advance(t);
        timer.Tick();
    }
    // One period at 60 frames a second is 1000000 / 60, cut to 16666. Ten ticks therefore give
    // 166660, whatever the host clock did in between.
    EXPECT_EQ(timer.GetElapsed(), 10 * 16666);
    EXPECT_EQ(timer.GetDelta(), 16666);
    // Exactly 60, not the 60.0024 that 1000000 / 16666 would give: with fixed stepping the rate is
    // the target itself.
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 60);
}

TEST_F(TimingTest, FrameTimerWithMeasuredStepping)
{
    FrameTimer timer;
    timer.SetFixedStep(false);
    timer.SetTargetFPS(60);
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 30) << "no delta yet";
    HostClock_Advance(20000);
    EXPECT_EQ(timer.Tick(), 20000);
    // Measured stepping derives the rate from the last delta: 1000000 / 20000 = 50, and below
    // 1000000 / 40000 = 25.
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 50);
    HostClock_Advance(40000);
    timer.Tick();
    EXPECT_EQ(timer.GetDelta(), 40000);
    EXPECT_EQ(timer.GetElapsed(), 60000);
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 25);
    // Reset forgets the delta, so the rate falls back to the 30 seen before the first tick, while
    // the last tick stays at the current time of 60000.
    timer.Reset();
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 30);
    EXPECT_EQ(timer.GetLastTick(), 60000);
    timer.SetTargetFPS(0);
    EXPECT_EQ(timer.GetLastTick(), 0);

    // The game timer starts with fixed stepping and no target.
    EXPECT_TRUE(g_GameTimer.GetFixedStep());
    EXPECT_EQ(g_GameTimer.GetTargetFPS(), 0);
}

TEST_F(TimingTest, ClockOption)
{
    // The number after "fake:" must be plain digits up to the end of the text. An empty number, a
    // sign, a space or trailing letters refuse the whole option.
    const struct
    {
        const char* option;
        bool ok, fake;
    } cases[] = {{"fake:16666", true, true}, {"fake:0", true, true},     {"real", true, false},
                 {"cpu", true, false},       {"fake:", false, false},    {"fake:-1", false, false},
                 {"fake:12x", false, false}, {"fake: 5", false, false},  {"bogus", false, false},
                 {nullptr, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option ? c.option : "(null)");
        // Each case starts from the real clock, so a refused option must be seen to leave it in
        // place.
        HostClock_UseReal();
        EXPECT_EQ(HostClock_Select(c.option), c.ok);
        EXPECT_EQ(HostClock_IsFake(), c.fake);
    }
    ASSERT_TRUE(HostClock_Select("fake:16666"));
    // Each frame step moves the fake clock by the number in the option, so two steps give 33332.
    HostClock_FrameStep();
    HostClock_FrameStep();
    EXPECT_EQ(Timing_Time(), 2 * 16666);
}

TEST(SupportTest, NextPowerOfTwo)
{
    // A power of two maps to itself. The result is 0 for 0 and also above 0x80000000, where the
    // next power no longer fits in 32 bits.
    const struct
    {
        uint32_t in, out;
    } cases[] = {{0, 0},          {1, 1},       {2, 2},       {3, 4},
                 {1000, 1024},    {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u},
                 {0x80000001u, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Support_NextPowerOfTwo(c.in), c.out) << c.in;
}

TEST(SupportTest, FilePath)
{
    // The result is the text up to the last slash or backslash plus extra characters, cut at the
    // end of the path. In "a/bc" the slash is at index 1, so extra 2 keeps three characters,
    // "a/b". Without a separator the result is empty, whatever extra is.
    const struct
    {
        const char* path;
        int extra;
        const char* out;
    } cases[] = {{"a/b/c.txt", 1, "a/b/"}, {"a/b/c.txt", 0, "a/b"}, {"c.txt", 1, ""},   {"c.txt", 0, ""},
                 {"a\\b\\c", 1, "a\\b\\"}, {"a/b\\c", 0, "a/b"},    {"/c", 0, ""},      {"/c", 1, "/"},
                 {"a/", 1, "a/"},          {"a/", 5, "a/"},         {"a/bc", 2, "a/b"}, {"", 1, ""},
                 {nullptr, 1, ""}};
    for (const auto& c : cases)
    {
        char* got = Support_GetFilePath(c.path, c.extra);
        // Even a null path yields a string, and the caller owns it and frees it with MemMgr_Free.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.out) << (c.path ? c.path : "(null)") << " + " << c.extra;
        MemMgr_Free(got);
    }
}

TEST(SupportTest, Murmur3KnownValues)
{
    const struct
    {
        const char* text;
        uint32_t seed, hash;
    } cases[] = {{"", 0, 0},
                 {"", 1, 0x514E28B7u},
                 {"", 0xffffffffu, 0x81F16F39u},
                 {"a", 0x9747b28cu, 0x7FA09EA6u},
                 {"aa", 0x9747b28cu, 0x5D211726u},
                 {"aaa", 0x9747b28cu, 0x283E0130u},
                 {"aaaa", 0x9747b28cu, 0x5A97808Au},
                 {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
                 {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu}};
    for (const auto& c : cases)
        EXPECT_EQ(Hash_Murmur3(c.text, (int32_t)strlen(c.text), c.seed), c.hash) << '"' << c.text << '"';
    // A null pointer gives 0 even though the length says 5.
    EXPECT_EQ(Hash_Murmur3(nullptr, 5, 0), 0u);
    // Blocks are read whole from any alignment.
    char buffer[16] = " aaaa";
    EXPECT_EQ(Hash_Murmur3(buffer + 1, 4, 0x9747b28cu), 0x5A97808Au);
}

TEST(SupportTest, EnvironmentAndPrecision)
{
    setenv("RUNNER_TEST_VARIABLE", "value 1", 1);
    char* value = Support_GetEnv("RUNNER_TEST_VARIABLE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "value 1");
    MemMgr_Free(value);
    unsetenv("RUNNER_TEST_VARIABLE");
    EXPECT_EQ(Support_GetEnv("RUNNER_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(Support_GetEnv(nullptr), nullptr);

    EXPECT_EQ(Ds_GetPrecision(), 1e-08);
    // The sign is dropped: -0.5 is stored as 0.5. The setting outlasts the test, so the default is
    // put back at the end.
    Ds_SetPrecision(-0.5);
    EXPECT_EQ(Ds_GetPrecision(), 0.5);
    Ds_SetPrecision(1e-08);
}
} // namespace
