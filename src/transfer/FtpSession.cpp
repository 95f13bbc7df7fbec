/*
 * Runs one FTP session over two FtpSocket connections: a control connection for commands and
 * replies, and a data connection for each listing or file transfer, with optional TLS from FtpTls
 * on both. Connect resolves the host, connects, reads the greeting, negotiates TLS if asked, logs
 * in and, under TLS, asks for protected data. Every command passes through Exchange, which refuses
 * while a transfer is open, first reads replies still owed by an aborted or broken transfer, then
 * sends one line and reads one reply against a single deadline. A transfer opened by OpenRead,
 * OpenWrite or ListWith is fed by Read or Write and must end with Finish or Abort before the next
 * command. Failures are recorded in failure_ and lastError_ through Fail, and the password is kept
 * out of logs and error texts.
 */
#include "transfer/FtpSession.h"

#include "settings/ByteText.h"
#include "transfer/FtpListParser.h"
#include "transfer/FtpReplyText.h"

#include <QLoggingCategory>

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

using namespace Qt::Literals::StringLiterals;

// Off unless enabled with QT_LOGGING_RULES="larkvault.ftp.debug=true".
Q_LOGGING_CATEGORY(lcFtp, "larkvault.ftp", QtInfoMsg)

namespace {
// A listing longer than this is not a folder we can walk.
constexpr std::size_t MaxListEntries = 1000000;
// Caps the wait for the QUIT reply in Quit; a session time-out shorter than this is kept as it is.
constexpr int QuitTimeoutMs = 1000;

// A CR or LF would end the command line early and let the rest reach the server as another
// command, so callers refuse such commands instead of sending them.
bool HoldsLineBreak(const QByteArray &text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Gives the first word upper-cased: "pass x" gives "PASS", and a command without a blank is its
// own verb.
QByteArray Verb(const QByteArray &command)
{
    const qsizetype blank = command.indexOf(' ');
    return (blank < 0 ? command : command.left(blank)).toUpper();
}

QString ErrnoText(int error)
{
    return ByteText::Text(QByteArray(std::strerror(error)));
}

bool Is1xx(int code)
{
    return code >= 100 && code < 200;
}
bool Is2xx(int code)
{
    return code >= 200 && code < 300;
}
} // namespace

FtpSession::FtpSession(const std::atomic<int> *stopFlag) : stop_(stopFlag)
{ }

FtpSession::~FtpSession()
{
    Close();
}

void FtpSession::SetSecurity(FtpSecurity security, const QString &pinned)
{
    security_ = security;
    pinned_.clear();
    // An unreadable pin leaves pinned_ non-empty but equal to no fingerprint, so StartControlTls
    // reports an untrusted certificate as changed and shows this text as the trusted one.
    if (!pinned.isEmpty() && !FtpTls::NormalizeFingerprint(pinned, pinned_))
        pinned_ = u"(unreadable)"_s; // trusts nothing, and says so
}

// Used only for the debug log; password bytes inside replies are masked separately by
// WithoutSecret.
QByteArray FtpSession::Masked(const QByteArray &command)
{
    if (Verb(command) == "PASS")
        return QByteArrayLiteral("PASS ****");
    return command;
}

// Masks every occurrence of the password bytes in a reply, so a server that echoes the password
// cannot pass it on to LastReply, ServerSays or the debug log.
QByteArray FtpSession::WithoutSecret(QByteArray text) const
{
    if (!secret_.isEmpty())
        text.replace(secret_, QByteArrayLiteral("****"));
    return text;
}

QString FtpSession::LastReply() const
{
    return ByteText::Text(WithoutSecret(lastReply_));
}

QString FtpSession::ServerSays() const
{
    QByteArray text = WithoutSecret(lastReply_);
    // The text goes into one-line error messages, so it is cut to 300 bytes and every control
    // byte, including the "\n" between reply lines, becomes a blank.
    if (text.size() > 300)
        text.truncate(300);
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return ByteText::Text(text);
}

// Always returns false, so callers can end with return Fail(...). failure_ and lastError_ keep the
// latest reason until Connect clears them.
bool FtpSession::Fail(Failure failure, const QString &text)
{
    failure_ = failure;
    lastError_ = text;
    qCDebug(lcFtp, "%s", ByteText::Bytes(text).constData());
    return false;
}

bool FtpSession::FailSocket(FtpSocket::Status status, int error, const QString &what)
{
    switch (status) {
    case FtpSocket::Status::TimedOut:
        // The time-out is shown in whole seconds, rounded up: 1500 ms reads "2 s".
        return Fail(Failure::TimedOut, what + u": no answer from the server within "_s
                                           + QString::number((timeoutMs_ + 999) / 1000) + u" s"_s);
    case FtpSocket::Status::Stopped:
        return Fail(Failure::Stopped, what + u": stopped"_s);
    case FtpSocket::Status::Closed:
        return Fail(Failure::ConnectionLost, what + u": the connection was closed"_s);
    default:
        return Fail(Failure::ConnectionLost, what + u": "_s + ErrnoText(error));
    }
}

bool FtpSession::FailReply(const QString &what)
{
    return Fail(Failure::Refused, what + u": "_s + ServerSays());
}

// Resets only per-connection state. lastError_, failure_, lastCode_, lastReply_ and the
// certificate survive, so callers can still report why the session ended.
void FtpSession::Close()
{
    data_.Close();
    control_.Close();
    inBegin_ = inEnd_ = 0;
    reader_.Reset();
    binary_ = false;
    epsvRefused_ = false;
    // mlsd_ -1 makes ListFolder ask FEAT again on the next connection. Replies owed on this
    // connection will never arrive on a new one, so the count of owed replies goes back to 0.
    mlsd_ = -1;
    pendingReplies_ = 0;
    pendingRestart_ = 0;
    transfer_ = Transfer::None;
    dataBroken_ = false;
}

bool FtpSession::Connect(const QString &host, unsigned port, const QString &user,
                         const QString &password)
{
    Close();
    knownFolders_.clear();
    lastCode_ = 0;
    lastReply_.clear();
    lastError_.clear();
    failure_ = Failure::None;
    host_ = host;
    inUse_ = FtpSecurity::Plain;
    certificate_ = {};
    certificateChanged_ = false;
    const QByteArray userBytes = ByteText::Bytes(user);
    const QByteArray passBytes = ByteText::Bytes(password);
    // Set before any check, so that even the early failures below mask the password.
    secret_ = passBytes;
    if (HoldsLineBreak(userBytes) || HoldsLineBreak(passBytes))
        return Fail(Failure::BadCommand,
                    u"The user name or password holds a line break or NUL; nothing was sent"_s);
    if (port == 0 || port > 65535)
        return Fail(Failure::Unreachable, u"Port "_s + QString::number(port) + u" is not valid"_s);

    const QString where = host + u" port "_s + QString::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(ByteText::Bytes(host).constData(),
                                       QByteArray::number(port).constData(), &hints, &found);
    if (resolved != 0 || !found)
        return Fail(Failure::Unreachable, u"Cannot find the server "_s + host + u": "_s
                                              + ByteText::Text(QByteArray(gai_strerror(resolved))));
    FtpSocket::Status status = FtpSocket::Status::Failed;
    int error = 0;
    // Each resolved address is tried in order until one connects; a stop request ends the search
    // at once.
    for (addrinfo *a = found; a; a = a->ai_next) {
        status = control_.Connect(a->ai_addr, a->ai_addrlen, timeoutMs_, stop_, error);
        if (status == FtpSocket::Status::Ok || status == FtpSocket::Status::Stopped)
            break;
    }
    ::freeaddrinfo(found);
    if (status != FtpSocket::Status::Ok) {
        FailSocket(status, error, u"Cannot connect to "_s + where);
        // No connection was ever made, so a lost connection is reported as an unreachable server.
        if (failure_ == Failure::ConnectionLost)
            failure_ = Failure::Unreachable;
        return false;
    }

    // The greeting; 120 means "wait, ready soon", within the same time-out.
    const Clock::time_point greeting = Deadline();
    // Up to five replies share the one deadline, and each 120 repeats the wait. After five 120
    // replies the loop ends with code 120, which fails the 220 check below.
    for (int i = 0; i < 5; ++i) {
        if (!ReadReply(greeting))
            return false;
        if (lastCode_ != 120)
            break;
    }
    if (lastCode_ != 220) {
        FailReply(u"The server at "_s + where + u" did not accept the connection"_s);
        Close();
        return false;
    }
    // TLS is set up before USER, so that when TLS is required neither the name nor the password
    // crosses in the clear. In Detect mode a refusal leaves the session plain.
    if (security_ != FtpSecurity::Plain && !StartControlTls())
        return false;

    // A server that echoed the password must not have it reach an error text.
    const auto loginRefused = [&](const QString &why) {
        if (!passBytes.isEmpty() && lastReply_.contains(passBytes)) {
            lastReply_.clear();
            Fail(Failure::LoginRefused, u"The server refused the login"_s);
        } else {
            Fail(Failure::LoginRefused, why + u": "_s + ServerSays());
        }
        Quit();
        return false;
    };
    // Here 230 means logged in without a password and 331 asks for one. Code 0 means Exchange has
    // already recorded why it failed.
    int code = Exchange("USER " + userBytes);
    if (code == 230)
        return ProtectData();
    if (code == 0)
        return false;
    if (code != 331)
        return loginRefused(u"The server refused the user name"_s);
    code = Exchange("PASS " + passBytes);
    // 202 says no password was needed; both 202 and 230 count as logged in.
    if (code == 230 || code == 202)
        return ProtectData();
    // The connection failed during PASS. If the last reply echoed the password, that reply and its
    // text are dropped.
    if (code == 0) {
        if (!passBytes.isEmpty() && lastReply_.contains(passBytes)) {
            lastReply_.clear();
            lastError_ = u"The server ended the session during the login"_s;
        }
        return false;
    }
    return loginRefused(code == 332 ? u"The server asks for an account, which we do not have"_s
                                    : u"The server refused the login"_s);
}

bool FtpSession::StartControlTls()
{
    // AUTH TLS is tried first, and AUTH SSL follows on any other answer. 334 is accepted as well
    // as 234.
    int code = Exchange("AUTH TLS");
    if (code == 0)
        return false;
    if (code != 234) {
        // Older servers know only the name of TLS's predecessor.
        code = Exchange("AUTH SSL");
        if (code == 0)
            return false;
    }
    if (code != 234 && code != 334) {
        if (security_ == FtpSecurity::Detect)
            return true; // plain, and the caller tells the user so
        const QString says = ServerSays();
        Quit();
        return Fail(Failure::TlsRefused,
                    u"The server does not offer TLS, which this account requires; the login "
                    "was not sent ("_s
                        + says + u")"_s);
    }
    // Whatever followed the reply came in the clear, where anyone on the way
    // could have put it: it must not pass for protected.
    if (inBegin_ < inEnd_) {
        Close();
        return Fail(Failure::ConnectionLost,
                    u"The server sent more after agreeing to TLS; the login was not sent"_s);
    }
    // One FtpTls serves every connection of this session object; it is created the first time it
    // is needed.
    if (!tls_)
        tls_ = std::make_unique<FtpTls>();
    QString error;
    ssl_st *ssl = tls_->NewConnection(ByteText::Bytes(host_), nullptr, error);
    if (!ssl) {
        Close();
        return Fail(Failure::ConnectionLost, error);
    }
    int socketError = 0;
    const FtpSocket::Status status = control_.StartTls(ssl, timeoutMs_, stop_, socketError);
    if (status != FtpSocket::Status::Ok) {
        error = control_.TlsError();
        Close();
        if (status == FtpSocket::Status::Stopped || status == FtpSocket::Status::TimedOut)
            return FailSocket(status, socketError, u"The TLS handshake"_s);
        return Fail(Failure::ConnectionLost,
                    u"The TLS handshake with the server failed: "_s
                        + (error.isEmpty() ? ErrnoText(socketError) : error));
    }
    // Describe returns false for a certificate it does not trust. Such a certificate is still used
    // when its SHA-256 fingerprint equals the pinned one.
    if (!FtpTls::Describe(control_.Tls(), certificate_)) {
        const bool pinnedHere = !pinned_.isEmpty() && pinned_ == certificate_.fingerprint;
        if (!pinnedHere) {
            Close();
            // certificateChanged_ tells the caller that a pin existed and did not match, as
            // opposed to a server that was never trusted.
            certificateChanged_ = !pinned_.isEmpty();
            if (certificateChanged_)
                return Fail(Failure::Untrusted,
                            u"The server's certificate changed: its SHA-256 fingerprint is "_s
                                + certificate_.fingerprint + u", the trusted one was "_s + pinned_
                                + u"; the login was not sent"_s);
            return Fail(Failure::Untrusted,
                        u"The server's certificate is not trusted ("_s + certificate_.problem
                            + u"); its SHA-256 fingerprint is "_s + certificate_.fingerprint
                            + u"; the login was not sent"_s);
        }
    }
    // Set in Detect mode too once TLS is up, so ProtectData then asks for protected data.
    inUse_ = FtpSecurity::TlsRequired;
    return true;
}

// Sends PBSZ 0 and then PROT P, and only when TLS is in use. A non-2xx answer to either one ends
// the session with QUIT and a TlsRefused failure.
bool FtpSession::ProtectData()
{
    if (inUse_ != FtpSecurity::TlsRequired)
        return true;
    for (const char *command : {"PBSZ 0", "PROT P"}) {
        const int code = Exchange(command);
        if (code == 0)
            return false;
        if (!Is2xx(code)) {
            const QString says = ServerSays();
            Quit();
            return Fail(Failure::TlsRefused,
                        u"The server refused protected data connections ("_s + says + u")"_s);
        }
    }
    return true;
}

// Runs the TLS handshake on a freshly opened data connection, passing the control connection's TLS
// object to NewConnection. It does nothing when the control connection has no TLS.
bool FtpSession::SecureData()
{
    if (!control_.Tls())
        return true;
    QString error;
    int socketError = 0;
    FtpSocket::Status status = FtpSocket::Status::Failed;
    if (ssl_st *ssl = tls_->NewConnection(ByteText::Bytes(host_), control_.Tls(), error)) {
        status = data_.StartTls(ssl, timeoutMs_, stop_, socketError);
        error = data_.TlsError();
    }
    if (status == FtpSocket::Status::Ok) {
        FtpCertificate shown;
        FtpTls::Describe(data_.Tls(), shown);
        // The data connection must show the same certificate fingerprint as the control
        // connection, so a different peer cannot serve the data.
        if (shown.fingerprint == certificate_.fingerprint)
            return true;
        status = FtpSocket::Status::Failed;
        error = u"it showed a certificate other than the control connection's"_s;
    }
    // The server has already answered the transfer command with 1xx and still owes its final
    // reply, so the next Exchange reads that reply first.
    data_.Reset();
    // The server answers the transfer that never started; read before the
    // next command.
    pendingReplies_ = 1;
    // A time-out closes the whole session, while a stop leaves the control connection open with
    // the owed reply pending.
    if (status == FtpSocket::Status::Stopped || status == FtpSocket::Status::TimedOut) {
        FailSocket(status, socketError, u"The TLS handshake of the data connection"_s);
        if (status == FtpSocket::Status::TimedOut)
            Close();
        return false;
    }
    return Fail(Failure::DataBroken,
                u"The TLS handshake of the data connection failed: "_s
                    + (error.isEmpty() ? ErrnoText(socketError) : error));
}

// Asks SIZE for the file named in the RETR and compares it with the start offset plus the bytes
// that arrived. Resumed at 1000 with 500 bytes read, only a size of 1500 counts as whole.
bool FtpSession::WholeFileArrived()
{
    std::uint64_t size = 0;
    const QString name = ByteText::Text(readName_);
    return Size(name, size) && size == readFrom_ + readBytes_;
}

// Abort comes first because Exchange refuses while a transfer is open. lastError_ and failure_ are
// saved and put back, so the QUIT exchange and Close cannot replace the reason the session is
// ending.
void FtpSession::Quit()
{
    if (!control_.IsOpen())
        return;
    const QString error = lastError_;
    const Failure failure = failure_;
    if (InTransfer())
        Abort();
    // No QUIT is sent on a stop request, so stopping does not wait on the server.
    if (!(stop_ && stop_->load(std::memory_order_relaxed))) {
        const int timeout = timeoutMs_;
        // Uses the shorter of the session time-out and QuitTimeoutMs, and restores the time-out
        // right after.
        timeoutMs_ = timeout < QuitTimeoutMs ? timeout : QuitTimeoutMs;
        Exchange("QUIT");
        timeoutMs_ = timeout;
    }
    Close();
    lastError_ = error;
    failure_ = failure;
}

bool FtpSession::SendLine(const QByteArray &command)
{
    // The command is refused without being sent, and the message shows only the masked verb, not
    // the text that held the break.
    if (HoldsLineBreak(command))
        return Fail(Failure::BadCommand,
                    u"A command holding a line break or NUL was not sent: "_s
                        + ByteText::Text(Masked(command.left(command.indexOf(' ')))));
    qCDebug(lcFtp, "> %s", Masked(command).constData());
    const QByteArray line = command + "\r\n";
    int error = 0;
    const FtpSocket::Status status = control_.SendAll(
        line.constData(), static_cast<std::size_t>(line.size()), timeoutMs_, stop_, error);
    // Any send failure closes the session, since the server may have received only part of the
    // line. Later calls then fail with "Not connected to the server".
    if (status != FtpSocket::Status::Ok) {
        FailSocket(status, error, u"Sending to the server failed"_s);
        Close();
        return false;
    }
    return true;
}

FtpSession::Clock::time_point FtpSession::Deadline() const
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs_);
}

