#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// What every request of the update makes sure of: the system's proxy
// configuration, the agent, a time-out, TLS with the system's certificates
// and a checked host name (Qt's defaults, never relaxed here), and at most
// five redirects, each to http or https and never from https down to http.
// Redirects are followed by the callers with a new request each (Qt's own
// following loses the reply when the server closes the connection after a
// redirect).
class UpdateNetwork
{
public:
    static constexpr int MaxRedirects = 5;

    // Turns on the system's proxy configuration for the process (once).
    static void UseSystemProxy();
    static QNetworkRequest Request(const QUrl &url, const QByteArray &agent, int timeoutMs);
    // Whether a request may follow a redirect from one URL to the next.
    static bool RedirectAllowed(const QUrl &from, const QUrl &to);
    enum class Hop { None, Follow, Refuse };
    // For a finished reply, after `redirects` redirects followed: None when
    // it is no redirect; Follow with next set; Refuse with
    // error set (too many, or to a refused place).
    static Hop NextHop(QNetworkReply *reply, int redirects, QUrl &next, int &error);
    // Whether an https request can be made at all here (a TLS backend).
    static bool TlsAvailable();
};
