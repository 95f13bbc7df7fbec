#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QNetworkReply>

class QNetworkAccessManager;

// One small GET whose body is kept in memory: the version text, a
// signature. The body is bounded: a reply that grows past maxBytes is cut
// off and marked tooLarge. Finished() is emitted once, from the event loop.
class HttpFetch : public QObject
{
    Q_OBJECT
public:
    explicit HttpFetch(QObject *parent = nullptr);
    ~HttpFetch() override;

    void Start(const QUrl &url, const QByteArray &agent, qint64 maxBytes, int timeoutMs);
    void Abort();
    bool Running() const { return reply_ != nullptr; }

    // The outcome, valid after Finished().
    bool answered = false; // a response came (any status)
    int status = 0;        // its HTTP status, 0 without one
    bool complete = false; // a status 200 body read to its end, within the bound
    bool tooLarge = false;
    QByteArray body;
    QString error; // for diagnostics; never shown to the user as it is

signals:
    void Finished();

private:
    void Issue(const QUrl &url);
    void OnReadyRead();
    void OnFinished();

    QNetworkAccessManager *manager_;
    QPointer<QNetworkReply> reply_;
    QByteArray agent_;
    int timeoutMs_ = 0;
    qint64 maxBytes_ = 0;
    int redirects_ = 0;
};