// Bytes left in inBuffer_ from an earlier receive are used first, because one receive can carry
// the end of one reply and the start of the next.
bool FtpSession::ReadReply(Clock::time_point deadline)
{
    reader_.Reset();
    for (;;) {
        if (inBegin_ < inEnd_) {
            qsizetype used = 0;
            const FtpReplyReader::State state = reader_.Feed(inBuffer_ + inBegin_,
                                                             inEnd_ - inBegin_, used);
            inBegin_ += used;
            if (state == FtpReplyReader::State::Complete) {
                lastCode_ = reader_.Code();
                lastReply_ = reader_.Text();
                qCDebug(lcFtp, "< %s", WithoutSecret(lastReply_).left(200).constData());
                // A 421 from the server ends the session here, whichever command it answers.
                if (lastCode_ == 421) {
                    Fail(Failure::ConnectionLost,
                         u"The server ended the session: "_s + ServerSays());
                    Close();
                    return false;
                }
                return true;
            }
            // After Bad or TooLong the reply framing is lost, so the connection is closed rather
            // than read further.
            if (state == FtpReplyReader::State::Bad) {
                lastCode_ = 0;
                lastReply_ = reader_.Text();
                Fail(Failure::ConnectionLost, u"The server sent a reply that is not FTP"_s);
                Close();
                return false;
            }
            if (state == FtpReplyReader::State::TooLong) {
                lastCode_ = 0;
                lastReply_.clear();
                Fail(Failure::ConnectionLost, u"The server sent an overlong reply"_s);
                Close();
                return false;
            }
        }
        // Feed returns Incomplete only after taking all buffered bytes, so the buffer can be
        // refilled from its start.
        inBegin_ = inEnd_ = 0;
        std::size_t received = 0;
        int error = 0;
        // Each byte that comes does not buy more time: a reply dripped a
        // line at a time still ends at its deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const FtpSocket::Status status = left <= 0
                                             ? FtpSocket::Status::TimedOut
                                             : control_.Receive(inBuffer_, sizeof inBuffer_,
                                                                received, static_cast<int>(left),
                                                                stop_, error);
        // A receive that returns Ok with 0 bytes means the server closed the connection.
        if (status != FtpSocket::Status::Ok || received == 0) {
            lastCode_ = 0;
            if (status == FtpSocket::Status::Ok)
                Fail(Failure::ConnectionLost, u"The server closed the connection"_s);
            else
                FailSocket(status, error, u"Waiting for the server's reply failed"_s);
            Close();
            return false;
        }
        inEnd_ = static_cast<qsizetype>(received);
    }
}

