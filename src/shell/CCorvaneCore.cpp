#include "shell/CCorvaneCore.h"

#include "settings/RegistryKey.h"
#include "settings/UserPaths.h"

#include <QStringList>

#include <cstdio>
#include <ctime>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString RegistryKeyName = u"Software\\Larkvault"_s;

// A plain decimal-to-number conversion: leading blanks, a sign, digits up to
// the first other character; nothing numeric gives 0; out-of-range values
// stop at the limits.
std::int64_t Decimal(const QString &text, std::int64_t low, std::int64_t high)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        if (!clamped && value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            clamped = true;
        if (!clamped)
            value = value * 10 + digit;
    }
    if (clamped)
        return negative ? low : high;
    if (negative)
        value = -value;
    return value < low ? low : value > high ? high : value;
}

int Int(const QString &text)
{
    return static_cast<int>(
        Decimal(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t Time(const QString &text)
{
    return Decimal(text, std::numeric_limits<std::int64_t>::min() + 1,
                   std::numeric_limits<std::int64_t>::max());
}

const QStringList &RegistryNames()
{
    static const QStringList names{u"HOST"_s, u"PORT"_s,    u"UID"_s,
                                   u"CODE"_s, u"VERSION"_s, u"INSTALL_DIR"_s};
    return names;
}

// The settings file's names, in the order a new file lists them.
const QStringList &ConfigNames()
{
    static const QStringList names{
        u"BACKUP_FOLDER"_s,        u"RESTORE_FOLDER"_s,   u"BACKUP_ONLY_NEW_CHANGED"_s,
        u"BACKUP_ADD_TIMESTAMP"_s, u"BACKUP_COMPRESS"_s,  u"RESTORE_ORIGINAL"_s,
        u"START_DATE_TIME"_s,      u"BACKUP_FREQUENCY"_s, u"LAST_BACKUP"_s,
        u"LAST_RESTORE"_s,         u"BACKUP_ENCRYPT"_s,   u"THREADS_NO"_s,
        u"TOTAL_BACKUP_FILES"_s,   u"BLOCK_PAUSE_MS"_s};
    return names;
}

constexpr int DefaultBlockPauseMs = 100;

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

    QStringList reg(RegistryNames().size());
    const int regResult = common.ReadRegistryStrings(RegistryKeyName, RegistryNames(), reg);
    if (regResult != 0) {
        s.host = reg[0];
        s.port = static_cast<unsigned>(Decimal(reg[1], 0, std::numeric_limits<unsigned>::max()));
        s.uid = reg[2];
        s.code = reg[3];
        s.version = reg[4];
        s.installDir = reg[5];
    } else {
        s.host.clear();
        s.port = 21;
        s.uid.clear();
        s.code.clear();
        s.installDir.clear();
    }
    s.version = u"1.20"_s;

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
    s.settingsFile = s.userFolder.isEmpty() ? QString() : s.userFolder + u"/config"_s;
    QStringList cfg(ConfigNames().size());
    if (!s.settingsFile.isEmpty()
        && common.ReadConfigValues(ConfigNames(), cfg, s.settingsFile) == 1) {
        // A name the file lacks gives an empty text or 0, not its default.
        s.backupFolder = cfg[0];
        s.restoreFolder = cfg[1];
        s.backupOnlyNewChanged = Int(cfg[2]);
        s.backupAddTimestamp = Int(cfg[3]);
        s.backupCompress = Int(cfg[4]);
        s.restoreOriginal = Int(cfg[5]);
        s.startDateTime = Time(cfg[6]);
        s.backupFrequency = cfg[7];
        s.lastBackup = Time(cfg[8]);
        s.lastRestore = Time(cfg[9]);
        s.backupEncrypt = Int(cfg[10]);
        s.threadsNo = Int(cfg[11]);
        s.totalBackupFiles = Int(cfg[12]);
        // Files of earlier versions never carry it: they keep the pause.
        s.blockPauseMs = cfg[13].isEmpty() ? DefaultBlockPauseMs : Int(cfg[13]);
    } else {
        s.backupFolder.clear();
        s.restoreFolder.clear();
        s.backupOnlyNewChanged = 1;
        s.backupAddTimestamp = 1;
        s.backupCompress = 0;
        s.restoreOriginal = 0;
        s.startDateTime = 0;
        s.backupFrequency.clear();
        s.lastBackup = 0;
        s.lastRestore = 0;
        s.backupEncrypt = 0;
        s.threadsNo = 5;
        s.totalBackupFiles = 0;
        s.blockPauseMs = DefaultBlockPauseMs;
    }
    if (s.threadsNo == 0)
        s.threadsNo = 5;
    common.blockPauseMs = s.blockPauseMs;

    const QString folder = s.userFolder + u'/';
    s.backupSetFile = folder + u"backup.lst"_s;
    s.backupListFile = folder + u"backup_list.lst"_s;
    s.statusListFile = folder + u"status_list.lst"_s;
    s.restoreListFile = folder + u"restore_list.lst"_s;
    s.rstatusListFile = folder + u"rstatus_list.lst"_s;

    s.lastBackupText = s.lastBackup != 0 ? FormatTime(s.lastBackup) : u"NA"_s;
    s.lastRestoreText = s.lastRestore != 0 ? FormatTime(s.lastRestore) : u"NA"_s;
}

void CCorvaneCore::SaveSettings()
{
    const AppSettings &s = settings;

    QStringList names = RegistryNames();
    QStringList values{s.host, QString::number(s.port), s.uid, s.code, s.version, s.installDir};
    if (codeUnreadable_ && s.code == codeAsLoaded_) {
        // Writing would replace the password we could not read with nothing.
        names.removeAt(3);
        values.removeAt(3);
    } else {
        codeUnreadable_ = false;
    }
    common.WriteRegistryStrings(RegistryKeyName, names, values);

    if (s.settingsFile.isEmpty())
        return;
    // Times go out as full 64-bit decimals: the low 32 bits alone would turn
    // every time after 2038-01-19 into a date in 1901.
    const QStringList config{
        s.backupFolder,
        s.restoreFolder,
        QString::number(s.backupOnlyNewChanged),
        QString::number(s.backupAddTimestamp),
        QString::number(s.backupCompress),
        QString::number(s.restoreOriginal),
        QString::number(s.startDateTime),
        s.backupFrequency,
        QString::number(s.lastBackup),
        QString::number(s.lastRestore),
        QString::number(s.backupEncrypt),
        QString::number(s.threadsNo),
        QString::number(s.totalBackupFiles),
        QString::number(s.blockPauseMs),
    };
    common.WriteConfigValues(ConfigNames(), config, s.settingsFile);
}
