// The date builtins (see the header).
#include "Files/Function/Function_Date.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Support/Support_Date.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
// Days from 30 December 1899 to 1 January 1970, where POSIX time starts, so time 0 becomes day
// 25569. FromTime adds it and ToTime takes it off again; the two must use the same value or dates
// drift on each round trip.
constexpr double kEpochDays = 25569.0;
// Indexed by a month counted from 0, with February at 28; DaysIn adds the leap day.
constexpr int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

double FromTime(int64_t t)
{
    return ((double)t + 0.5) / 86400.0 + kEpochDays;
}
int64_t ToTime(double value)
{
    return Real_ToInt64((value - kEpochDays) * 86400.0);
}

// The library's way back in the chosen zone (normalising out-of-range fields).
int64_t Rebuild(struct tm* t)
{
    // Minus 1 makes mktime work out daylight saving for the new date. The flag left by Break
    // belongs to the old date, so moving from January to July with it kept could shift the hour.
    t->tm_isdst = -1;
    return (int64_t)(g_DateLocalZone ? mktime(t) : timegm(t));
}

// Splits a date value into calendar fields in the chosen zone. Callers must test the result before
// reading the fields, and each picks its own fallback value.
bool Break(double value, struct tm* out)
{
    return Date_BreakDown(ToTime(value), out);
}

bool Leap(int32_t year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}
// The month counts from 0 and indexes the table directly, so callers must have it within 0 to 11
// first. DaysIn(1, 2024) is 29, DaysIn(1, 2023) is 28.
int32_t DaysIn(int32_t month0, int32_t year)
{
    return kDaysInMonth[month0] + (month0 == 1 && Leap(year) ? 1 : 0);
}