// Reads the replies owed by transfers that were aborted or broke, all under one deadline. A 1xx
// reply is preliminary and does not settle an owed reply.
bool FtpSession::DrainPending()
{
    const Clock::time_point deadline = Deadline();
    while (pendingReplies_ > 0) {
        if (!ReadReply(deadline))
            return false;
        if (!Is1xx(lastCode_))
            --pendingReplies_;
    }
    return true;
}

int FtpSession::Exchange(const QByteArray &command)
{
    if (!control_.IsOpen()) {
        Fail(Failure::ConnectionLost, u"Not connected to the server"_s);
        return 0;
    }
    if (InTransfer()) {
        Fail(Failure::Refused, u"A transfer is still open"_s);
        return 0;
    }
    // SendLine refuses the command and records BadCommand, so nothing reaches the server.
    if (HoldsLineBreak(command)) {
        SendLine(command);
        return 0;
    }
    // Owed replies are read before sending, so the next reply read belongs to this command and not
    // to an earlier transfer.
    if (!DrainPending())
        return 0;
    const Clock::time_point deadline = Deadline();
    if (!SendLine(command) || !ReadReply(deadline))
        return 0;
    // Returns any reply code, error codes included; 0 only when no reply could be had, with the
    // reason in failure_ and lastError_.
    return lastCode_;
}

