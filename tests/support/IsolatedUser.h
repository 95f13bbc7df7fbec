#pragma once

#include "support/TempFolder.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Points HOME and the XDG base directories of this process at a throwaway
// folder, so that nothing a test does reaches the real user's settings or
// keyring. Without keepSessionBus the session bus is hidden as well
// (DBUS_SESSION_BUS_ADDRESS unset, XDG_RUNTIME_DIR private and empty), so the
// keyring cannot answer. Everything is put back on destruction.
class IsolatedUser
{
public:
    explicit IsolatedUser(bool keepSessionBus = false);
    ~IsolatedUser();
    IsolatedUser(const IsolatedUser &) = delete;
    IsolatedUser &operator=(const IsolatedUser &) = delete;

    const TempFolder &Folder() const { return folder_; }
    QString ConfigHome() const { return folder_.File(QStringLiteral("config")); }
    QString DataHome() const { return folder_.File(QStringLiteral("data")); }
    // $XDG_CONFIG_HOME/Larkvault/registry
    QString StoreFile() const;
    // $XDG_DATA_HOME/Larkvault
    QString UserFolder() const;

private:
    void Set(const char *name, const QByteArray &value);
    void Unset(const char *name);

    TempFolder folder_;
    QList<QPair<QByteArray, QByteArray>> saved_; // name, old value ("\0" marks unset)
};
