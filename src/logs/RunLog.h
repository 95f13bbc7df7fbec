#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What the log viewer shows for a heading: the date line and the lines of the
// last backup's or restore's log.
class RunLog
{
public:
    // backup.log for "Backup Complete" / "Backup Partially Complete",
    // restore.log for "Restore Complete" / "Restore Partially Complete",
    // empty for any other title.
    static QString FileForTitle(const QString &title, const QString &userFolder);

    // Frame text: "Log Dated: " + the log's modification time in local time
    // ("%A, %B %d, %Y %I:%M %p"), or "Log" when there is no log.
    QString frame = QStringLiteral("Log");
    QStringList lines;
    bool found = false;

    static RunLog Load(const QString &title, const QString &userFolder);

    // Local time in the C locale with a strftime pattern.
    static QString FormatLocalTime(std::int64_t seconds, const char *pattern);
};
