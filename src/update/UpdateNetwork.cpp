/*
 * Builds every request of the update with the same fixed settings and decides, one finished reply
 * at a time, whether a redirect is followed. Request switches on the system proxy before making
 * each request. The caller checks each finished reply with NextHop, which reads the status and the
 * Location header and, through RedirectAllowed, gives either the next URL or an error code for the
 * caller to report. The caller counts the redirects it has followed and passes that count back on
 * each call.
 */
#include "update/UpdateNetwork.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslSocket>

using namespace Qt::Literals::StringLiterals;

void UpdateNetwork::UseSystemProxy()
{
    // A function-local static runs its initializer exactly once, even when calls come from several
    // threads, so the process-wide setting is made only once.
    static const bool done = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)done;
}

QNetworkRequest UpdateNetwork::Request(const QUrl &url, const QByteArray &agent, int timeoutMs)
{
    UseSystemProxy();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, agent);
    request.setRawHeader("Accept", "*/*");
    // With the manual policy, Qt hands back the 3xx reply itself and NextHop decides what happens
    // next.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The cache is neither read nor written, so a version reply or a download always comes fresh
    // from the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A new connection for every request: a server that ended one exchange
    // badly gets no say in the next.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt aborts the transfer when no data arrives for this many milliseconds.
    request.setTransferTimeout(timeoutMs);
    return request;
}

bool UpdateNetwork::RedirectAllowed(const QUrl &from, const QUrl &to)
{
    // Only http and https targets pass; any other scheme, such as file or ftp, is refused.
    const QString scheme = to.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return false;
    // An https request may be redirected only to https, while an http request may go to either
    // scheme.
    if (from.scheme().toLower() == u"https"_s && scheme != u"https"_s)
        return false;
    // The target must also be a valid URL with a host.
    return to.isValid() && !to.host().isEmpty();
}

UpdateNetwork::Hop UpdateNetwork::NextHop(QNetworkReply *reply, int redirects, QUrl &next,
                                          int &error)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only these five codes count as redirects; any other status, including 300 and 304, goes back
    // to the caller as an ordinary reply.
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return Hop::None;
    const QByteArray location = reply->rawHeader("Location");
    // A redirect status without a Location header is treated as a final reply, not as an error.
    if (location.isEmpty())
        return Hop::None;
    // With MaxRedirects at 5, replies seen after 0 to 4 followed redirects may be followed; the
    // next redirect reply, seen with redirects 5, is refused.
    if (redirects >= MaxRedirects) {
        error = QNetworkReply::TooManyRedirectsError;
        return Hop::Refuse;
    }
    next = reply->url().resolved(QUrl::fromEncoded(location.trimmed(), QUrl::StrictMode));
    if (!RedirectAllowed(reply->url(), next)) {
        error = QNetworkReply::InsecureRedirectError;
        return Hop::Refuse;
    }
    return Hop::Follow;
}

bool UpdateNetwork::TlsAvailable()
{
    return QSslSocket::supportsSsl();
}
