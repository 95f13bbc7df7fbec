#pragma once

#include "support/FtpChildProcess.h"
#include "support/TempFolder.h"

#include <QString>
#include <QStringList>

// An FTP server for one test suite on 127.0.0.1, on a port found free at run
// time, serving a throwaway root folder with a throwaway account. Start()
// gives false with Error() when the server cannot run here (the test then
// skips or fails with that text); the destructor stops it.
class FtpTestServer
{
public:
    FtpTestServer();
    virtual ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    virtual bool Start() = 0;
    virtual void Stop();

    unsigned Port() const { return port_; }
    // The folder the account sees as "/".
    const TempFolder &Root() const { return root_; }
    const QString &User() const { return user_; }
    const QString &Password() const { return password_; }
    const QString &Error() const { return error_; }

    // A port nobody listens on right now (bound and released).
    static unsigned FreePort();
    // Random lower-case hex, for throwaway names and passwords.
    static QString RandomHex(int bytes);

protected:
    // Starts a server script of tests/servers with Debian's python and waits
    // for its "READY <port>" line.
    bool StartPython(const QString &script, const QStringList &extraArgs);

    TempFolder root_;
    FtpChildProcess process_;
    unsigned port_ = 0;
    QString user_;
    QString password_;
    QString error_;
};
