#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Where backed-up files land on the server. Local paths here have no drive
// letter, so every file goes below the drive folder "Drive_Root", followed by
// its local folders:
//   /home/ann/Docs/a.txt -> [BACKUP_FOLDER/][MMDDYYYY/]Drive_Root/home/ann/Docs/a.txt
// Remote folders are relative to the server's root, "/" between components,
// and end in "/".
//
// The compressed archive goes to BACKUP_FOLDER (or "/") under its base name
//   backupMMDDYYYY.zip (BACKUP_ADD_TIMESTAMP on) or backup.zip (off)
// or one of its numbered names
//   backupMMDDYYYY-N.zip or backup-N.zip, N = 2, 3, ...
// The first archive of a run that is not incremental takes the base name and
// replaces what is there. Every other archive (a later pass of a run, also
// one carried on by another process, and every archive of an incremental
// run, which holds only the changed files) takes the first of these names
// the server does not hold, so that no archive ever replaces an earlier one.
// A pass whose send failed keeps its name for the retry, which may then
// resume (see ArchiveFingerprint).
class RemoteLayout
{
public:
    // The local date of a time (seconds since 1970) as eight digits MMDDYYYY.
    static QString DateStamp(std::int64_t time);

    // The remote folder of a batch whose local folder is localFolder (ending
    // in "/"). dateStamp is used when addTimestamp is not 0.
    static QString RemoteFolder(const QString &localFolder, const QString &backupFolder,
                                int addTimestamp, const QString &dateStamp);

    // The archive's file name; sequence 1 is the base name.
    static QString ArchiveName(int addTimestamp, const QString &dateStamp, int sequence = 1);
    // Whether name is base or one of its numbered names.
    static bool IsArchiveOf(const QString &name, const QString &base);
    // The first of base, its -2, -3, ... names that taken does not hold.
    static QString FreeArchiveName(const QString &base, const QStringList &taken);
    // The folder on the server that receives the archive: BACKUP_FOLDER, or
    // "/" when that is empty.
    static QString ArchiveFolder(const QString &backupFolder);
    // The local archive: userFolder + "/" + name.
    static QString ArchivePath(const QString &userFolder, const QString &name);
    // The archive entry name of a local file: its full path without the
    // leading "/".
    static QString EntryName(const QString &path);
};
