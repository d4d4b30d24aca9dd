/*
 * Breaks a time in seconds into calendar fields, local or UTC by one shared flag.
 */
#include "Files/Support/Support_Date.h"

bool g_DateLocalZone = true;

bool Date_BreakDown(int64_t t, struct tm* out)
{
    const time_t seconds = (time_t)t;
    return g_DateLocalZone ? localtime_r(&seconds, out) != nullptr : gmtime_r(&seconds, out) != nullptr;
}
