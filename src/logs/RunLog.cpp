/*
 * Picks the log file by title, takes its modification time with stat for the date line, and reads
 * its lines. An unknown title or a file that stat cannot reach leaves the default: frame "Log", no
 * lines, found false.
 */
#include "logs/RunLog.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <sys/stat.h>

#include <ctime>
#include <locale.h>

using namespace Qt::Literals::StringLiterals;

QString RunLog::FileForTitle(const QString &title, const QString &userFolder)
{
    if (title == u"Backup Complete"_s || title == u"Backup Partially Complete"_s)
        return userFolder + u"/backup.log"_s;
    if (title == u"Restore Complete"_s || title == u"Restore Partially Complete"_s)
        return userFolder + u"/restore.log"_s;
    return QString();
}

QString RunLog::FormatLocalTime(std::int64_t seconds, const char *pattern)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    // Month and day names stay English whatever locale the application set.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char buffer[128];
    // strftime_l returns 0 when the text does not fit in 128 bytes, which gives an empty string.
    const std::size_t n = ::strftime_l(buffer, sizeof buffer, pattern, &local, cLocale);
    return ByteText::Text(buffer, static_cast<qsizetype>(n));
}

RunLog RunLog::Load(const QString &title, const QString &userFolder)
{
    RunLog log;
    const QString file = FileForTitle(title, userFolder);
    if (file.isEmpty())
        return log;
    struct stat st = {};
    if (::stat(LocalFile::Native(file).constData(), &st) != 0)
        return log;
    // found rests on stat alone; the result of ReadLines is not checked, so an unreadable file
    // still shows its date with no lines.
    log.found = true;
    log.frame = u"Log Dated: "_s
                + FormatLocalTime(static_cast<std::int64_t>(st.st_mtime), "%A, %B %d, %Y %I:%M %p");
    CCommonFunctions cf;
    cf.ReadLines(log.lines, file);
    return log;
}