int FtpSession::Command(const QString &command)
{
    const QByteArray bytes = ByteText::Bytes(command);
    if (HoldsLineBreak(bytes)) {
        SendLine(bytes);
        return 0;
    }
    const QByteArray verb = Verb(bytes);
    // SIZE and REST get binary mode first, because the byte counts they give or take depend on the
    // transfer type.
    if ((verb == "SIZE" || verb == "REST") && !EnsureBinary())
        return 0;
    const int code = Exchange(bytes);
    if (verb == "REST") {
        std::uint64_t offset = 0;
        // A REST the server accepted is kept for the next OpenTransfer: "REST 1000" answered with
        // 350 gives pendingRestart_ 1000. Any other answer, or an offset that cannot be read,
        // clears it.
        pendingRestart_ = code == 350 && FtpReplyText::ParseUnsigned(bytes.mid(5).trimmed(), offset)
                              ? offset
                              : 0;
    }
    return code;
}

bool FtpSession::EnsureBinary()
{
    if (binary_)
        return true;
    const int code = Exchange("TYPE I");
    if (code == 0)
        return false;
    if (!Is2xx(code))
        return FailReply(u"The server refused binary mode"_s);
    binary_ = true;
    return true;
}

bool FtpSession::ChangeFolder(const QString &folder)
{
    const int code = Exchange("CWD " + ByteText::Bytes(folder));
    if (Is2xx(code))
        return true;
    // A code of 0 returns false with Exchange's reason kept; any other non-2xx code adds the
    // server's words to the failure.
    return code != 0 && FailReply(u"Cannot enter the folder "_s + folder);
}

