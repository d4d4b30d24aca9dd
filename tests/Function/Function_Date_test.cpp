// The date builtins run from assembled games against Python's datetime, calendar
// and zoneinfo: UTC and a fixed local zone (Europe/Berlin, with its daylight
// saving), across leap years, month ends and the 1970 epoch. The test sets TZ
// and the time locale itself; nothing depends on the machine's zone.
#include "Function/OracleCases.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using oracle::Case;
using oracle::R;

namespace
{
// Python helpers pasted before every expected expression. A date value counts days, with 25569
// standing for 1 January 1970. val adds half a second, so that truncating in tof gives the same
// second back despite rounding in the division. inc adds to one field and rebuilds the date
// through wall, which carries overflow: 29 February 2024 less one year becomes 1 February 2023
// plus 28 days, 1 March. c_text writes the names itself, so it does not depend on Python's locale.
const char* kPrelude = R"(
import calendar, datetime as dt, zoneinfo
UTC = dt.timezone.utc
LOCAL = zoneinfo.ZoneInfo('Europe/Berlin')
def val(t): return (t + 0.5) / 86400 + 25569
def tof(v):
    x = (v - 25569) * 86400
    return int(x)
def wall(y, mo, d, h=0, mi=0, s=0):
    # Out-of-range months and days carry over, as the calendar library does.
    y += (mo - 1) // 12; mo = (mo - 1) % 12 + 1
    return dt.datetime(y, mo, 1) + dt.timedelta(days=d - 1, hours=h, minutes=mi, seconds=s)
def seconds(w, tz):
    if tz is UTC: return calendar.timegm(w.timetuple())
    return int(w.replace(tzinfo=tz).timestamp())
def create(tz, y, mo, d, h=0, mi=0, s=0): return val(seconds(wall(y, mo, d, h, mi, s), tz))
def parts(v, tz): return dt.datetime.fromtimestamp(tof(v), tz)
def inc(v, tz, field, n):
    p = parts(v, tz)
    f = [p.year, p.month, p.day, p.hour, p.minute, p.second]
    f[field] += n
    return create(tz, *f)
def day_of_year(p): return p.timetuple().tm_yday
def seconds_of_year(p): return (day_of_year(p) - 1) * 86400 + p.hour * 3600 + p.minute * 60 + p.second
WD = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']
MON = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
def c_text(p): return '%s %s %2d %02d:%02d:%02d %d' % (WD[p.isoweekday() % 7], MON[p.month - 1], p.day, p.hour, p.minute, p.second, p.year)
)";

// Dates in the zone tz (a Python name), given as Python's values for them.
struct When
{
    const char* what;
    // Plain calendar numbers with months and days from 1. The same six go to Python's create and
    // to date_create_datetime.
    int y, mo, d, h, mi, s;
};
// January 6 and 7 lie on either side of a change of week, as 6 // 7 is 0 and 7 // 7 is 1. The
// years 2000 and 2100 cover both sides of the 400-year leap rule. In Berlin the first entry lies
// an hour before the UTC epoch, at -3600 seconds; with the half second it is -3599.5, and
// truncation towards zero reads it as -3599.
const When kDates[] = {
    {"the epoch", 1970, 1, 1, 0, 0, 0},        {"leap day", 2024, 2, 29, 12, 30, 45},
    {"century leap", 2000, 2, 29, 23, 59, 59}, {"not a leap century", 2100, 3, 1, 0, 0, 1},
    {"year end", 1999, 12, 31, 23, 59, 59},    {"summer time", 2023, 7, 15, 6, 5, 4},
    {"January 6", 2021, 1, 6, 5, 30, 0},       {"January 7", 2021, 1, 7, 0, 0, 0},
};

