/*
 * Builds remote folder paths and archive names from plain strings and a local date. DateStamp
 * feeds both RemoteFolder and ArchiveName. IsArchiveOf and FreeArchiveName recognize and pick the
 * numbered names that ArchiveName builds for a sequence above 1.
 */
#include "backup/RemoteLayout.h"

#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace {

// Strips only leading and trailing slashes: "//a/b/" gives "a/b", and "///" gives an empty string.
QString Trimmed(const QString &folder)
{
    qsizetype a = 0, b = folder.size();
    while (a < b && folder[a] == u'/')
        ++a;
    while (b > a && folder[b - 1] == u'/')
        --b;
    return folder.sliced(a, b - a);
}

} // namespace

QString RemoteLayout::DateStamp(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // When localtime_r fails, the stamp is eight zeros.
    if (!::localtime_r(&t, &local))
        return u"00000000"_s;
    char text[16];
    std::strftime(text, sizeof text, "%m%d%Y", &local);
    return QString::fromLatin1(text);
}

QString RemoteLayout::RemoteFolder(const QString &localFolder, const QString &backupFolder,
                                   int addTimestamp, const QString &dateStamp)
{
    QString remote = u"Drive_Root/"_s;
    const QString local = Trimmed(localFolder);
    if (!local.isEmpty())
        remote += local + u'/';
    // For example, local "/home/ann/" with backupFolder "/bk/" and the timestamp on gives "bk/" +
    // dateStamp + "/Drive_Root/home/ann/".
    if (addTimestamp != 0)
        remote = dateStamp + u'/' + remote;
    const QString base = Trimmed(backupFolder);
    if (!base.isEmpty())
        remote = base + u'/' + remote;
    return remote;
}

QString RemoteLayout::ArchiveName(int addTimestamp, const QString &dateStamp, int sequence)
{
    QString name = u"backup"_s;
    if (addTimestamp != 0)
        name += dateStamp;
    // A sequence of 1 or less gives the base name; sequence 3 with the timestamp off gives
    // "backup-3.zip".
    if (sequence > 1)
        name += u'-' + QString::number(sequence);
    return name + u".zip"_s;
}

bool RemoteLayout::IsArchiveOf(const QString &name, const QString &base)
{
    if (name == base)
        return true;
    // For base "backup.zip", the stem is "backup-".
    const QString stem = base.chopped(4) + u'-'; // without ".zip"
    if (!base.endsWith(u".zip"_s) || !name.startsWith(stem) || !name.endsWith(u".zip"_s))
        return false;
    const QString number = name.sliced(stem.size(), name.size() - stem.size() - 4);
    bool ok = false;
    const int n = number.toInt(&ok);
    // The number must read back unchanged, so "backup-02.zip" and "backup-1.zip" do not count as
    // numbered names of "backup.zip".
    return ok && n >= 2 && number == QString::number(n);
}

QString RemoteLayout::FreeArchiveName(const QString &base, const QStringList &taken)
{
    QString name = base;
    const QString stem = base.endsWith(u".zip"_s) ? base.chopped(4) : base;
    // Counts up from 2 until a name is free; with taken holding "backup.zip" and "backup-2.zip",
    // the result is "backup-3.zip".
    for (int n = 2; taken.contains(name); ++n)
        name = stem + u'-' + QString::number(n) + u".zip"_s;
    return name;
}

QString RemoteLayout::ArchiveFolder(const QString &backupFolder)
{
    return backupFolder.isEmpty() ? u"/"_s : backupFolder;
}

QString RemoteLayout::ArchivePath(const QString &userFolder, const QString &name)
{
    if (userFolder.endsWith(u'/'))
        return userFolder + name;
    return userFolder + u'/' + name;
}

QString RemoteLayout::EntryName(const QString &path)
{
    // Every leading slash is stripped, while inner and trailing slashes stay.
    qsizetype a = 0;
    while (a < path.size() && path[a] == u'/')
        ++a;
    return path.mid(a);
}
