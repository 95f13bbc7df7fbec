#pragma once

#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>

// A publisher key pair made with scripts/sign-release, for signing the
// programs that the update tests serve and install.
class ReleaseKeys
{
public:
    // False when the script or openssl cannot run here.
    bool Make();
    // The public key file (what an installation ships).
    QString PublicKey() const;
    QString PrivateKey() const;
    // The 64-byte signature of content, through the script; empty on failure.
    QByteArray Sign(const QByteArray &content) const;

private:
    TempFolder folder_;
};
