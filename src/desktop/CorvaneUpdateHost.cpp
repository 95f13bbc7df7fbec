/*
 * Forwards each IUpdateHost call to the core: setting values are read from core_.Settings(), while
 * version changes, stops and saving go to the core's own methods. Closing goes to the function
 * given at construction.
 */
#include "desktop/CorvaneUpdateHost.h"

#include "shell/CCorvaneCore.h"

QString CorvaneUpdateHost::Version()
{
    return core_.Settings().version;
}

void CorvaneUpdateHost::SetVersion(const QString &version)
{
    core_.SetVersion(version);
}

QString CorvaneUpdateHost::InstallDir()
{
    return core_.Settings().installDir;
}

QString CorvaneUpdateHost::UserFolder()
{
    return core_.UserFolder();
}

QString CorvaneUpdateHost::UpdateServerSetting()
{
    return core_.Settings().updateServer;
}

QString CorvaneUpdateHost::PublisherKeySetting()
{
    return core_.Settings().publisherKeyFile;
}

int CorvaneUpdateHost::TimeoutSeconds()
{
    return core_.Settings().timeoutSeconds;
}

void CorvaneUpdateHost::StopTimers()
{
    core_.StopTimers();
}

void CorvaneUpdateHost::StopBackup()
{
    core_.StopBackup();
}

void CorvaneUpdateHost::StopRestore()
{
    core_.StopRestore();
}

void CorvaneUpdateHost::SaveSettings()
{
    core_.SaveSettings();
}

void CorvaneUpdateHost::CloseMainWindow()
{
    // An empty close function makes this do nothing, so a host built without a window can still be
    // asked to close.
    if (close_)
        close_();
}
