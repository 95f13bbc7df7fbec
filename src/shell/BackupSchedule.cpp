/*
 * Decides whether a scheduled backup is due. It puts the start's local time of day onto today's
 * local date, then checks that now has reached that moment and the last backup came before it.
 */
#include "shell/BackupSchedule.h"

#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace {

std::tm LocalTime(std::int64_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm out{};
    localtime_r(&tt, &out);
    return out;
}

} // namespace

std::int64_t BackupSchedule::TodayAtTimeOf(std::int64_t start, std::int64_t now)
{
    const std::tm s = LocalTime(start);
    std::tm t = LocalTime(now);
    t.tm_hour = s.tm_hour;
    t.tm_min = s.tm_min;
    t.tm_sec = s.tm_sec;
    // A value of -1 lets mktime decide daylight saving for today, so a start set in winter still
    // fires at the same wall-clock time in summer.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

bool BackupSchedule::IsDue(std::int64_t start, std::int64_t last, std::int64_t now,
                           const QString &frequency)
{
    const bool daily = frequency == u"Daily"_s;
    const bool weekend = frequency == u"Weekend"_s;
    const bool monthly = frequency == u"Monthly"_s;
    if (!daily && !weekend && !monthly)
        return false;
    const std::int64_t today = TodayAtTimeOf(start, now);
    const bool reached = last < today && now >= today;
    if (daily)
        return (last <= 0 && now > start) || reached;
    const std::tm local = LocalTime(now);
    if (weekend)
        return reached && local.tm_wday == 0;
    return reached && local.tm_mday == 1;
}
