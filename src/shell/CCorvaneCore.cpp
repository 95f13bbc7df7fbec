/*
 * Loads and saves the core's settings through the settings table: registry rows come from the key,
 * and settings-file rows come from the config file in the user folder. Both stores are read and
 * written in table order, so position i of the values belongs to the i-th row of that store.
 * Loading also forms the list-file paths and display texts and copies the timeouts into common.
 * Saving leaves the stored password alone while it could not be read and has not been changed.
 */
#include "shell/CCorvaneCore.h"

#include "settings/RegistryKey.h"
#include "settings/SettingsTable.h"
#include "settings/UserPaths.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString RegistryKeyName = u"Software\\Larkvault"_s;

} // namespace

QString CCorvaneCore::FormatTime(std::int64_t seconds)
{
    static const char *const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local) || local.tm_mon < 0 || local.tm_mon > 11)
        return QString();
    // Example: hour 0 shows as 12 AM, hour 13 as 1 PM.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d, %lld %02d:%02d %s", months[local.tm_mon],
                  local.tm_mday, static_cast<long long>(local.tm_year) + 1900, hour12, local.tm_min,
                  local.tm_hour < 12 ? "AM" : "PM");
    return QString::fromLatin1(text);
}

void CCorvaneCore::LoadSettings()
{
    AppSettings &s = settings;

    const QStringList registryNames = SettingsTable::Names(SettingRow::Registry);
    QStringList reg(registryNames.size());
    // The values come back in the order of registryNames, which is table order, so the loop below
    // walks the same rows with a running index. A result of 0 gives every registry row its
    // default.
    const int regResult = common.ReadRegistryStrings(RegistryKeyName, registryNames, reg);
    if (regResult != 0) {
        // A value the key lacks gives an empty text or 0.
        qsizetype i = 0;
        for (const SettingRow &row : SettingsTable::Rows())
            if (row.store == SettingRow::Registry)
                SettingsTable::Load(s, row, reg[i++]);
    } else {
        SettingsTable::SetDefaults(s, SettingRow::Registry);
    }
    s.version = u"1.20"_s;

    // Only a result of 1 checks whether CODE is present but unreadable. codeAsLoaded_ keeps the
    // loaded value so that SaveSettings can tell whether the user has replaced it since.
    codeUnreadable_ = false;
    if (regResult == 1) {
        RegistryKey key;
        QString ignored;
        codeUnreadable_ = key.Open(RegistryKeyName)
                          && key.ReadText(u"CODE"_s, 255, ignored) == RegistryKey::ReadUnavailable;
    }
    codeAsLoaded_ = s.code;

    if (s.userFolder.isEmpty())
        s.userFolder = UserPaths::UserFolder();
    // No user folder means no settings file: the config rows then take their defaults, and
    // SaveSettings writes no file.
    s.settingsFile = s.userFolder.isEmpty() ? QString() : s.userFolder + u"/config"_s;
    const QStringList configNames = SettingsTable::Names(SettingRow::ConfigFile);
    QStringList cfg(configNames.size());
    if (!s.settingsFile.isEmpty()
        && common.ReadConfigValues(configNames, cfg, s.settingsFile) == 1) {
        // A name the file lacks gives an empty text or 0, not its default;
        // names added later keep their default in files of earlier versions.
        qsizetype i = 0;
        for (const SettingRow &row : SettingsTable::Rows()) {
            if (row.store != SettingRow::ConfigFile)
                continue;
            const QString &value = cfg[i++];
            SettingsTable::Load(s, row,
                                value.isEmpty() && row.absent == SettingRow::AbsentIsDefault
                                    ? QString::fromLatin1(row.defaultText)
                                    : value);
        }
    } else {
        SettingsTable::SetDefaults(s, SettingRow::ConfigFile);
    }
    // A thread count of 0 (an empty value reads as 0) becomes 5.
    if (s.threadsNo == 0)
        s.threadsNo = 5;
    // No wait may be endless or instant, whatever the file says.
    if (const SettingRow *row = SettingsTable::Find(u"TIMEOUT_SECONDS"_s))
        s.timeoutSeconds = static_cast<int>(
            std::clamp<std::int64_t>(s.timeoutSeconds, row->min, row->max));
    // Runs after the clamp, so common gets the clamped timeout.
    ApplyTimeout();

    const QString folder = s.userFolder + u'/';
    s.backupSetFile = folder + u"backup.lst"_s;
    s.backupListFile = folder + u"backup_list.lst"_s;
    s.statusListFile = folder + u"status_list.lst"_s;
    s.restoreListFile = folder + u"restore_list.lst"_s;
    s.rstatusListFile = folder + u"rstatus_list.lst"_s;

    // A time of 0 means never and is shown as "NA".
    s.lastBackupText = s.lastBackup != 0 ? FormatTime(s.lastBackup) : u"NA"_s;
    s.lastRestoreText = s.lastRestore != 0 ? FormatTime(s.lastRestore) : u"NA"_s;
}

void CCorvaneCore::ApplyTimeout()
{
    common.blockPauseMs = settings.blockPauseMs;
    common.timeoutSeconds = settings.timeoutSeconds;
}

void CCorvaneCore::SaveSettings()
{
    const AppSettings &s = settings;

    QStringList names;
    QStringList values;
    for (const SettingRow &row : SettingsTable::Rows()) {
        if (row.store != SettingRow::Registry)
            continue;
        // Writing would replace the password we could not read with nothing.
        if (codeUnreadable_ && s.code == codeAsLoaded_ && row.Name() == u"CODE"_s)
            continue;
        names.append(row.Name());
        values.append(SettingsTable::Get(s, row));
    }
    // A changed password, or a readable one, clears the flag, so later saves write CODE again.
    if (!(codeUnreadable_ && s.code == codeAsLoaded_))
        codeUnreadable_ = false;
    common.WriteRegistryStrings(RegistryKeyName, names, values);

    if (s.settingsFile.isEmpty())
        return;
    // Times go out as full 64-bit decimals: the low 32 bits alone would turn
    // every time after 2038-01-19 into a date in 1901.
    QStringList config;
    // The values are in table order, matching the order Names gives for the file's names.
    for (const SettingRow &row : SettingsTable::Rows())
        if (row.store == SettingRow::ConfigFile)
            config.append(SettingsTable::Get(s, row));
    common.WriteConfigValues(SettingsTable::Names(SettingRow::ConfigFile), config,
                             s.settingsFile);
}
