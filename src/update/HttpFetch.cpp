/*
 * Runs one bounded GET at a time: Start resets the outcome, OnReadyRead appends into body up to
 * maxBytes_, and OnFinished either reissues to a followed redirect or fills in the outcome and
 * queues Finished. reply_ is nulled before each reply is released, so Running() is false once the
 * outcome is set.
 */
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
        // Disconnected first, so that the finished signal the abort raises never reaches
        // OnFinished during destruction.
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
    agent_ = agent;
    timeoutMs_ = timeoutMs;
    maxBytes_ = maxBytes;
    redirects_ = 0;
    Issue(url);
}

void HttpFetch::Issue(const QUrl &url)
{
    reply_ = manager_->get(UpdateNetwork::Request(url, agent_, timeoutMs_));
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
    // Example: maxBytes_ 1024, 1000 bytes kept and 30 available: only 24 are read, body ends
    // exactly at the bound and the reply is aborted.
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
    // Bytes that came with the finish but were never signalled pass through the same bound.
    if (!tooLarge && reply->bytesAvailable() > 0)
        OnReadyRead();
    QUrl next;
    int hopError = 0;
    const UpdateNetwork::Hop hop = tooLarge ? UpdateNetwork::Hop::None
                                            : UpdateNetwork::NextHop(reply, redirects_, next, hopError);
    if (hop == UpdateNetwork::Hop::Follow) {
        ++redirects_;
        // A followed redirect starts the body afresh, while the redirect count carries on across
        // hops.
        body.clear();
        reply_ = nullptr;
        reply->deleteLater();
        Issue(next);
        return;
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answered = code.isValid() && hop != UpdateNetwork::Hop::Refuse;
    status = code.toInt();
    complete = answered && status == 200 && !tooLarge && reply->error() == QNetworkReply::NoError;
    if (hop == UpdateNetwork::Hop::Refuse)
        error = u"redirect refused: more than five, or not to http or https"_s;
    else if (tooLarge)
        error = u"the reply is larger than "_s + QString::number(maxBytes_) + u" bytes"_s;
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    reply_ = nullptr;
    reply->deleteLater();
    // Queued, so listeners run after this handler has returned and released the reply.
    QMetaObject::invokeMethod(this, &HttpFetch::Finished, Qt::QueuedConnection);
}