// Puts the whole process into one known zone and time locale for each test, since the C library's
// local time depends on both.
class DateBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("TZ", "Europe/Berlin", 1);
        // The C library takes up a changed TZ for certain only after tzset, so each change of the
        // variable is followed by it.
        tzset();
        // The date strings contain day and month names, which must be the English ones listed in
        // the prelude.
        setlocale(LC_TIME, "C");
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }

    // The value of a date in the zone, computed by Python (no runner code).
    static std::vector<double> Values(const char* tz)
    {
        // The builtin name and arguments stay empty because only the Python expression of each
        // case is used here.
        std::vector<Case> cases;
        for (const When& w : kDates)
            cases.push_back({"", {}, "create(" + std::string(tz) + ", " + std::to_string(w.y) + ", " +
                                         std::to_string(w.mo) + ", " + std::to_string(w.d) + ", " + std::to_string(w.h) +
                                         ", " + std::to_string(w.mi) + ", " + std::to_string(w.s) + ")"});
        std::vector<double> values;
        // A number comes back as a line starting with "N ". Anything else becomes NAN instead of
        // being dropped, so values stays in step with kDates.
        for (const std::string& line : oracle::RunPython(kPrelude, cases))
            values.push_back(line.rfind("N ", 0) == 0 ? strtod(line.c_str() + 2, nullptr) : NAN);
        return values;
    }

    // Every builtin over every date in one zone (zone: the builtin's argument).
    static void CheckZone(const char* tz, double zone)
    {
        // The skip returns from this function only, which is enough because the tests that call it
        // do nothing afterwards.
        if (!oracle::HavePython()) GTEST_SKIP();
        const std::vector<double> values = Values(tz);
        // The loop below pairs values[i] with kDates[i], so the counts have to match before it
        // starts.
        ASSERT_EQ(values.size(), std::size(kDates));
        const std::string z = tz;
        // The zone is set by the first case and stays in force for the ones after it, so it must
        // remain first. The getter gives 1 for UTC whatever number chose it: zone 5 reads back as
        // 1.
        std::vector<Case> cases = {{"date_set_timezone", {R(zone)}, "0"}, {"date_get_timezone", {}, "1 if " + z + " is UTC else 0"}};
        for (size_t i = 0; i < values.size(); ++i)
        {
            const When& w = kDates[i];
            // A holds the builtin's arguments as Python sees them; they are turned into integers
            // because datetime takes no floats.
            cases.push_back({"date_create_datetime", {R(w.y), R(w.mo), R(w.d), R(w.h), R(w.mi), R(w.s)},
                             "create(" + z + ", *map(int, A))"});
            // The readers below get Python's value and not the result of date_create_datetime, so
            // a fault in creating dates does not spread to every other case.
            const oracle::V v = R(values[i]);
            // Python text for the broken-down date, pasted into the expressions that follow.
            const std::string p = "parts(A[0], " + z + ")";
            cases.push_back({"date_get_year", {v}, p + ".year"});
            cases.push_back({"date_get_month", {v}, p + ".month"});
            cases.push_back({"date_get_day", {v}, p + ".day"});
            cases.push_back({"date_get_hour", {v}, p + ".hour"});
            cases.push_back({"date_get_minute", {v}, p + ".minute"});
            cases.push_back({"date_get_second", {v}, p + ".second"});
            // isoweekday counts Monday as 1 and Sunday as 7; the remainder makes Sunday 0 and
            // leaves the other days as they are.
            cases.push_back({"date_get_weekday", {v}, p + ".isoweekday() % 7"});
            cases.push_back({"date_get_day_of_year", {v}, "day_of_year(" + p + ")"});
            cases.push_back({"date_get_week", {v}, "day_of_year(" + p + ") // 7"});
            // Counted from the clock reading, so the hour skipped in spring plays no part: 15 July
            // 2023 is day 196, and 06:05 on it gives 195 * 24 + 6 = 4686.
            cases.push_back({"date_get_hour_of_year", {v}, "seconds_of_year(" + p + ") // 3600"});
            cases.push_back({"date_get_minute_of_year", {v}, "seconds_of_year(" + p + ") // 60"});
            cases.push_back({"date_get_second_of_year", {v}, "seconds_of_year(" + p + ")"});
            // monthrange gives the weekday of the first day and then the number of days, hence the
            // [1].
            cases.push_back({"date_days_in_month", {v}, "calendar.monthrange(" + p + ".year, " + p + ".month)[1]"});
            cases.push_back({"date_days_in_year", {v}, "366 if calendar.isleap(" + p + ".year) else 365"});
            cases.push_back({"date_leap_year", {v}, "1 if calendar.isleap(" + p + ".year) else 0"});
            cases.push_back({"date_date_of", {v}, "create(" + z + ", " + p + ".year, " + p + ".month, " + p + ".day)"});
            // The time is placed on 1 January 1970 in the same zone, so a summer time is rebuilt
            // with the winter offset.
            cases.push_back({"date_time_of", {v}, "create(" + z + ", 1970, 1, 1, " + p + ".hour, " + p + ".minute, " + p + ".second)"});
            cases.push_back({"date_datetime_string", {v}, "c_text(" + p + ")"});
            cases.push_back({"date_date_string", {v}, p + ".strftime('%m/%d/%y')"});
            cases.push_back({"date_time_string", {v}, "'%02d:%02d:%02d' % (" + p + ".hour, " + p + ".minute, " + p + ".second)"});
            // field is the position in inc's list from year to second, so the order of names must
            // stay the same as that list.
            for (int field = 0; field < 6; ++field)
            {
                static const char* names[] = {"date_inc_year", "date_inc_month", "date_inc_day",
                                              "date_inc_hour", "date_inc_minute", "date_inc_second"};
                // 13 months passes a year's end from any month, and 40 is more than any month has
                // days or any day has hours. The year goes back by one, which takes the epoch
                // entry to 1969.
                const int n = field == 1 ? 13 : field == 0 ? -1 : 40;
                cases.push_back({names[field], {v, R(n)}, "inc(A[0], " + z + ", " + std::to_string(field) + ", int(A[1]))"});
            }
            // A week has no field of its own, so three weeks are checked as 21 days.
            cases.push_back({"date_inc_week", {v, R(3)}, "inc(A[0], " + z + ", 2, 21)"});
        }
        oracle::Check(cases, kPrelude);
    }
};
} // namespace

TEST_F(DateBuiltins, EveryFieldInUtcMatchesPython)
{
    CheckZone("UTC", 5); // any zone but 0 selects UTC
}