// Seconds since the year's start by the table; 0 for a year before year 0.
int64_t SecondsOfYear(const struct tm& t)
{
    const int32_t year = t.tm_year + 1900;
    if (year < 0) return 0;
    int64_t days = 0;
    for (int32_t m = 0; m < t.tm_mon && m < 12; ++m)
        days += DaysIn(m, year);
    // The day of the month counts from 1, hence the minus 1. For 1 March 2024 at 01:00:00 the loop
    // adds 31 + 29 = 60 days, giving 60 * 86400 + 3600 = 5187600.
    return (days + t.tm_mday - 1) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// A missing argument reads as 0, here and in I, so the builtins can ask for any position without
// testing argc themselves.
double D(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGR(args, i) : 0.0;
}
int32_t I(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(args, i) : 0;
}

// Gives each builtin the signature that Function_Add registers. It begins with the return type, so
// a template header can stand in front of it.
#define DATE_FN(name) void name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

DATE_FN(F_DateCurrentDatetime)
{
    (void)argc;
    (void)args;
    RValue_SetReal(r, FromTime((int64_t)time(nullptr)));
}

DATE_FN(F_DateCreateDatetime)
{
    // Zeroed first so that the fields not set below hold no stray values when the library reads
    // them.
    struct tm t = {};
    const int32_t year = I(args, argc, 0);
    // The tm structure counts years from 1900 and months from 0. A year below 1900 is taken as
    // 1900.
    t.tm_year = year < 1900 ? 0 : year - 1900;
    t.tm_mon = I(args, argc, 1) - 1;
    t.tm_mday = I(args, argc, 2);
    t.tm_hour = I(args, argc, 3);
    t.tm_min = I(args, argc, 4);
    t.tm_sec = I(args, argc, 5);
    // Out-of-range fields carry over instead of failing: month 13 of 2023 becomes January 2024.
    const int64_t seconds = Rebuild(&t);
    // Minus 1 is what mktime and timegm return on failure. The result is set before the error is
    // raised, because an error may unwind and never come back here.
    if (seconds == -1)
    {
        RValue_SetReal(r, 0);
        VM_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    RValue_SetReal(r, FromTime(seconds));
}

DATE_FN(F_DateValidDatetime)
{
    const int32_t y = I(args, argc, 0), mo = I(args, argc, 1), d = I(args, argc, 2);
    const int32_t h = I(args, argc, 3), mi = I(args, argc, 4), s = I(args, argc, 5);
    // The month is tested before DaysIn runs, since it becomes a table index. 29 February passes
    // for 2024 and fails for 2023.
    const bool valid = y >= 1970 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysIn(mo - 1, y) && h >= 0 &&
                       h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
    RValue_SetReal(r, valid ? 1 : 0);
}

// The increments add to one field and let the library normalise.
template <int Field> DATE_FN(F_DateInc)
{
    // Field is fixed at compile time, so each registered builtin has a single case of the switch.
    struct tm t;
    if (!Break(D(args, argc, 0), &t))
    {
        RValue_SetReal(r, -1);
        return;
    }
    const int32_t n = I(args, argc, 1);
    switch (Field)
    {
    case 0: t.tm_year += n; break;
    // A day that the new month lacks runs on into the next: 31 January plus one month is 31
    // February, which Rebuild turns into 3 March, or 2 March in a leap year.
    case 1: t.tm_mon += n; break;
    case 2: t.tm_mday += 7 * n; break;
    case 3: t.tm_mday += n; break;
    case 4: t.tm_hour += n; break;
    case 5: t.tm_min += n; break;
    default: t.tm_sec += n; break;
    }
    RValue_SetReal(r, FromTime(Rebuild(&t)));
}

// The order matters: F_DateGet treats DayOfYear and everything after it as counts within the year,
// by comparing with >=.
enum Get
{
    Year,
    Month,
    Week,
    Day,
    Hour,
    Minute,
    Second,
    Weekday,
    DayOfYear,
    HourOfYear,
    MinuteOfYear,
    SecondOfYear
};

template <Get Field> DATE_FN(F_DateGet)
{
    struct tm t;
    if (!Break(D(args, argc, 0), &t))
    {
        // The counts from DayOfYear on fall back to 0, the other fields, Week included, to -1.
        RValue_SetReal(r, Field >= DayOfYear ? 0 : -1);
        return;
    }
    const int64_t seconds = SecondsOfYear(t);
    double v = 0;
    switch (Field)
    {
    case Year: v = t.tm_year + 1900; break;
    case Month: v = t.tm_mon + 1; break;
    // Day of the year divided by 7 and cut: 1 to 6 January give week 0, 7 January gives 1, and day
    // 365 gives 52.
    case Week: v = (double)((seconds / 86400 + 1) / 7); break;
    case Day: v = t.tm_mday; break;
    case Hour: v = t.tm_hour; break;
    case Minute: v = t.tm_min; break;
    case Second: v = t.tm_sec; break;
    // Sunday is 0 and Saturday 6, as in the C library.
    case Weekday: v = t.tm_wday; break;
    case DayOfYear: v = (double)(seconds / 86400 + 1); break;
    case HourOfYear: v = (double)(seconds / 3600); break;
    case MinuteOfYear: v = (double)(seconds / 60); break;
    case SecondOfYear: v = (double)seconds; break;
    }
    // For such years SecondsOfYear gives 0, which DayOfYear would turn into 1, so the counts are
    // put back to 0.
    if ((Field == Week || Field >= DayOfYear) && t.tm_year + 1900 < 0) v = 0;
    RValue_SetReal(r, v);
}

template <int Scale> DATE_FN(F_DateSpan)
{
    const double d = std::fabs(D(args, argc, 0) - D(args, argc, 1));
    double v;
    switch (Scale)
    {
    case 0: v = d / 365.25; break;
    case 1: v = d / 30.4375; break;
    case 2: v = d / 7; break;
    case 3: v = d; break;
    case 4: v = d * 24; break;
    case 5: v = d * 1440; break;
    default: v = d * 86400; break;
    }
    RValue_SetReal(r, v);
}

int32_t Compare(double a, double b)
{
    return a == b ? 0 : a > b ? 1 : -1;
}

DATE_FN(F_DateCompareDatetime)
{
    RValue_SetReal(r, Compare(D(args, argc, 0), D(args, argc, 1)));
}

DATE_FN(F_DateCompareDate)
{
    // Compares the values as int32 day numbers without breaking them down, so the chosen zone
    // plays no part.
    RValue_SetReal(r, Compare(I(args, argc, 0), I(args, argc, 1)));
}

DATE_FN(F_DateCompareTime)
{
    struct tm a, b;
    if (!Break(D(args, argc, 0), &a) || !Break(D(args, argc, 1), &b))
    {
        RValue_SetReal(r, 0);
        return;
    }
    // Both become seconds since midnight in the chosen zone, whatever their days: 08:30:00 is
    // 30600.
    RValue_SetReal(r, Compare(a.tm_sec + a.tm_min * 60 + a.tm_hour * 3600, b.tm_sec + b.tm_min * 60 + b.tm_hour * 3600));
}

DATE_FN(F_DateDateOf)
{
    struct tm t;
    if (!Break(D(args, argc, 0), &t))
    {
        RValue_SetReal(r, -1);
        return;
    }
    // Midnight in the chosen zone, so under local time the result need not be a whole number.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    RValue_SetReal(r, FromTime(Rebuild(&t)));
}

DATE_FN(F_DateTimeOf)
{
    struct tm t;
    if (!Break(D(args, argc, 0), &t))
    {
        RValue_SetReal(r, -1);
        return;
    }
    // Moves the time of day to 1 January 1970, a Thursday, so results can be compared with each
    // other. In UTC, 06:00 gives about 25569.25.
    t.tm_mday = 1;
    t.tm_mon = 0;
    t.tm_year = 70;
    t.tm_wday = 4;
    t.tm_yday = 0;
    RValue_SetReal(r, FromTime(Rebuild(&t)));
}

// "%c" and "%X" through the wide form, "%x" through the narrow one, as games
// have always had them; at most 1023 bytes of text.
void DateText(RValue& r, int32_t argc, RValue* args, const char* format, bool wide)
{
    struct tm t;
    if (!Break(D(args, argc, 0), &t))
    {
        RValue_SetString(&r, "invalid time");
        return;
    }
    char text[1024] = {};
    if (wide)
    {
        // Room for seven characters and the terminator; a longer format would leave the array
        // unterminated.
        wchar_t wformat[8];
        mbstowcs(wformat, format, 8);
        wchar_t wtext[1024] = {};
        // On a 0 return the buffer's contents are unspecified, so it is emptied.
        if (wcsftime(wtext, 1024, wformat, &t) == 0) wtext[0] = 0;
        // Conversion fails with -1 when the locale cannot express a character; the text then
        // becomes empty.
        if (wcstombs(text, wtext, sizeof text - 1) == (size_t)-1) text[0] = 0;
    }
    else if (strftime(text, sizeof text, format, &t) == 0)
        text[0] = 0;
    text[sizeof text - 1] = 0;
    RValue_SetString(&r, text);
}

DATE_FN(F_DateDatetimeString)
{
    DateText(r, argc, args, "%c", true);
}
DATE_FN(F_DateDateString)
{
    DateText(r, argc, args, "%x", false);
}
DATE_FN(F_DateTimeString)
{
    DateText(r, argc, args, "%X", true);
}

DATE_FN(F_DateDaysInMonth)
{
    struct tm t;
    // A value that cannot be broken down gives 0 here, while date_days_in_year gives 365 for it.
    RValue_SetReal(r, Break(D(args, argc, 0), &t) && t.tm_mon >= 0 && t.tm_mon < 12
                          ? DaysIn(t.tm_mon, t.tm_year + 1900)
                          : 0);
}
DATE_FN(F_DateDaysInYear)
{
    struct tm t;
    RValue_SetReal(r, Break(D(args, argc, 0), &t) && Leap(t.tm_year + 1900) ? 366 : 365);
}
DATE_FN(F_DateLeapYear)
{
    struct tm t;
    RValue_SetReal(r, Break(D(args, argc, 0), &t) && Leap(t.tm_year + 1900) ? 1 : 0);
}

DATE_FN(F_DateIsToday)
{
    struct tm t, now;
    // Both moments are broken down in the same zone, so the answer changes at that zone's
    // midnight.
    const bool today = Break(D(args, argc, 0), &t) && Date_BreakDown((int64_t)time(nullptr), &now) &&
                       t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday;
    RValue_SetReal(r, today ? 1 : 0);
}

DATE_FN(F_DateSetTimezone)
{
    // Argument 0 selects local time, any other value UTC. Existing date values stay as they are;
    // what changes is how their fields are read and built from now on.
    g_DateLocalZone = I(args, argc, 0) == 0;
    RValue_SetReal(r, 0);
}
DATE_FN(F_DateGetTimezone)
{
    (void)argc;
    (void)args;
    RValue_SetReal(r, g_DateLocalZone ? 0 : 1);
}
} // namespace

void InitDateFunctions()
{
    g_DateLocalZone = true;
    Function_Add("date_current_datetime", F_DateCurrentDatetime, 0, false);
    Function_Add("date_create_datetime", F_DateCreateDatetime, 6, false);
    Function_Add("date_valid_datetime", F_DateValidDatetime, 6, false);
    // The template numbers here and for the spans are the case labels of the switches in F_DateInc
    // and F_DateSpan, and must change together with them.
    Function_Add("date_inc_year", F_DateInc<0>, 2, false);
    Function_Add("date_inc_month", F_DateInc<1>, 2, false);
    Function_Add("date_inc_week", F_DateInc<2>, 2, false);
    Function_Add("date_inc_day", F_DateInc<3>, 2, false);
    Function_Add("date_inc_hour", F_DateInc<4>, 2, false);
    Function_Add("date_inc_minute", F_DateInc<5>, 2, false);
    Function_Add("date_inc_second", F_DateInc<6>, 2, false);
    Function_Add("date_get_year", F_DateGet<Year>, 1, false);
    Function_Add("date_get_month", F_DateGet<Month>, 1, false);
    Function_Add("date_get_week", F_DateGet<Week>, 1, false);
    Function_Add("date_get_day", F_DateGet<Day>, 1, false);
    Function_Add("date_get_hour", F_DateGet<Hour>, 1, false);
    Function_Add("date_get_minute", F_DateGet<Minute>, 1, false);
    Function_Add("date_get_second", F_DateGet<Second>, 1, false);
    Function_Add("date_get_weekday", F_DateGet<Weekday>, 1, false);
    Function_Add("date_get_day_of_year", F_DateGet<DayOfYear>, 1, false);
    Function_Add("date_get_hour_of_year", F_DateGet<HourOfYear>, 1, false);
    Function_Add("date_get_minute_of_year", F_DateGet<MinuteOfYear>, 1, false);
    Function_Add("date_get_second_of_year", F_DateGet<SecondOfYear>, 1, false);
    Function_Add("date_year_span", F_DateSpan<0>, 2, false);
    Function_Add("date_month_span", F_DateSpan<1>, 2, false);
    Function_Add("date_week_span", F_DateSpan<2>, 2, false);
    Function_Add("date_day_span", F_DateSpan<3>, 2, false);
    Function_Add("date_hour_span", F_DateSpan<4>, 2, false);
    Function_Add("date_minute_span", F_DateSpan<5>, 2, false);
    Function_Add("date_second_span", F_DateSpan<6>, 2, false);
    Function_Add("date_compare_datetime", F_DateCompareDatetime, 2, false);
    Function_Add("date_compare_date", F_DateCompareDate, 2, false);
    Function_Add("date_compare_time", F_DateCompareTime, 2, false);
    Function_Add("date_date_of", F_DateDateOf, 1, false);
    Function_Add("date_time_of", F_DateTimeOf, 1, false);
    Function_Add("date_datetime_string", F_DateDatetimeString, 1, false);
    Function_Add("date_date_string", F_DateDateString, 1, false);
    Function_Add("date_time_string", F_DateTimeString, 1, false);
    Function_Add("date_days_in_month", F_DateDaysInMonth, 1, false);
    Function_Add("date_days_in_year", F_DateDaysInYear, 1, false);
    Function_Add("date_leap_year", F_DateLeapYear, 1, false);
    Function_Add("date_is_today", F_DateIsToday, 1, false);
    Function_Add("date_set_timezone", F_DateSetTimezone, 1, false);
    Function_Add("date_get_timezone", F_DateGetTimezone, 0, false);
}
