#pragma once

#include <QString>
#include <QStringList>

// Where the files of one remote folder are restored. Remote folders and names
// come from the server, so every component is checked before it reaches a
// local path, and they only ever name places below the target's base:
//   original location   \Backup\0312YYYY\Drive_Root\home\ann\  ->  /home/ann/
//   below a folder      \Backup\Drive_C\Users\me\  ->  <folder>/Backup/Drive_C/Users/me/
// A drive-letter folder (a backup made on Windows) has no original place here.
class RestoreTarget
{
public:
    // The folder the restore chose (followed as it is): "/" for the original
    // location, the restore folder, or "." for the current folder.
    QString base;
    // The checked folders below base, from the server.
    QStringList components;
    // base and components joined with "/", ending in "/" (relative when the
    // restore folder is empty).
    QString localFolder;

    // Maps remoteFolder (backslash form, "\Backup\Drive_C\Users\me\") for the
    // settings RESTORE_ORIGINAL and RESTORE_FOLDER. A restore folder that does
    // not start with "/" lies in the user folder. False with error when the
    // folder is refused; nothing must be written for it then.
    static bool Map(const QString &remoteFolder, bool original, const QString &restoreFolder,
                    const QString &userFolder, RestoreTarget &target, QString &error);
    // Opens (creating when create is set) the folder base/components...
    // without following a link planted below base; see SafeLocalPath.
    int OpenFolder(bool create, QString &error) const;
};
