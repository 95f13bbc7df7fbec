#include "shell/BackupSchedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace {

class ScheduleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A rule spelled out, so that no time-zone database is needed: New
        // York's, daylight time from the second Sunday of March 02:00 to the
        // first Sunday of November 02:00.
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }

    // Local time in that zone, worked out here by hand (not by the C
    // library) for 2026: daylight time from 8 March 03:00 to 1 November.
    static std::int64_t At(int year, int month, int day, int hour, int minute = 0)
    {
        // Days from 1970-01-01 to the date (proleptic Gregorian).
        const int y = month <= 2 ? year - 1 : year;
        const int era = y / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
        const bool summer = year == 2026
                            && ((month > 3 && month < 11) || (month == 3 && day > 8)
                                || (month == 3 && day == 8 && hour >= 3));
        const int offsetHours = summer ? 4 : 5;
        return days * 86400 + (hour + offsetHours) * 3600 + minute * 60;
    }
};

} // namespace

TEST_F(ScheduleTest, DueTable)
{
    struct Case {
        const char *what;
        QString frequency;
        std::int64_t start, last, now;
        bool due;
    };
    // 2026-03-01 is a Sunday and the first of a month; 2026-02-28 a Saturday.
    const Case cases[] = {
        {"daily, never ran, start yesterday 23:00, now 10:00", u"Daily"_s, At(2026, 3, 9, 23), 0,
         At(2026, 3, 10, 10), true},
        {"daily, ran yesterday, before today's time", u"Daily"_s, At(2026, 3, 9, 23),
         At(2026, 3, 9, 23, 5), At(2026, 3, 10, 22, 59), false},
        {"daily, ran yesterday, at today's time", u"Daily"_s, At(2026, 3, 9, 23),
         At(2026, 3, 9, 23, 5), At(2026, 3, 10, 23), true},
        {"daily, already ran today", u"Daily"_s, At(2026, 3, 9, 23), At(2026, 3, 10, 23, 1),
         At(2026, 3, 10, 23, 30), false},
        {"daily, never ran, start in the future", u"Daily"_s, At(2026, 4, 1, 9), 0,
         At(2026, 3, 10, 8), false},
        {"weekend on Sunday after the time", u"Weekend"_s, At(2026, 1, 1, 2), At(2026, 2, 22, 2),
         At(2026, 3, 1, 2, 1), true},
        {"weekend on Sunday before the time", u"Weekend"_s, At(2026, 1, 1, 2), At(2026, 2, 22, 2),
         At(2026, 3, 1, 1, 59), false},
        {"weekend on Saturday", u"Weekend"_s, At(2026, 1, 1, 2), At(2026, 2, 22, 2),
         At(2026, 2, 28, 12), false},
        {"weekend, once per Sunday", u"Weekend"_s, At(2026, 1, 1, 2), At(2026, 3, 1, 2, 1),
         At(2026, 3, 1, 20), false},
        {"monthly on the first", u"Monthly"_s, At(2026, 1, 15, 9), At(2026, 2, 1, 9),
         At(2026, 3, 1, 9), true},
        {"monthly on the second", u"Monthly"_s, At(2026, 1, 15, 9), At(2026, 2, 1, 9),
         At(2026, 3, 2, 9), false},
        {"wrong case", u"daily"_s, At(2026, 3, 9, 23), 0, At(2026, 3, 10, 23, 30), false},
        {"empty", QString(), At(2026, 3, 9, 23), 0, At(2026, 3, 10, 23, 30), false},
        // 2026-03-08: clocks jump from 02:00 to 03:00, so 02:30 does not
        // exist that day; it is reached at 03:30 daylight time.
        {"daylight-saving day: a missing time of day is reached an hour later", u"Daily"_s,
         At(2026, 3, 1, 2, 30), At(2026, 3, 7, 2, 30), At(2026, 3, 8, 3, 30), true},
        {"daylight-saving day: not before it", u"Daily"_s, At(2026, 3, 1, 2, 30),
         At(2026, 3, 7, 2, 30), At(2026, 3, 8, 3, 0), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupSchedule::IsDue(c.start, c.last, c.now, c.frequency), c.due) << c.what;
}

TEST_F(ScheduleTest, TodayKeepsLocalTimeOfDayAcrossDaylightSaving)
{
    // Start in winter at 23:00 EST; in summer the same wall-clock time is EDT.
    const std::int64_t start = At(2026, 1, 5, 23);
    const std::int64_t summerNoon = At(2026, 7, 4, 12);
    EXPECT_EQ(BackupSchedule::TodayAtTimeOf(start, summerNoon), At(2026, 7, 4, 23));
    // The hand-made times themselves: 23:00 EDT on 4 July 2026 is 03:00 UTC
    // on the 5th.
    EXPECT_EQ(At(2026, 7, 4, 23), 1783220400);
    EXPECT_EQ(At(2026, 1, 5, 23), 1767672000);
}
