// The host clock behind Timing_Time: the real monotonic raw clock, the process's
// CPU time, or a fake one.
//
// The fake clock stands still until someone advances it: tests call
// HostClock_Advance, and the runner's `--clock fake:USEC` advances it by USEC
// at each HostClock_FrameStep. Sleeping under the fake clock returns at once
// (it only yields the processor and adds the time asked for to a tally tests
// can read), so frame pacing never sleeps and no test waits real time.
// The CPU clock is for programs that time their own phases (the game benchmarks,
// beside Lua's os.clock): sleeping on it returns at once, so frames paced on it
// spend their wait. Switching clocks restarts Timing_Time from 0.
#pragma once
#include "Platform/Support_Various.h"

#include <cstdint>

void HostClock_UseReal();
void HostClock_UseCpu();
// A fake clock at 0 that HostClock_FrameStep advances by stepPerFrame.
void HostClock_UseFake(int64_t stepPerFrame = 0);
bool HostClock_IsFake();
// Each read of the fake clock then moves it on by this much (0: it stands still;
// HostClock_UseFake resets it), so code that reads the clock too rarely overruns.
void HostClock_SetReadCost(int64_t microseconds);
// Advances the fake clock (ignored under the real one; negative values too).
void HostClock_Advance(int64_t microseconds);
// The frame driver's step: the fake clock moves on by its step per frame.
void HostClock_FrameStep();
// Microseconds that sleeps asked of the fake clock since HostClock_UseFake.
int64_t HostClock_FakeSleepTotal();
// Chooses the clock from a `--clock` value: "real", "cpu" or "fake:USEC" (USEC >= 0).
// False, with a message on standard error, for anything else.
bool HostClock_Select(const char* option);