bool FtpSession::CurrentFolder(QString &folder)
{
    const int code = Exchange("PWD");
    QByteArray path;
    if (code == 257 && FtpReplyText::ParseFolder(lastReply_, path)) {
        folder = ByteText::Text(path);
        return true;
    }
    return code != 0 && FailReply(u"The server did not tell its current folder"_s);
}

bool FtpSession::CreateFolder(const QString &name)
{
    const int code = Exchange("MKD " + ByteText::Bytes(name));
    if (code == 257)
        return true;
    return code != 0 && FailReply(u"Cannot create the folder "_s + name);
}

bool FtpSession::CreateAndEnterFolder(const QString &name)
{
    // The folder may exist already or another worker may have made it just
    // now: whether MKD worked matters less than whether we can enter it.
    if (!CreateFolder(name) && failure_ != Failure::Refused)
        return false;
    return ChangeFolder(name);
}

bool FtpSession::Size(const QString &name, std::uint64_t &size)
{
    size = 0;
    const QByteArray command = "SIZE " + ByteText::Bytes(name);
    // A name that holds a line break fails through SendLine with BadCommand, and nothing is sent.
    if (HoldsLineBreak(command))
        return SendLine(command);
    if (!EnsureBinary())
        return false;
    const int code = Exchange(command);
    if (code == 213) {
        if (FtpReplyText::ParseSize(lastReply_, size))
            return true;
        return FailReply(u"The server sent a size that cannot be read"_s);
    }
    return code != 0 && FailReply(u"The server has no size for "_s + name);
}

