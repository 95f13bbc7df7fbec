#pragma once

#include <QString>

struct AppSettings;

// What the update command needs of the program around it: the settings, the
// update's own settings, and the core's public operations to stop the runs,
// save and end. The desktop window gives it its core.
class IUpdateHost
{
public:
    virtual ~IUpdateHost() = default;
    // VERSION, INSTALL_DIR and the user folder; VERSION is set after an update.
    virtual AppSettings &Settings() = 0;
    // UPDATE_SERVER; empty when none is set.
    virtual QString UpdateServerSetting() = 0;
    // PUBLISHER_KEY_FILE; empty for the key of the installation folder.
    virtual QString PublisherKeySetting() = 0;
    // The time-out of network exchanges, in seconds.
    virtual int TimeoutSeconds() = 0;
    // Stops the backup and the restore ticks for the rest of the run.
    virtual void StopTimers() = 0;
    // "TerminateBackup", "TerminateRestore": 0 when done.
    virtual int ExecuteCommand(const QString &command) = 0;
    virtual void SaveSettings() = 0;
    // Ends the program (the main window's close with OK).
    virtual void CloseMainWindow() = 0;
};
