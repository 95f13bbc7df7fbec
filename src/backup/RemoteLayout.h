#pragma once

#include <QString>

#include <cstdint>

// Where backed-up files land on the server. Local paths here have no drive
// letter, so every file goes below the drive folder "Drive_Root", followed by
// its local folders:
//   /home/ann/Docs/a.txt -> [BACKUP_FOLDER/][MMDDYYYY/]Drive_Root/home/ann/Docs/a.txt
// Remote folders are relative to the server's root, "/" between components,
// and end in "/".
//
// The compressed archive goes to BACKUP_FOLDER (or "/") under
//   backupMMDDYYYY.zip (BACKUP_ADD_TIMESTAMP on) or backup.zip (off)
// for the first archive sent in a run, and
//   backupMMDDYYYY-N.zip or backup-N.zip, N = 2, 3, ...
// for the archives of later passes of the same run (files an earlier pass
// could not add), so that a later pass never replaces an earlier pass's
// archive on the server. N counts archives of the run that were sent; a pass
// whose send failed keeps its name for the retry, which may then resume (see
// ArchiveFingerprint).
class RemoteLayout
{
public:
    // The local date of a time (seconds since 1970) as eight digits MMDDYYYY.
    static QString DateStamp(std::int64_t time);

    // The remote folder of a batch whose local folder is localFolder (ending
    // in "/"). dateStamp is used when addTimestamp is not 0.
    static QString RemoteFolder(const QString &localFolder, const QString &backupFolder,
                                int addTimestamp, const QString &dateStamp);

    // The archive's file name; sequence 1 is the run's first archive.
    static QString ArchiveName(int addTimestamp, const QString &dateStamp, int sequence = 1);
    // The folder on the server that receives the archive: BACKUP_FOLDER, or
    // "/" when that is empty.
    static QString ArchiveFolder(const QString &backupFolder);
    // The local archive: userFolder + "/" + name.
    static QString ArchivePath(const QString &userFolder, const QString &name);
    // The archive entry name of a local file: its full path without the
    // leading "/".
    static QString EntryName(const QString &path);
};
