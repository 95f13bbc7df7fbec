#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// What every request of the update makes sure of: the system's proxy
// configuration, the agent, a time-out, TLS with the system's certificates
// and a checked host name (Qt's defaults, never relaxed here), and at most
// five redirects, each to http or https and never from https down to http.
class UpdateNetwork
{
public:
    static constexpr int MaxRedirects = 5;

    // Turns on the system's proxy configuration for the process (once).
    static void UseSystemProxy();
    static QNetworkRequest Request(const QUrl &url, const QByteArray &agent, int timeoutMs);
    // Whether a request may follow a redirect from one URL to the next.
    static bool RedirectAllowed(const QUrl &from, const QUrl &to);
    // Approves or refuses each redirect of reply; onRedirect (may be empty)
    // hears of every redirect followed, refused is set for one refused.
    static void WatchRedirects(QNetworkReply *reply, bool *refused,
                               std::function<void(const QUrl &)> onRedirect = {});
    // Whether an https request can be made at all here (a TLS backend).
    static bool TlsAvailable();
};
