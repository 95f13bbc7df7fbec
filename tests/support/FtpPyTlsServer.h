#pragma once

#include "support/FtpTestServer.h"

// pyftpdlib's TLS handler: AUTH TLS, TLS required for the login and every
// data connection, with the certificate and key given.
class FtpPyTlsServer : public FtpTestServer
{
public:
    FtpPyTlsServer(const QString &certificateFile, const QString &keyFile)
        : certificate_(certificateFile), key_(keyFile)
    { }
    bool Start() override;
    // The command lines heard so far, PASS masked.
    QStringList Transcript() const;

private:
    TempFolder files_;
    QString certificate_;
    QString key_;
};
