/*
 * Serves the config command from the rows of the settings table that belong to the config file.
 * Names and help come from those rows. Set() turns the user's text into the stored form before
 * SettingsTable::Set() gives the final verdict. Times may be typed as a local date, which mktime
 * converts. RESTORE_FOLDER is joined to the working directory.
 */
#include "cli/CliConfig.h"

#include "settings/ByteText.h"
#include "settings/SettingsTable.h"

#include <QRegularExpression>

#include <climits>
#include <ctime>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Empty and absolute paths come back unchanged. A relative path is joined to the working directory
// without normalising it: "../x" in /home/a becomes "/home/a/../x". If getcwd() fails, the path is
// returned as given.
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

QStringList CliConfig::Names()
{
    return SettingsTable::Names(SettingRow::ConfigFile);
}

bool CliConfig::IsName(const QString &name)
{
    const SettingRow *row = SettingsTable::Find(name);
    return row && row->store == SettingRow::ConfigFile;
}

QString CliConfig::Get(const StoredSettings &settings, const QString &name)
{
    const SettingRow *row = SettingsTable::Find(name);
    return row ? SettingsTable::Get(settings, *row) : QString();
}

QString CliConfig::HelpText()
{
    QString text;
    for (const SettingRow &row : SettingsTable::Rows()) {
        if (row.store != SettingRow::ConfigFile)
            continue;
        QString range;
        // Time rows, 0-or-1 rows and numeric rows with min <= max get a range text; rows with min
        // > max get none.
        if (row.IsTime())
            range = u"seconds since 1970 or a local time such as 2026-12-15T02:00"_s;
        else if (row.min == 0 && row.max == 1)
            range = u"0 or 1"_s;
        else if (row.min <= row.max)
            range = QString::number(row.min) + u" to "_s + QString::number(row.max);
        text += u"  "_s + row.Name() + u": "_s + QLatin1String(row.help)
                + (range.isEmpty() ? QString() : u" ("_s + range + u')') + u'\n';
    }
    return text;
}

bool CliConfig::ParseLocalTime(const QString &text, qint64 &seconds)
{
    // Compiled once. It needs a four-digit year and two-digit fields, and the seconds are
    // optional: "2026-12-15 02:00" matches with seconds 0.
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
    // -1 lets mktime decide from the local zone whether daylight saving applies.
    t.tm_isdst = -1;
    // The fields are checked before mktime, since mktime would silently carry values that are too
    // large, such as hour 25, into the next day.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23
        || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    // The day is saved because mktime rewrites t in place, which the check below relies on.
    const int day = t.tm_mday;
    const std::time_t value = std::mktime(&t);
    // mktime moves 31 February to March: such a date does not exist.
    if (value == static_cast<std::time_t>(-1) || t.tm_mday != day)
        return false;
    seconds = static_cast<qint64>(value);
    return true;
}

bool CliConfig::Set(StoredSettings &s, const QString &name, const QString &value,
                    QString &error)
{
    const SettingRow *row = SettingsTable::Find(name);
    if (!row || row->store != SettingRow::ConfigFile) {
        error = u"Unknown setting "_s + name + u". The settings are: "_s + Names().join(u", "_s);
        return false;
    }
    QString text = value;
    // Only RESTORE_FOLDER is made absolute, starting from the value as typed.
    if (name == u"RESTORE_FOLDER"_s)
        text = AbsolutePath(value);
    qint64 seconds = 0;
    // Date text for a time row becomes seconds here. Any other text goes unchanged to
    // SettingsTable::Set(), which decides whether it is valid.
    if (row->IsTime() && ParseLocalTime(value, seconds)) {
        // A local date before 1970 gives negative seconds, which are refused.
        if (seconds < 0) {
            error = name + u" cannot lie before 1970"_s;
            return false;
        }
        text = QString::number(seconds);
    }
    if (!SettingsTable::Set(s, *row, text, error)) {
        // For time rows, the table's error is replaced by one that names both accepted forms.
        if (row->IsTime())
            error = name
                    + u" is a time: seconds since 1970-01-01 UTC, or a local date and time such as "
                      "2026-12-15T02:00"_s;
        return false;
    }
    return true;
}
