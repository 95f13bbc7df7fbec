/*
 * Keeps one table of every setting. Each row gives the name, the store it lives in (registry store
 * or config file), the StoredSettings member it fills, default text, range, how an absent entry is
 * treated, allowed choices and help. Get and Load convert between a member and its text through
 * std::visit on the row's member pointer. Set checks user text against the row before passing it
 * to Load, and SetDefaults loads each row's default for one store. Decimal is the lenient number
 * reader Load uses, while Set applies the strict checks.
 */
#include "settings/SettingsTable.h"

#include <climits>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

using S = StoredSettings;
// This is the upper bound for the time rows. Text rows are written with min 1 and max 0, which
// means they have no range.
constexpr std::int64_t TimeMax = std::numeric_limits<std::int64_t>::max();

// clang-format off
const SettingRow rows[] = {
    // name, store, field, default, min, max, absent, choices, help
    {"HOST", SettingRow::Registry, &S::host, ""},
    {"PORT", SettingRow::Registry, &S::port, "21", 1, 65535},
    {"UID", SettingRow::Registry, &S::uid, ""},
    {"CODE", SettingRow::Registry, &S::code, ""},
    {"VERSION", SettingRow::Registry, &S::version, "1.20"},
    {"INSTALL_DIR", SettingRow::Registry, &S::installDir, ""},
    {"SECURITY", SettingRow::Registry, &S::security, "0", 0, 1},
    {"TLS_FINGERPRINT", SettingRow::Registry, &S::tlsFingerprint, ""},

    {"BACKUP_FOLDER", SettingRow::ConfigFile, &S::backupFolder, "", 1, 0, SettingRow::AbsentIsZero, nullptr, "folder on the server below which backups go"},
    {"RESTORE_FOLDER", SettingRow::ConfigFile, &S::restoreFolder, "", 1, 0, SettingRow::AbsentIsZero, nullptr, "local folder restores go below"},
    {"BACKUP_ONLY_NEW_CHANGED", SettingRow::ConfigFile, &S::backupOnlyNewChanged, "1", 0, 1, SettingRow::AbsentIsZero, nullptr, "incremental: send only new and changed files"},
    {"BACKUP_ADD_TIMESTAMP", SettingRow::ConfigFile, &S::backupAddTimestamp, "1", 0, 1, SettingRow::AbsentIsZero, nullptr, "a dated folder per backup day"},
    {"BACKUP_COMPRESS", SettingRow::ConfigFile, &S::backupCompress, "0", 0, 1, SettingRow::AbsentIsZero, nullptr, "pack the backup into one zip archive"},
    {"RESTORE_ORIGINAL", SettingRow::ConfigFile, &S::restoreOriginal, "0", 0, 1, SettingRow::AbsentIsZero, nullptr, "restore to the places the files came from"},
    {"START_DATE_TIME", SettingRow::ConfigFile, &S::startDateTime, "0", 0, TimeMax, SettingRow::AbsentIsZero, nullptr, "schedule start"},
    {"BACKUP_FREQUENCY", SettingRow::ConfigFile, &S::backupFrequency, "", 1, 0, SettingRow::AbsentIsZero, "Daily|Weekend|Monthly|", "Daily, Weekend, Monthly, or empty for no schedule"},
    {"LAST_BACKUP", SettingRow::ConfigFile, &S::lastBackup, "0", 0, TimeMax, SettingRow::AbsentIsZero, nullptr, "end of the last complete backup"},
    {"LAST_RESTORE", SettingRow::ConfigFile, &S::lastRestore, "0", 0, TimeMax, SettingRow::AbsentIsZero, nullptr, "end of the last complete restore"},
    {"BACKUP_ENCRYPT", SettingRow::ConfigFile, &S::backupEncrypt, "0", 0, 1, SettingRow::AbsentIsZero, nullptr, "encrypt every file"},
    {"THREADS_NO", SettingRow::ConfigFile, &S::threadsNo, "5", 1, 100, SettingRow::AbsentIsZero, nullptr, "most workers per run"},
    {"TOTAL_BACKUP_FILES", SettingRow::ConfigFile, &S::totalBackupFiles, "0", 0, INT_MAX, SettingRow::AbsentIsZero, nullptr, "files in the backup set, as last counted"},
    {"BLOCK_PAUSE_MS", SettingRow::ConfigFile, &S::blockPauseMs, "100", 0, INT_MAX, SettingRow::AbsentIsDefault, nullptr, "pause in ms before each 4096-byte block"},
    {"TIMEOUT_SECONDS", SettingRow::ConfigFile, &S::timeoutSeconds, "60", 5, 600, SettingRow::AbsentIsDefault, nullptr, "seconds a server may keep any FTP session waiting"},
    {"UPDATE_SERVER", SettingRow::ConfigFile, &S::updateServer, "", 1, 0, SettingRow::AbsentIsDefault, nullptr, "update server: host[:port], https://host[:port] for TLS, empty for none"},
    {"PUBLISHER_KEY_FILE", SettingRow::ConfigFile, &S::publisherKeyFile, "", 1, 0, SettingRow::AbsentIsDefault, nullptr, "public key that signs updates; empty for the installation's"},
    {"HELP_ADDRESS", SettingRow::ConfigFile, &S::helpAddress, "", 1, 0, SettingRow::AbsentIsDefault, nullptr, "the page Program Help opens (empty: the README shipped with the program)"},
    {"WEBSITE_ADDRESS", SettingRow::ConfigFile, &S::websiteAddress, "", 1, 0, SettingRow::AbsentIsDefault, nullptr, "the page Visit Website opens (empty: the README shipped with the program)"},
};
// clang-format on

