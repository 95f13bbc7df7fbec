#include "cli/CliConfig.h"

#include "settings/AppSettings.h"
#include "settings/ByteText.h"

#include <QRegularExpression>

#include <climits>
#include <ctime>
#include <limits>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

template <class Settings>
auto FlagField(Settings &s, const QString &name) -> decltype(&s.backupCompress)
{
    if (name == u"BACKUP_ONLY_NEW_CHANGED"_s)
        return &s.backupOnlyNewChanged;
    if (name == u"BACKUP_ADD_TIMESTAMP"_s)
        return &s.backupAddTimestamp;
    if (name == u"BACKUP_COMPRESS"_s)
        return &s.backupCompress;
    if (name == u"RESTORE_ORIGINAL"_s)
        return &s.restoreOriginal;
    if (name == u"BACKUP_ENCRYPT"_s)
        return &s.backupEncrypt;
    return nullptr;
}

template <class Settings>
auto TimeField(Settings &s, const QString &name) -> decltype(&s.lastBackup)
{
    if (name == u"START_DATE_TIME"_s)
        return &s.startDateTime;
    if (name == u"LAST_BACKUP"_s)
        return &s.lastBackup;
    if (name == u"LAST_RESTORE"_s)
        return &s.lastRestore;
    return nullptr;
}

bool WholeNumber(const QString &text, qint64 min, qint64 max, qint64 &value)
{
    static const QRegularExpression digits(u"^[0-9]{1,18}$"_s);
    if (!digits.match(text).hasMatch())
        return false;
    value = text.toLongLong();
    return value >= min && value <= max;
}

QString AbsolutePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return ByteText::Text(QByteArray(cwd)) + u'/' + path;
}

} // namespace

const QStringList &CliConfig::Names()
{
    static const QStringList names{
        u"BACKUP_FOLDER"_s,        u"RESTORE_FOLDER"_s,   u"BACKUP_ONLY_NEW_CHANGED"_s,
        u"BACKUP_ADD_TIMESTAMP"_s, u"BACKUP_COMPRESS"_s,  u"RESTORE_ORIGINAL"_s,
        u"START_DATE_TIME"_s,      u"BACKUP_FREQUENCY"_s, u"LAST_BACKUP"_s,
        u"LAST_RESTORE"_s,         u"BACKUP_ENCRYPT"_s,   u"THREADS_NO"_s,
        u"TOTAL_BACKUP_FILES"_s,   u"BLOCK_PAUSE_MS"_s};
    return names;
}

bool CliConfig::IsName(const QString &name)
{
    return Names().contains(name);
}

QString CliConfig::Get(const AppSettings &settings, const QString &name)
{
    const AppSettings &s = settings;
    if (name == u"BACKUP_FOLDER"_s)
        return s.backupFolder;
    if (name == u"RESTORE_FOLDER"_s)
        return s.restoreFolder;
    if (name == u"BACKUP_FREQUENCY"_s)
        return s.backupFrequency;
    if (name == u"THREADS_NO"_s)
        return QString::number(s.threadsNo);
    if (name == u"TOTAL_BACKUP_FILES"_s)
        return QString::number(s.totalBackupFiles);
    if (name == u"BLOCK_PAUSE_MS"_s)
        return QString::number(s.blockPauseMs);
    if (const int *flag = FlagField(s, name))
        return QString::number(*flag);
    if (const std::int64_t *time = TimeField(s, name))
        return QString::number(*time);
    return QString();
}

bool CliConfig::ParseLocalTime(const QString &text, qint64 &seconds)
{
    static const QRegularExpression iso(
        u"^([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?$"_s);
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return false;
    std::tm t{};
    t.tm_year = m.captured(1).toInt() - 1900;
    t.tm_mon = m.captured(2).toInt() - 1;
    t.tm_mday = m.captured(3).toInt();
    t.tm_hour = m.captured(4).toInt();
    t.tm_min = m.captured(5).toInt();
    t.tm_sec = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23
        || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    const int day = t.tm_mday;
    const std::time_t value = std::mktime(&t);
    // mktime moves 31 February to March: such a date does not exist.
    if (value == static_cast<std::time_t>(-1) || t.tm_mday != day)
        return false;
    seconds = static_cast<qint64>(value);
    return true;
}

bool CliConfig::Set(AppSettings &s, const QString &name, const QString &value, QString &error)
{
    if (!IsName(name)) {
        error = u"Unknown setting "_s + name + u". The settings are: "_s + Names().join(u", "_s);
        return false;
    }
    if (value.contains(u'\n') || value.contains(u'\r')) {
        error = name + u" cannot hold a line break"_s;
        return false;
    }
    qint64 number = 0;
    if (name == u"BACKUP_FOLDER"_s) {
        s.backupFolder = value;
    } else if (name == u"RESTORE_FOLDER"_s) {
        s.restoreFolder = AbsolutePath(value);
    } else if (name == u"BACKUP_FREQUENCY"_s) {
        if (!value.isEmpty() && value != u"Daily"_s && value != u"Weekend"_s
            && value != u"Monthly"_s) {
            error = u"BACKUP_FREQUENCY is one of Daily, Weekend, Monthly, or empty for no "
                    "scheduled backups"_s;
            return false;
        }
        s.backupFrequency = value;
    } else if (name == u"THREADS_NO"_s) {
        if (!WholeNumber(value, 1, 100, number)) {
            error = u"THREADS_NO is a whole number from 1 to 100"_s;
            return false;
        }
        s.threadsNo = static_cast<int>(number);
    } else if (name == u"TOTAL_BACKUP_FILES"_s || name == u"BLOCK_PAUSE_MS"_s) {
        if (!WholeNumber(value, 0, INT_MAX, number)) {
            error = name + u" is a whole number from 0 to "_s + QString::number(INT_MAX);
            return false;
        }
        (name == u"BLOCK_PAUSE_MS"_s ? s.blockPauseMs
                                     : s.totalBackupFiles) = static_cast<int>(number);
    } else if (int *flag = FlagField(s, name)) {
        if (value != u"0"_s && value != u"1"_s) {
            error = name + u" is 0 (off) or 1 (on)"_s;
            return false;
        }
        *flag = value == u"1"_s ? 1 : 0;
    } else if (std::int64_t *time = TimeField(s, name)) {
        if (!WholeNumber(value, 0, std::numeric_limits<qint64>::max(), number)
            && !ParseLocalTime(value, number)) {
            error = name
                    + u" is a time: seconds since 1970-01-01 UTC, or a local date and time such as "
                      "2026-12-15T02:00"_s;
            return false;
        }
        if (number < 0) {
            error = name + u" cannot lie before 1970"_s;
            return false;
        }
        *time = number;
    }
    return true;
}
