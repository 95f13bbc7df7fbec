#pragma once

#include <QString>

#include <cstdint>

// When a scheduled backup is due. Times are seconds since 1970 UTC; the day
// and the time of day are judged in local time, daylight saving decided by the
// C library for the day in question.
class BackupSchedule
{
public:
    // start: START_DATE_TIME, last: LAST_BACKUP, frequency: BACKUP_FREQUENCY
    // ("Daily", "Weekend", "Monthly", compared exactly; anything else never).
    static bool IsDue(std::int64_t start, std::int64_t last, std::int64_t now,
                      const QString &frequency);

    // Today's local date (of now) at the local time of day of start.
    static std::int64_t TodayAtTimeOf(std::int64_t start, std::int64_t now);
};