// The data connection always goes to the control connection's peer address; only the port comes
// from the server's reply.
bool FtpSession::OpenData()
{
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (!control_.PeerAddress(peer, length))
        return Fail(Failure::ConnectionLost, u"Not connected to the server"_s);
    std::uint16_t port = 0;
    // EPSV is tried first. A 5xx answer marks it refused for the rest of this connection, while
    // any other non-229 answer falls back to PASV for this call only.
    if (!epsvRefused_) {
        const int code = Exchange("EPSV");
        if (code == 0)
            return false;
        if (code == 229) {
            if (!FtpReplyText::ParseEpsvPort(lastReply_, port))
                return FailReply(u"The server's passive-mode reply cannot be used"_s);
        } else if (code >= 500) {
            epsvRefused_ = true;
        }
    }
    // A port still at 0 means EPSV was skipped or did not give a port; ParseEpsvPort never yields
    // 0.
    if (port == 0) {
        const int code = Exchange("PASV");
        if (code == 0)
            return false;
        if (code != 227)
            return FailReply(u"The server refused passive mode"_s);
        if (!FtpReplyText::ParsePasvPort(lastReply_, port))
            return FailReply(u"The server's passive-mode reply cannot be used"_s);
    }
    // The data connection goes to the host we are talking to, whatever
    // address the server named: a server must not send us elsewhere.
    if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&peer)->sin_port = htons(port);
    int error = 0;
    const FtpSocket::Status status = data_.Connect(reinterpret_cast<sockaddr *>(&peer), length,
                                                   timeoutMs_, stop_, error);
    if (status == FtpSocket::Status::Ok)
        return true;
    FailSocket(status, error, u"Cannot open the data connection"_s);
    // A failed data connect leaves the control connection usable, so it is reported as refused,
    // not lost.
    if (failure_ == Failure::ConnectionLost)
        failure_ = Failure::Refused;
    return false;
}

// An explicit restartAt wins over a REST sent earlier through Command. pendingRestart_ is cleared
// either way, so that offset applies to this one transfer only.
bool FtpSession::OpenTransfer(const QByteArray &command, std::uint64_t restartAt, Transfer kind)
{
    if (InTransfer())
        return Fail(Failure::Refused, u"A transfer is still open"_s);
    if (HoldsLineBreak(command))
        return SendLine(command);
    const std::uint64_t offset = restartAt ? restartAt : pendingRestart_;
    pendingRestart_ = 0;
    // The data connection is opened before REST and the command. REST goes right before the
    // command, because FTP requires the transfer command to follow REST at once.
    if (!EnsureBinary() || !OpenData())
        return false;
    if (offset > 0) {
        const int code = Exchange("REST " + QByteArray::number(static_cast<qulonglong>(offset)));
        // On a refused REST the data connection is dropped and no transfer command is sent.
        if (code != 350) {
            data_.Close();
            return code != 0 && FailReply(u"The server cannot resume at the offset"_s);
        }
    }
    const int code = Exchange(command);
    // A 1xx reply means the transfer started; Finish reads the final reply later.
    if (Is1xx(code)) {
        if (!SecureData())
            return false;
        transfer_ = kind;
        dataBroken_ = false;
        // command.mid(5) drops "RETR " and keeps the name, and readFrom_ keeps the offset;
        // WholeFileArrived uses both.
        readName_ = kind == Transfer::Read ? command.mid(5) : QByteArray();
        readFrom_ = offset;
        readBytes_ = 0;
        return true;
    }
    data_.Close();
    return code != 0 && FailReply(u"The server refused "_s + ByteText::Text(Verb(command)));
}

bool FtpSession::OpenWrite(const QString &name, std::uint64_t restartAt)
{
    return OpenTransfer(QByteArray("STOR " + ByteText::Bytes(name)), restartAt, Transfer::Write);
}

