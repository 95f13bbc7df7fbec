#include "update/HttpFetch.h"

#include "update/UpdateNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace Qt::Literals::StringLiterals;

HttpFetch::HttpFetch(QObject *parent) : QObject(parent), manager_(new QNetworkAccessManager(this))
{
}

HttpFetch::~HttpFetch()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void HttpFetch::Start(const QUrl &url, const QByteArray &agent, qint64 maxBytes, int timeoutMs)
{
    answered = false;
    status = 0;
    complete = false;
    tooLarge = false;
    body.clear();
    error.clear();
    redirectRefused_ = false;
    maxBytes_ = maxBytes;
    reply_ = manager_->get(UpdateNetwork::Request(url, agent, timeoutMs));
    UpdateNetwork::WatchRedirects(reply_, &redirectRefused_);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpFetch::OnReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &HttpFetch::OnFinished);
}

void HttpFetch::Abort()
{
    if (reply_)
        reply_->abort();
}

void HttpFetch::OnReadyRead()
{
    if (!reply_)
        return;
    const qint64 room = maxBytes_ - body.size();
    if (reply_->bytesAvailable() > room) {
        body += reply_->read(room);
        tooLarge = true;
        reply_->abort();
        return;
    }
    body += reply_->readAll();
}

void HttpFetch::OnFinished()
{
    QNetworkReply *reply = reply_;
    if (!reply)
        return;
    if (!tooLarge && reply->bytesAvailable() > 0)
        OnReadyRead();
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answered = code.isValid();
    status = code.toInt();
    complete = answered && status == 200 && !tooLarge && reply->error() == QNetworkReply::NoError;
    if (redirectRefused_)
        error = u"redirect refused: only http and https, never down from https"_s;
    else if (tooLarge)
        error = u"the reply is larger than "_s + QString::number(maxBytes_) + u" bytes"_s;
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    reply_ = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, &HttpFetch::Finished, Qt::QueuedConnection);
}
