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

private:
    bool CreateUser();
    bool WriteConfig(unsigned pasvMin, unsigned pasvMax);

    TempFolder config_;
    bool userCreated_ = false;
};
