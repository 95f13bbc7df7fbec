#pragma once

#include "support/FtpChildProcess.h"
#include "support/TempFolder.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The scripted HTTP server of the update tests (tests/servers/
// http_update_server.py) on 127.0.0.1, on a port of the system's choosing.
// Its answers are the routes set last; every request is logged.
class HttpUpdateServer
{
public:
    struct Request {
        QString target;
        QString agent;
        bool authorized = false;
    };

    // With a certificate and its key (PEM files) it speaks TLS only.
    bool Start(const QString &tlsCert = QString(), const QString &tlsKey = QString());
    unsigned Port() const { return port_; }
    // "127.0.0.1:<port>"
    QString HostAndPort() const;
    const QString &Error() const { return error_; }
    const TempFolder &Root() const { return root_; }

    // Replaces the routes (see the script for their fields).
    void SetRoutes(const QJsonObject &routes);
    // Every request since the last ClearRequests().
    QList<Request> Requests() const;
    QStringList Targets() const;
    void ClearRequests();

private:
    TempFolder root_;
    FtpChildProcess process_;
    unsigned port_ = 0;
    QString error_;
};
