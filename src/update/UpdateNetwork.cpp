#include "update/UpdateNetwork.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslSocket>

using namespace Qt::Literals::StringLiterals;

void UpdateNetwork::UseSystemProxy()
{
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A new connection for every request: a server that ended one exchange
    // badly gets no say in the next.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(timeoutMs);
    return request;
}

bool UpdateNetwork::RedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return false;
    if (from.scheme().toLower() == u"https"_s && scheme != u"https"_s)
        return false;
    return to.isValid() && !to.host().isEmpty();
}

void UpdateNetwork::WatchRedirects(QNetworkReply *reply, bool *refused,
                                   std::function<void(const QUrl &)> onRedirect)
{
    auto current = std::make_shared<QUrl>(reply->url());
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, refused, current, onRedirect](const QUrl &next) {
                         const QUrl target = current->resolved(next);
                         if (!RedirectAllowed(*current, target)) {
                             if (refused)
                                 *refused = true;
                             reply->abort();
                             return;
                         }
                         *current = target;
                         if (onRedirect)
                             onRedirect(target);
                         emit reply->redirectAllowed();
                     });
}

bool UpdateNetwork::TlsAvailable()
{
    return QSslSocket::supportsSsl();
}
