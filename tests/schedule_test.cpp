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
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }

    // Local time in New York.
    static std::int64_t At(int year, int month, int day, int hour, int minute = 0)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&t));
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
    EXPECT_EQ(At(2026, 7, 4, 23) - At(2026, 7, 4, 22), 3600);
}