bool FtpSession::OpenRead(const QString &name, std::uint64_t restartAt)
{
    return OpenTransfer(QByteArray("RETR " + ByteText::Bytes(name)), restartAt, Transfer::Read);
}

bool FtpSession::Write(const char *data, std::size_t size)
{
    if (transfer_ != Transfer::Write)
        return Fail(Failure::Refused, u"No upload is open"_s);
    int error = 0;
    const FtpSocket::Status status = data_.SendAll(data, size, timeoutMs_, stop_, error);
    if (status == FtpSocket::Status::Ok)
        return true;
    dataBroken_ = true;
    FailSocket(status, error, u"Sending the file failed"_s);
    // A lost connection here is the data connection, so it becomes DataBroken. A time-out closes
    // the whole session, and a stop leaves it open for Finish.
    if (failure_ == Failure::ConnectionLost)
        failure_ = Failure::DataBroken;
    else if (failure_ == Failure::TimedOut)
        Close();
    return false;
}

// Returns the bytes received, or -1 on failure; ListWith takes 0 as the end of the data.
// readBytes_ sums what arrived, for WholeFileArrived.
std::int64_t FtpSession::Read(char *buffer, std::size_t size)
{
    if (transfer_ != Transfer::Read) {
        Fail(Failure::Refused, u"No download is open"_s);
        return -1;
    }
    std::size_t received = 0;
    int error = 0;
    const FtpSocket::Status status = data_.Receive(buffer, size, received, timeoutMs_, stop_,
                                                   error);
    if (status == FtpSocket::Status::Ok) {
        readBytes_ += received;
        return static_cast<std::int64_t>(received);
    }
    dataBroken_ = true;
    FailSocket(status, error, u"Receiving the file failed"_s);
    if (failure_ == Failure::ConnectionLost)
        failure_ = Failure::DataBroken;
    else if (failure_ == Failure::TimedOut)
        Close();
    return -1;
}

// Ends an open transfer. It closes the data connection in the way the transfer needs, then reads
// the server's final reply, skipping any 1xx replies.
bool FtpSession::Finish()
{
    if (transfer_ == Transfer::None) {
        // Closed during the transfer: the failure that closed it says why.
        if (!control_.IsOpen() && failure_ != Failure::None)
            return false;
        return Fail(Failure::Refused, u"No transfer is open"_s);
    }
    const Transfer kind = transfer_;
    transfer_ = Transfer::None;
    // The transfer's failure is saved now, because reading the final reply can record another one.
    const bool broken = dataBroken_;
    const Failure brokenFailure = failure_;
    const QString brokenText = lastError_;
    // Asked only after a clean end: whether a TLS data connection closed without close_notify.
    const bool unclean = !broken && data_.EndedWithoutCloseNotify();
    if (broken) {
        data_.Reset();
    } else if (kind == Transfer::Write && data_.Tls()) {
        // The end of the file: our close_notify, then the server's end.
        data_.ShutdownWrite(timeoutMs_, stop_);
        data_.DrainToEnd(timeoutMs_, stop_);
        data_.Close();
    } else {
        data_.Close(); // for an upload this is the end of the file
    }
    // After a stop the reply is not waited for; DrainPending reads it before the next command.
    if (broken && brokenFailure == Failure::Stopped) {
        // The server's answer can wait for the next command.
        pendingReplies_ = 1;
        return false;
    }
    const Clock::time_point deadline = Deadline();
    do {
        if (!ReadReply(deadline))
            return false;
    } while (Is1xx(lastCode_));
    // A broken transfer fails with its own saved reason, followed by the server's words.
    if (broken)
        return Fail(brokenFailure, brokenText + u" ("_s + ServerSays() + u")"_s);
    // 226 or 250 means success. An unclean TLS end of a RETR counts only when SIZE confirms that
    // all bytes arrived. Listings clear readName_ and are checked in ListWith instead.
    if (lastCode_ == 226 || lastCode_ == 250) {
        // A TLS end without close_notify may be a cut: the file counts only
        // when the server's size shows that all of it came.
        if (unclean && kind == Transfer::Read && !readName_.isEmpty() && !WholeFileArrived()) {
            // If the SIZE exchange itself timed out or closed the session, that reason stands.
            if (failure_ == Failure::TimedOut || !control_.IsOpen())
                return false;
            return Fail(Failure::DataBroken,
                        u"The data connection ended without TLS close_notify before the whole "
                        "file arrived"_s);
        }
        return true;
    }
    // 426 means the server broke off the transfer and is reported as DataBroken; any other code is
    // a refusal.
    if (lastCode_ == 426)
        return Fail(Failure::DataBroken, u"The server broke off the transfer: "_s + ServerSays());
    return FailReply(u"The server did not complete the transfer"_s);
}

// Drops the data connection without waiting and without sending anything. The server's reply to
// the transfer is then owed and is read before the next command.
void FtpSession::Abort()
{
    if (transfer_ == Transfer::None)
        return;
    transfer_ = Transfer::None;
    data_.Reset();
    pendingReplies_ = 1;
}

