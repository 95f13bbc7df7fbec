#pragma once

#include <QByteArray>
#include <QString>

// The user's keyring (the Secret Service of the desktop session, reached
// through libsecret) as a place for protected registry values.
//
// It is used only when it can answer at once and without asking anybody: a
// session bus must be known (never autolaunched), a keyring must already own
// the service name (never D-Bus activated), its default collection must exist
// and be unlocked (never created or unlocked: both would prompt). Calls time
// out after a few seconds. Otherwise the result is Unavailable and the caller
// keeps the value in its private file.
//
// Items carry the attributes "store" (the store file's real path) and "name"
// (the value name), so separate configurations never share a secret.
class SecretStore
{
public:
    enum Result { Done, NotFound, Unavailable, Failed };

    static Result Store(const QString &storeFile, const QString &name, const QByteArray &secret);
    static Result Lookup(const QString &storeFile, const QString &name, QByteArray &secret);
};
