#pragma once

#include <QString>

// What an installation does for one user, done again safely at any time:
// the private store of the registry key (folder 0700, file 0600) holding
// INSTALL_DIR and empty KEY1 and KEY2, and the user folder with its "data"
// folder. Existing values and files are never overwritten: only what is
// missing is added. Paths come from UserPaths.
class PerUserInstall
{
public:
    // installDir: the folder of the installed programs. False, with error
    // set, when something could not be made.
    static bool Run(const QString &installDir, QString &error);
};