TEST_F(DateBuiltins, EveryFieldInTheLocalZoneMatchesPython)
{
    CheckZone("LOCAL", 0);
}

TEST_F(DateBuiltins, MonthEndsSpansAndComparisons)
{
    // Noon is .5, so midnight lies half a day either side. jan31 + 0.6 is therefore already 1
    // February while jan31 - 0.4 is still 31 January, and date_compare_date gives 1; + 0.4 and +
    // 0.1 fall on the same day and give 0.
    const double jan31 = 44957.5; // 31 January 2023, noon UTC
    // 31 January plus a month is day 31 of a 28-day February, so 3 March; 45351 is 29 February
    // 2024, which a year later becomes 1 March. Spans have no sign: going back 61 days still gives
    // 61 / 30.4375. Years and months use average lengths, 365.25 days and a twelfth of that. The
    // value 1e300 is far beyond any calendar date, and each builtin has its own answer for it: 0,
    // -1 or a text.
    oracle::Check(
        {
            {"date_set_timezone", {R(1)}, "0"},
            // 31 February is carried into March.
            {"date_inc_month", {R(jan31), R(1)}, "create(UTC, 2023, 3, 3, 12)"},
            {"date_inc_year", {R(45351.0 + (8 * 3600 + 0.5) / 86400), R(1)}, "create(UTC, 2025, 3, 1, 8)"},
            {"date_valid_datetime", {R(2024), R(2), R(29), R(0), R(0), R(0)}, "1"},
            {"date_valid_datetime", {R(2023), R(2), R(29), R(0), R(0), R(0)}, "0"},
            {"date_valid_datetime", {R(2100), R(2), R(29), R(0), R(0), R(0)}, "0"},
            {"date_valid_datetime", {R(2000), R(2), R(29), R(0), R(0), R(0)}, "1"},
            {"date_valid_datetime", {R(1969), R(1), R(1), R(0), R(0), R(0)}, "0"},
            {"date_valid_datetime", {R(2024), R(1), R(1), R(24), R(0), R(0)}, "0"},
            {"date_valid_datetime", {R(2024), R(4), R(31), R(0), R(0), R(0)}, "0"},
            {"date_year_span", {R(jan31), R(jan31 + 1)}, "1 / 365.25"},
            {"date_month_span", {R(jan31), R(jan31 - 61)}, "61 / 30.4375"},
            {"date_week_span", {R(jan31), R(jan31 + 14)}, "2"},
            {"date_day_span", {R(jan31), R(jan31 + 1.5)}, "1.5"},
            {"date_hour_span", {R(jan31), R(jan31 + 0.5)}, "12"},
            {"date_minute_span", {R(jan31), R(jan31 - 0.25)}, "360"},
            {"date_second_span", {R(jan31), R(jan31 + 1)}, "86400"},
            {"date_compare_datetime", {R(jan31), R(jan31 + 0.1)}, "-1"},
            {"date_compare_datetime", {R(jan31), R(jan31)}, "0"},
            {"date_compare_date", {R(jan31 + 0.6), R(jan31 - 0.4)}, "1"},
            {"date_compare_date", {R(jan31 + 0.4), R(jan31 + 0.1)}, "0"},
            {"date_compare_time", {R(jan31 + 0.1), R(jan31 - 2)}, "1"},
            {"date_compare_time", {R(jan31 + 3), R(jan31)}, "0"},
            {"date_time_of", {R(jan31 + 10)}, "val(43200)"},
            {"date_is_today", {R(jan31)}, "0"},
            {"date_days_in_month", {R(1e300)}, "0"},
            {"date_get_year", {R(1e300)}, "-1"},
            {"date_datetime_string", {R(1e300)}, "'invalid time'"},
        },
        kPrelude);
    // Now is today; 1 second before the epoch in UTC is refused.
    const std::string body = "    push.d 1\n    conv.d.v\n    call.i date_set_timezone 1\n    popnull.v\n"
                             "    call.i date_current_datetime 0\n    call.i date_is_today 1\n"
                             "    call.i show_debug_message 1\n    popnull.v\n"
                             "    push.d 59\n    conv.d.v\n    push.d 59\n    conv.d.v\n    push.d 23\n    conv.d.v\n"
                             "    push.d 31\n    conv.d.v\n    push.d 12\n    conv.d.v\n    push.d 1969\n    conv.d.v\n"
                             "    call.i date_create_datetime 6\n    popnull.v\n";
    // The current date is left on the stack as the argument of date_is_today. The second date is
    // pushed from seconds to year, last argument first, and means 31 December 1969, 23:59:59. Its
    // result is dropped, because only the message it causes is of interest.
    testgame::Game g(".code main\n" + body + "    exit.i\n.end\n");
    // A source that does not assemble stops the test here, with the error text, before anything is
    // run.
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    const std::string out = g.OutputText();
    // The "1" from date_is_today must be the very first line; the refusal message is printed
    // later, so it is searched for anywhere.
    EXPECT_EQ(out.rfind("1\n", 0), 0u) << out;
    EXPECT_NE(out.find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"), std::string::npos)
        << out;
}
