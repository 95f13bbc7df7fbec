#pragma once

#include "update/DownloadProgress.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QAuthenticator;
class QNetworkAccessManager;

// The transfer of the download dialog: one GET streamed into a local file,
// with the dialog's status texts and progress as signals. It runs on the
// event loop of its thread (the network itself works in the background), so
// the window that shows it never blocks. A transfer that does not complete
// deletes its target file; Ended() is always emitted once, from the loop.
class HttpDownload : public QObject
{
    Q_OBJECT
public:
    enum class End { Completed, Aborted, Failed };

    // No file we accept is larger (the signature check reads it whole).
    static constexpr qint64 DefaultMaxBytes = 256LL * 1024 * 1024;

    explicit HttpDownload(QObject *parent = nullptr);
    ~HttpDownload() override;

    // A URL as the caller wrote it, else with "http://" in front; only http
    // and https with a host are taken.
    static bool ParseUrl(const QString &text, QUrl &url);
    // The name shown for a URL: its object (path and query) after the last "/".
    static QString ShownName(const QUrl &url);

    // Creates or truncates the target for writing, never through a link:
    // 0, or the errno of the failure.
    int OpenTarget(const QString &path);
    // Starts the transfer into the opened target.
    void Start(const QUrl &url, const QByteArray &agent, int timeoutMs);
    // The user's cancel: the transfer stops and its file is deleted.
    void Abort();
    bool Running() const { return started_ && !ended_; }
    qint64 Received() const { return received_; }

    // Milliseconds of a steady clock; tests drive their own.
    std::function<qint64()> clock;
    // The 401/407 prompt: server (or proxy) in, user name and password out;
    // false when the user declines. Nothing it answers is stored.
    std::function<bool(const QString &server, QString &user, QString &password)> askCredentials;
    qint64 maxBytes = DefaultMaxBytes;
    // The message of a failed transfer (one of texts 153 to 157).
    QString errorText;

signals:
    void StatusChanged(const QString &text);
    void CaptionChanged(const QString &text);
    void RangeChanged(int maximum);
    void PositionChanged(int value);
    void RateChanged(const QString &text);
    void TimeLeftChanged(const QString &text);
    void Ended(HttpDownload::End end);

private:
    void Issue(const QUrl &url);
    void OnMetaData();
    void OnReadyRead();
    void OnFinished();
    void OnAuthentication(QAuthenticator *authenticator, const QString &server);
    void Fail(int text, int code);
    void Finish(End end);
    void CloseTarget(bool remove);
    int HttpStatus() const;

    QNetworkAccessManager *manager_;
    QPointer<QNetworkReply> reply_;
    QElapsedTimer elapsed_;
    DownloadProgress progress_;
    QString target_;
    QString shownName_;
    int fd_ = -1;
    qint64 total_ = -1;
    qint64 received_ = 0;
    bool started_ = false;
    bool ended_ = false;
    bool headersDone_ = false;
    bool connected_ = false;
    bool abortRequested_ = false;
    bool declined_ = false;
    QByteArray agent_;
    int timeoutMs_ = 0;
    int redirects_ = 0;
};
