#pragma once

#include "support/FtpTestServer.h"

// Debian's vsftpd in the foreground, logging in a throwaway system user whose
// home (and chroot) is Root(). Needs root: Start() gives false with a clear
// Error() otherwise. The user is removed again by Stop().
class FtpVsftpdServer : public FtpTestServer
{
public:
    FtpVsftpdServer();
    ~FtpVsftpdServer() override;
    bool Start() override;
    void Stop() override;

    // Why vsftpd cannot run here, or empty when it can.
    static QString Unavailable();
    // Before Start(): FTP over TLS required for the login and every data
    // connection, each data connection resuming the control's TLS session.
    void UseTls(const QString &certificateFile, const QString &keyFile);

private:
    bool CreateUser();
    bool WriteConfig(unsigned pasvMin, unsigned pasvMax);

    TempFolder config_;
    bool userCreated_ = false;
    QString certificate_;
    QString key_;
};