bool HasRange(const SettingRow &row)
{
    // A row has a range only when min <= max, so text rows written as 1, 0 have none, and Set
    // skips the range test for them.
    return row.min <= row.max;
}

} // namespace

std::span<const SettingRow> SettingsTable::Rows()
{
    // The span covers the static array, so it stays valid for the program's lifetime.
    return rows;
}

const SettingRow *SettingsTable::Find(const QString &name)
{
    // Matching is exact and case-sensitive, unlike RegistryStore::Find.
    for (const SettingRow &row : rows)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

QStringList SettingsTable::Names(SettingRow::Store store)
{
    QStringList names;
    // Names come back in table order.
    for (const SettingRow &row : rows)
        if (row.store == store)
            names.append(row.Name());
    return names;
}

std::int64_t SettingsTable::Decimal(const QString &text, std::int64_t low, std::int64_t high)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Leading spaces and tabs are skipped, then one optional sign.
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int64_t value = 0;
    bool clamped = false;
    // Digits are read up to the first other character, and the rest is ignored, so "42abc" gives
    // 42. Text with no digits gives 0, which is then clamped to [low, high].
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Overflow is detected before multiplying. Once value * 10 + digit would pass the int64
        // maximum, digit handling stops and the result is low for a negative sign or high
        // otherwise. For example, "99999999999999999999" returns high.
        if (!clamped && value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            clamped = true;
        if (!clamped)
            value = value * 10 + digit;
    }
    if (clamped)
        return negative ? low : high;
    if (negative)
        value = -value;
    // The result is clamped into [low, high]. For example, Decimal("-5", 0, 1) returns 0.
    return value < low ? low : value > high ? high : value;
}

QString SettingsTable::Get(const StoredSettings &s, const SettingRow &row)
{
    // QString members are returned as they are. Integer members go through QString::number.
    return std::visit(
        [&](auto member) -> QString {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, QString>)
                return s.*member;
            else
                return QString::number(s.*member);
        },
        row.field);
}

void SettingsTable::Load(StoredSettings &s, const SettingRow &row, const QString &text)
{
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, QString>)
                s.*member = text;
            else if constexpr (std::is_same_v<T, std::int64_t>)
                s.*member = Decimal(text, std::numeric_limits<std::int64_t>::min() + 1,
                                    std::numeric_limits<std::int64_t>::max());
            else
                s.*member = static_cast<T>(Decimal(text, std::numeric_limits<T>::min(),
                                                   std::numeric_limits<T>::max()));
        },
        row.field);
}

bool SettingsTable::Set(StoredSettings &s, const SettingRow &row, const QString &text,
                        QString &error)
{
    const QString name = row.Name();
    if (row.IsText()) {
        // One line of "NAME=value": a line break would start a record of its
        // own, and a second "=" makes the reader drop the line.
        if (text.contains(u'\n') || text.contains(u'\r')) {
            error = name + u" cannot hold a line break"_s;
            return false;
        }
        // '=' is refused only for ConfigFile rows. Registry values may hold it.
        if (row.store == SettingRow::ConfigFile && text.contains(u'=')) {
            error = name + u" cannot hold \"=\": the settings file could not read it back"_s;
            return false;
        }
        if (row.choices) {
            // Choices split on '|', and a trailing '|' adds an empty entry that allows empty text.
            // "Daily|Weekend|Monthly|" gives four entries, and the message reads "one of Daily,
            // Weekend, Monthly, or empty".
            const QStringList allowed = QString::fromLatin1(row.choices).split(u'|');
            // Matching against the choices is exact and case-sensitive.
            if (!allowed.contains(text)) {
                QStringList named = allowed;
                named.removeAll(QString());
                error = name + u" is one of "_s + named.join(u", "_s)
                        + (named.size() < allowed.size() ? u", or empty"_s : QString());
                return false;
            }
        }
        Load(s, row, text);
        return true;
    }
    // Numeric text must be 1 to 18 plain digits. That rules out signs and keeps toLongLong below
    // the int64 maximum of 19 digits.
    bool digits = !text.isEmpty() && text.size() <= 18;
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    const std::int64_t value = digits ? text.toLongLong() : -1;
    // The message depends on the row. 0..1 rows get the off/on wording, rows up to the int64
    // maximum get "from min up", and others name both ends. For example, THREADS_NO "0" gives
    // "from 1 to 100".
    if (!digits || (HasRange(row) && (value < row.min || value > row.max))) {
        if (row.min == 0 && row.max == 1)
            error = name + u" is 0 (off) or 1 (on)"_s;
        else if (HasRange(row) && row.max == std::numeric_limits<std::int64_t>::max())
            error = name + u" is a whole number from "_s + QString::number(row.min) + u" up"_s;
        else
            error = name + u" is a whole number from "_s + QString::number(row.min) + u" to "_s
                    + QString::number(row.max);
        return false;
    }
    // The text already passed the digit and range checks, and Load reads it again through Decimal.
    Load(s, row, text);
    return true;
}

void SettingsTable::SetDefaults(StoredSettings &s, SettingRow::Store store)
{
    // Defaults go through Load without Set's checks, so number defaults are read the same way as
    // stored text.
    for (const SettingRow &row : rows)
        if (row.store == store)
            Load(s, row, QString::fromLatin1(row.defaultText));
}
