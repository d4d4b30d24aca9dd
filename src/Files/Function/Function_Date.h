// The date builtins: a date-time is one real counting days since 30 December
// 1899 midnight (UTC), the fraction being the time of day, made from POSIX time t
// as (t + 0.5) / 86400 + 25569 and read back as t = (value - 25569) × 86400
// truncated. Every operation on its fields breaks it down in the local time zone
// or in UTC (date_set_timezone; local at start), the built-in variables of the
// current date included.
//
// The counts within a year (day, hour, minute and second of the year, week) come
// from the days-in-month table, not from the calendar library, so they ignore
// daylight-saving shifts. Date texts use the C library's "%c", "%x" and "%X"
// under the process's time locale.
#pragma once
#include <cstdint>
#include <ctime>

// Registers the date builtins in their fixed order and sets the zone to local.
void InitDateFunctions();
