#pragma once

#include "update/IUpdateHost.h"

#include <functional>

class CCorvaneCore;

// The update command's view of the desktop program: the core's settings and
// public operations, and the main window's close.
class CorvaneUpdateHost : public IUpdateHost
{
public:
    CorvaneUpdateHost(CCorvaneCore &core, std::function<void()> closeMainWindow)
        : core_(core), close_(std::move(closeMainWindow))
    {
    }
    QString Version() override;
    void SetVersion(const QString &version) override;
    QString InstallDir() override;
    QString UserFolder() override;
    QString UpdateServerSetting() override;
    QString PublisherKeySetting() override;
    int TimeoutSeconds() override;
    void StopTimers() override;
    void StopBackup() override;
    void StopRestore() override;
    void SaveSettings() override;
    void CloseMainWindow() override;

private:
    CCorvaneCore &core_;
    std::function<void()> close_;
};
