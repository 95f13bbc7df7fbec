/*
 * Redirects HOME and the XDG folders into a temporary folder by setting environment variables,
 * recording each old value in saved_ as it goes. The destructor replays saved_ backwards, so the
 * environment ends as it was before construction.
 */
#include "support/IsolatedUser.h"

#include "settings/LocalFile.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// A single NUL byte cannot be a real variable's value, because getenv stops at the first NUL. It
// therefore marks a variable that was unset without clashing with any real value.
const QByteArray UnsetMark("\0", 1);

} // namespace

IsolatedUser::IsolatedUser(bool keepSessionBus)
{
    const QByteArray base = LocalFile::Native(folder_.Path());
    // Mode 0700 keeps the home, config, data and runtime folders private to this user.
    for (const char *sub : {"/home", "/config", "/data", "/run"})
        ::mkdir(QByteArray(base + sub).constData(), 0700);
    Set("HOME", base + "/home");
    Set("XDG_CONFIG_HOME", base + "/config");
    Set("XDG_DATA_HOME", base + "/data");
    if (!keepSessionBus) {
        Set("XDG_RUNTIME_DIR", base + "/run");
        Unset("DBUS_SESSION_BUS_ADDRESS");
    }
}

IsolatedUser::~IsolatedUser()
{
    // Restores in reverse order, so when a name was saved twice, its oldest value is the one left
    // in place.
    for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
        if (it->second == UnsetMark)
            ::unsetenv(it->first.constData());
        else
            ::setenv(it->first.constData(), it->second.constData(), 1);
    }
}

QString IsolatedUser::StoreFile() const
{
    return ConfigHome() + QStringLiteral("/Larkvault/registry");
}

QString IsolatedUser::UserFolder() const
{
    return DataHome() + QStringLiteral("/Larkvault");
}

void IsolatedUser::Set(const char *name, const QByteArray &value)
{
    const char *old = std::getenv(name);
    saved_.append({QByteArray(name), old ? QByteArray(old) : UnsetMark});
    ::setenv(name, value.constData(), 1);
}

void IsolatedUser::Unset(const char *name)
{
    const char *old = std::getenv(name);
    saved_.append({QByteArray(name), old ? QByteArray(old) : UnsetMark});
    ::unsetenv(name);
}
