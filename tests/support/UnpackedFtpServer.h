#pragma once

#include "support/FtpTestServer.h"

#include <QByteArray>

// A server that scripts/setup unpacks into a folder of its own instead of
// installing it (ProFTPD's and Pure-FTPd's packages conflict with vsftpd's).
// It runs in the foreground on 127.0.0.1 with one virtual user (no system
// account is made), chrooted into Root(), owned by nobody (65534), with a
// passive range below 32768. Needs root, as vsftpd does.
class UnpackedFtpServer : public FtpTestServer
{
public:
    static constexpr unsigned VirtualUid = 65534;
    static constexpr unsigned VirtualGid = 65534;

    // Where scripts/setup unpacks the packages.
    static QByteArray InstallFolder();

protected:
    // Why program of package cannot run here, or empty when it can.
    static QString Unavailable(const char *package, const char *program);
    static QByteArray Program(const char *package, const char *program);

    // Hands Root() to the virtual user and picks the ports.
    bool Prepare();
    // The password as crypt(3) SHA-512, which both servers' user files take.
    QByteArray PasswordHash() const;
    // Waits until the server accepts connections (or has ended).
    bool WaitListening(const QString &what);

    TempFolder config_;
    unsigned pasvMin_ = 0;
    unsigned pasvMax_ = 0;
};
