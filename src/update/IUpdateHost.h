#pragma once

#include <QString>

// What the update command needs of the program around it: the settings it
// reads, and the core's public operations to stop the runs, save and end.
// The desktop window gives it its core.
class IUpdateHost
{
public:
    virtual ~IUpdateHost() = default;
    // VERSION; an update sets the version it installed.
    virtual QString Version() = 0;
    virtual void SetVersion(const QString &version) = 0;
    // INSTALL_DIR and the user folder (byte texts).
    virtual QString InstallDir() = 0;
    virtual QString UserFolder() = 0;
    // UPDATE_SERVER; empty when none is set.
    virtual QString UpdateServerSetting() = 0;
    // PUBLISHER_KEY_FILE; empty for the key of the installation folder.
    virtual QString PublisherKeySetting() = 0;
    // The time-out of network exchanges, in seconds.
    virtual int TimeoutSeconds() = 0;
    // Stops the backup and the restore ticks for the rest of the run.
    virtual void StopTimers() = 0;
    // Stop every worker of a backup or restore pass and wait for them.
    virtual void StopBackup() = 0;
    virtual void StopRestore() = 0;
    virtual void SaveSettings() = 0;
    // Ends the program (the main window's close with OK).
    virtual void CloseMainWindow() = 0;
};
