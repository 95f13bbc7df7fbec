#pragma once

#include "settings/AppSettings.h"
#include "settings/CCommonFunctions.h"

#include <QString>

#include <cstdint>

// The program without its windows: the settings record and the operations on
// it that every front end (the desktop window, the command line) shares. The
// front end owns one for the whole run.
class CCorvaneCore
{
public:
    CCorvaneCore() = default;
    virtual ~CCorvaneCore() = default;
    CCorvaneCore(const CCorvaneCore &) = delete;
    CCorvaneCore &operator=(const CCorvaneCore &) = delete;

    // Fills the settings from the registry key and the settings file of the
    // user folder (settings.userFolder, or UserPaths::UserFolder() when it is
    // empty) and forms the list-file paths. Unreadable stores give defaults.
    void LoadSettings();
    // Writes the registry values and the settings file; failures are silent.
    void SaveSettings();

    // "%B %d, %Y %I:%M %p" in local time, English names whatever the locale.
    static QString FormatTime(std::int64_t seconds);

    AppSettings settings;
    CCommonFunctions common;

private:
    // CODE is in a keyring that did not answer at load: until the user gives
    // a new password, saving leaves the stored one alone.
    bool codeUnreadable_ = false;
    QString codeAsLoaded_;
};
