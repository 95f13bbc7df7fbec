/*
 * Downloads one HTTP or HTTPS URL into a local file and reports progress through signals. Start
 * issues the GET. OnMetaData judges the final status and the length, and OnReadyRead writes each
 * block of at most 1024 bytes to the descriptor that OpenTarget opened, feeding DownloadProgress
 * as it goes. OnFinished either follows a redirect with a new reply or decides the outcome. Every
 * ending goes through Fail or Finish, which set ended_, close the file (removing it unless the
 * download completed) and emit Ended queued. OpenTarget has to run before the body arrives,
 * because each block goes to fd_.
 */
#include "update/HttpDownload.h"

#include "settings/LocalFile.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateTexts.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The progress is worked out after every block, as the dialog shows it.
constexpr qint64 BlockSize = 1024;

} // namespace

HttpDownload::HttpDownload(QObject *parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this))
{
    elapsed_.start();
    // By default the clock gives milliseconds since construction. Every time that DownloadProgress
    // sees comes from it, so replacing it sets those times.
    clock = [this] { return elapsed_.elapsed(); };
    connect(manager_, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply *, QAuthenticator *authenticator) {
                // A server prompt names the host of the current reply, or an empty host when no
                // reply is running.
                OnAuthentication(authenticator, reply_ ? reply_->url().host() : QString());
            });
    connect(manager_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                OnAuthentication(authenticator, proxy.hostName());
            });
}

HttpDownload::~HttpDownload()
{
    if (reply_) {
        // Disconnecting first keeps the finished signal that the abort causes from reaching
        // OnFinished on an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    // A transfer that never ended leaves no part of a file behind.
    if (fd_ >= 0)
        CloseTarget(true);
}

bool HttpDownload::ParseUrl(const QString &text, QUrl &url)
{
    const QString trimmed = text.trimmed();
    auto usable = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !u.host().isEmpty();
    };
    QUrl first(trimmed, QUrl::StrictMode);
    if (usable(first)) {
        url = first;
        return true;
    }
    // A bare "example.org/a.zip" has no scheme and no host in the first parse, and gets the host
    // example.org in the second.
    QUrl second(u"http://"_s + trimmed, QUrl::StrictMode);
    if (usable(second)) {
        url = second;
        return true;
    }
    return false;
}

QString HttpDownload::ShownName(const QUrl &url)
{
    QString object = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        object += u'?' + url.query(QUrl::FullyEncoded);
    const qsizetype slash = object.lastIndexOf(u'/');
    // The shown name is what follows the last slash: "/dl/setup.exe?v=2" gives "setup.exe?v=2".
    return slash >= 0 ? object.mid(slash + 1) : object;
}