// refused tells ListFolder that the server answered the listing command with a non-1xx reply, as
// opposed to a connection failure, so another command form may be tried.
bool FtpSession::ListWith(const QByteArray &command, bool mlsd, std::vector<FtpListEntry> &entries,
                          bool &refused)
{
    refused = false;
    if (!EnsureBinary() || !OpenData())
        return false;
    const int code = Exchange(command);
    if (!Is1xx(code)) {
        data_.Close();
        refused = code != 0;
        return code != 0 && FailReply(u"The server refused to list the folder"_s);
    }
    if (!SecureData())
        return false;
    // Marking the transfer as a read lets Read accept it, and the empty readName_ keeps Finish
    // from running the SIZE check.
    transfer_ = Transfer::Read;
    dataBroken_ = false;
    readName_.clear();

    QByteArray line;
    line.reserve(512);
    // Inside a line too long for an entry: read on to its end and drop it
    // alone, so one hostile name costs only itself.
    bool overlong = false;
    char buffer[4096];
    // Parses one collected line without its CR. A line that neither parser accepts is dropped, and
    // is logged only when it is not empty.
    const auto take = [&]() {
        if (line.endsWith('\r'))
            line.chop(1);
        FtpListEntry entry;
        if (mlsd ? FtpListParser::ParseMlsd(line, entry) : FtpListParser::ParseList(line, entry))
            entries.push_back(std::move(entry));
        else if (!line.isEmpty())
            qCDebug(lcFtp, "listing line skipped: %s", line.left(200).constData());
        line.clear();
    };
    for (;;) {
        const std::int64_t got = Read(buffer, sizeof buffer);
        // On a failed read, Finish still collects the server's reply, but the listing fails.
        if (got < 0) {
            Finish();
            return false;
        }
        if (got == 0)
            break;
        for (std::int64_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                if (overlong) {
                    overlong = false;
                    ++overlongListLines_;
                } else {
                    take();
                }
                continue;
            }
            if (overlong)
                continue;
            line += buffer[i];
            // A line over MaxLine bytes is dropped, and its remaining bytes are skipped up to the
            // next LF. The entry cap is checked as each byte is added, so once MaxListEntries
            // entries are held, the next byte of a further line aborts the transfer.
            if (line.size() > FtpReplyReader::MaxLine) {
                qCDebug(lcFtp, "listing line over %lld bytes skipped: %s",
                        static_cast<long long>(FtpReplyReader::MaxLine), line.left(80).constData());
                line.clear();
                overlong = true;
            } else if (entries.size() >= MaxListEntries) {
                Abort();
                return Fail(Failure::Refused, u"The server's listing is too large"_s);
            }
        }
    }
    if (data_.EndedWithoutCloseNotify() && (overlong || !line.isEmpty())) {
        // Cut inside a line, with no close_notify to say it was the end.
        Abort();
        return Fail(Failure::DataBroken,
                    u"The listing ended without TLS close_notify inside a line"_s);
    }
    // When the data ends without a final LF, the last line is parsed as it is, or counted if it
    // was overlong.
    if (overlong)
        ++overlongListLines_;
    else if (!line.isEmpty())
        take();
    return Finish();
}

bool FtpSession::ListFolder(std::vector<FtpListEntry> &entries)
{
    entries.clear();
    overlongListLines_ = 0;
    // FEAT is asked once per connection. An MLST feature line selects MLSD, otherwise LIST is
    // used; a failed MLSD does not fall back to LIST.
    if (mlsd_ < 0) {
        const int code = Exchange("FEAT");
        if (code == 0)
            return false;
        mlsd_ = 0;
        if (code == 211) {
            for (const QByteArray &feature : lastReply_.split('\n').mid(1))
                if (feature.trimmed().toUpper().startsWith("MLST"))
                    mlsd_ = 1;
        }
    }
    bool refused = false;
    if (mlsd_ == 1) {
        if (ListWith("MLSD", true, entries, refused))
            return true;
    } else {
        // "-a" so that names starting with "." are listed too.
        // "-a" so that names starting with "." are listed too; a server that
        // takes it for a name refuses it, and plain LIST follows.
        if (ListWith("LIST -a", false, entries, refused))
            return true;
        // Plain LIST is tried only after the server refused "LIST -a", not after a connection
        // failure.
        if (refused) {
            entries.clear();
            if (ListWith("LIST", false, entries, refused))
                return true;
        }
    }
    // A refusal with 450 or 550 is taken as a folder with nothing to list: the call succeeds with
    // no entries and the failure is cleared.
    if (refused && (lastCode_ == 450 || lastCode_ == 550)) {
        entries.clear();
        lastError_.clear();
        failure_ = Failure::None;
        return true;
    }
    return false;
}
