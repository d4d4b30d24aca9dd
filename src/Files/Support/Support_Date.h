// The zone every date breakdown uses: the date builtins' own and the built-in
// variables of the current date alike, so both floors share it here. Local at
// every start; date_set_timezone chooses UTC.
#pragma once
#include <cstdint>
#include <ctime>

extern bool g_DateLocalZone;

// t broken down in the chosen zone; false when the library cannot.
bool Date_BreakDown(int64_t t, struct tm* out);
