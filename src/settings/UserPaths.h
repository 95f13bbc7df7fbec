#pragma once

#include <QString>

// Where this user's Larkvault files live, from the environment (XDG base
// directories). Every path is a byte text (see ByteText) without a trailing "/".
// An empty result means the place cannot be known (no usable HOME).
class UserPaths
{
public:
    // $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
    static QString ConfigHome();
    // $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
    static QString DataHome();
    // ConfigHome() + "/Larkvault": holds the registry store file.
    static QString ConfigFolder();
    // The store of the registry key "Software\\Larkvault".
    static QString StoreFile();
    // DataHome() + "/Larkvault": the settings file, the list files and "data".
    static QString UserFolder();
    // The user's home folder: $HOME, else the password database.
    static QString Home();
};