int HttpDownload::OpenTarget(const QString &path)
{
    // The earlier target is closed but kept.
    if (fd_ >= 0)
        CloseTarget(false);
    // O_TRUNC empties an existing file, and O_NOFOLLOW refuses a symbolic link at the path. The
    // result is 0 on success, else the errno value.
    fd_ = ::open(LocalFile::Native(path).constData(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return errno;
    target_ = path;
    return 0;
}

void HttpDownload::Start(const QUrl &url, const QByteArray &agent, int timeoutMs)
{
    started_ = true;
    agent_ = agent;
    timeoutMs_ = timeoutMs;
    shownName_ = ShownName(url);
    emit StatusChanged(UpdateTexts::Format(147, url.host()));
    Issue(url);
}

void HttpDownload::Issue(const QUrl &url)
{
    // Every reply, a redirect hop included, has its status judged afresh.
    headersDone_ = false;
    reply_ = manager_->get(UpdateNetwork::Request(url, agent_, timeoutMs_));
    const QString host = url.host();
    connect(reply_, &QNetworkReply::socketStartedConnecting, this,
            [this, host] { emit StatusChanged(UpdateTexts::Format(149, host)); });
    connect(reply_, &QNetworkReply::requestSent, this, [this, host] {
        // connected_ is never cleared, so this status appears once per download, even across
        // redirects.
        if (!connected_) {
            connected_ = true;
            emit StatusChanged(UpdateTexts::Format(146, host));
        }
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpDownload::OnMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpDownload::OnReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &HttpDownload::OnFinished);
}

void HttpDownload::Abort()
{
    if (!Running() || abortRequested_)
        return;
    // A second call does nothing. The abort ends the reply, and OnFinished reports it as Aborted.
    abortRequested_ = true;
    if (reply_)
        reply_->abort();
}

int HttpDownload::HttpStatus() const
{
    if (!reply_)
        return 0;
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void HttpDownload::OnAuthentication(QAuthenticator *authenticator, const QString &server)
{
    QString user;
    QString password;
    if (abortRequested_ || !askCredentials || !askCredentials(server, user, password)) {
        // A refusal leaves the authenticator empty. Because declined_ is set, OnFinished then
        // reports Aborted, not a failure.
        declined_ = true;
        return;
    }
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

void HttpDownload::OnMetaData()
{
    if (ended_ || headersDone_ || !reply_)
        return;
    const int status = HttpStatus();
    // Interim answers, redirects and the exchanges of a credentials prompt
    // come first.
    if (status < 200 || (status >= 300 && status < 400) || status == 401 || status == 407)
        return;
    // Any other final status, such as 404 or 500, ends the download.
    if (status != 200) {
        Fail(156, 0);
        return;
    }
    headersDone_ = true;
    emit StatusChanged(UpdateTexts::Text(151));
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 total = length.toLongLong(&ok);
    // A missing or unreadable length gives -1: no bar range is set, and no percentage is shown.
    total_ = ok && length.isValid() && total >= 0 ? total : -1;
    if (total_ > maxBytes) {
        Fail(157, EFBIG);
        return;
    }
    progress_.Begin(total_, clock(), shownName_);
    if (total_ >= 0)
        emit RangeChanged(progress_.RangeMax());
    emit StatusChanged(UpdateTexts::Text(159));
}

void HttpDownload::OnReadyRead()
{
    // Data can come before metaDataChanged is handled, so the headers are judged before any byte
    // is written.
    if (!headersDone_)
        OnMetaData();
    if (ended_ || !headersDone_ || !reply_)
        return;
    // Fail sets ended_, and an abort request stops the writing at once, even with data still
    // buffered.
    while (!ended_ && !abortRequested_ && reply_ && reply_->bytesAvailable() > 0) {
        const QByteArray block = reply_->read(BlockSize);
        if (block.isEmpty())
            break;
        // The limit is checked before the write, so the file never grows past maxBytes.
        if (received_ + block.size() > maxBytes) {
            Fail(157, EFBIG);
            return;
        }
        int error = 0;
        if (!LocalFile::WriteAll(fd_, block.constData(), block.size(), error)) {
            Fail(157, error);
            return;
        }
        received_ += block.size();
        const DownloadProgress::Step step = progress_.OnBlock(received_, clock());
        if (step.caption)
            emit CaptionChanged(*step.caption);
        if (step.position)
            emit PositionChanged(*step.position);
        if (step.rate)
            emit RateChanged(*step.rate);
        if (step.timeLeft)
            emit TimeLeftChanged(*step.timeLeft);
    }
}

void HttpDownload::OnFinished()
{
    if (ended_ || !reply_)
        return;
    if (!abortRequested_ && reply_->bytesAvailable() > 0)
        OnReadyRead();
    if (ended_)
        return;
    const QNetworkReply::NetworkError error = reply_->error();
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QUrl next;
    int hopError = 0;
    // After an abort or a declined prompt, no redirect is followed.
    const UpdateNetwork::Hop hop = abortRequested_ || declined_
                                       ? UpdateNetwork::Hop::None
                                       : UpdateNetwork::NextHop(reply_, redirects_, next, hopError);
    if (hop == UpdateNetwork::Hop::Follow) {
        ++redirects_;
        emit StatusChanged(UpdateTexts::Format(150, next.toDisplayString(QUrl::RemoveUserInfo)));
        QNetworkReply *old = reply_;
        // The old reply is detached before the next one is issued, so its later signals reach no
        // handler.
        reply_ = nullptr;
        old->disconnect(this);
        old->deleteLater();
        Issue(next);
        return;
    }
    if (abortRequested_ || declined_) {
        Finish(End::Aborted);
    } else if (hop == UpdateNetwork::Hop::Refuse) {
        Fail(154, hopError);
    } else if (status.toInt() >= 300 && status.toInt() < 400) {
        // A redirect that was not followed: too many, or to a refused scheme.
        Fail(154, error);
    } else if (!status.isValid()) {
        // No HTTP status means no HTTP answer came back at all.
        if (error == QNetworkReply::ProtocolFailure || error == QNetworkReply::NoError)
            Fail(155, 0);
        else
            Fail(154, error);
    } else if (status.toInt() != 200) {
        Fail(156, 0);
    } else if (error != QNetworkReply::NoError) {
        Fail(157, error);
    } else if (total_ >= 0 && received_ != total_) {
        // The connection ended before the announced length: not the file.
        Fail(157, QNetworkReply::RemoteHostClosedError);
    } else if (::fsync(fd_) != 0) {
        Fail(157, errno);
    } else {
        Finish(End::Completed);
    }
}

void HttpDownload::Fail(int text, int code)
{
    if (ended_)
        return;
    // The code is given to the text as a number, for example the value of EFBIG when the file is
    // too large.
    errorText = UpdateTexts::Format(text, QString::number(code));
    Finish(End::Failed);
}

void HttpDownload::Finish(End end)
{
    ended_ = true;
    // Only a completed download keeps its file.
    CloseTarget(end != End::Completed);
    if (reply_) {
        QNetworkReply *reply = reply_;
        reply_ = nullptr;
        // Deleting a running reply stops it; aborting it here could run
        // inside the reply's own signal.
        reply->disconnect(this);
        reply->deleteLater();
    }
    // Queued, Ended reaches its receivers only after the handler that called Finish has returned.
    QMetaObject::invokeMethod(this, [this, end] { emit Ended(end); }, Qt::QueuedConnection);
}

void HttpDownload::CloseTarget(bool remove)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A file is removed only when OpenTarget opened a path.
    if (remove && !target_.isEmpty())
        LocalFile::Remove(target_);
}
