#pragma once

#include "transfer/FtpListEntry.h"
#include "transfer/FtpReplyReader.h"
#include "transfer/FtpSocket.h"
#include "transfer/FtpTls.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// One FTP session: a control connection, logged in, and at most one passive
// data connection at a time. Owned and used by one thread only.
//
// Texts (host, names, commands, replies) hold bytes, one per character (see
// ByteText). Every reply must be complete within the time-out counted from
// its command, however the server drips it; a transfer's data may take as
// long as it keeps moving, with no pause longer than the time-out. A time-out
// ends the session: a server that stalled is not waited for a second time.
// Every wait gives up within about 200 ms of a stop request. A failed call
// returns false (or 0) and leaves a text for the user in LastError() and the
// kind of failure in LastFailure(); neither ever holds the password, nor does
// LastReply().
//
// Upload:
//     if (!s.OpenWrite(name, offset)) ...       // TYPE I, EPSV/PASV, REST, STOR
//     while (...) if (!s.Write(block, n)) break; // DataBroken when the peer cut it
//     ok = s.Finish();                           // 226/250 = success
// Download:
//     s.OpenRead(name, offset);                  // ... RETR
//     while ((n = s.Read(buffer, 4096)) > 0) ...; // 0 = end, -1 = broken
//     ok = s.Finish();
// On a stop request call Abort(): the data connection is dropped at once and
// the transfer's final reply is read before the next command.
//
// With TLS (SetSecurity) the session asks AUTH TLS after the greeting and
// sends nothing more, least of all the password, before the server's
// certificate is trusted: vouched for by the system store for the host's
// name, or the one pinned by its SHA-256 fingerprint. Every data connection
// is TLS too and resumes the control connection's TLS session.
class FtpSession
{
public:
    enum class Failure {
        None,
        Unreachable,    // host not resolved or connection refused
        LoginRefused,   // the server refused the user or the password
        Refused,        // the server answered a command with an error
        DataBroken,     // the data connection broke during a transfer
        TimedOut,       // no reply or no progress in time; the session is closed
        Stopped,        // the stop flag was set
        ConnectionLost, // control connection closed, 421, or a bad reply
        BadCommand,     // a command holding CR, LF or NUL: nothing sent
        TlsRefused,     // TLS required, and the server refused AUTH, PBSZ or PROT
        Untrusted,      // the certificate is neither vouched for nor the pinned one
    };

    explicit FtpSession(const std::atomic<int> *stopFlag = nullptr);
    ~FtpSession();
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;

    // Time-out for connecting, for each reply and for each pause of a
    // transfer, default 60 s.
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds > 0 ? milliseconds : 1; }
    void SetStopFlag(const std::atomic<int> *stopFlag) { stop_ = stopFlag; }

    // The security of the next Connect(): Plain; TlsRequired; or Detect, TLS
    // where the server offers AUTH TLS and plain where it does not (for a
    // login test). pinned: the SHA-256 fingerprint of a certificate the user
    // confirmed, trusted though the system store does not vouch for it.
    void SetSecurity(FtpSecurity security, const QString &pinned = {});
    // After Connect(): Plain or TlsRequired, what the session uses.
    FtpSecurity SecurityInUse() const { return inUse_; }
    // The server's certificate from the last TLS handshake; also after an
    // Untrusted failure, for the user to see.
    const FtpCertificate &Certificate() const { return certificate_; }
    // Untrusted because a different certificate was pinned.
    bool CertificateChanged() const { return certificateChanged_; }

    // Opens the control connection (IPv4 or IPv6) and logs in.
    bool Connect(const QString &host, unsigned port, const QString &user, const QString &password);
    // Says goodbye (QUIT) and closes; never waits long.
    void Quit();
    // Closes both connections without a word to the server.
    void Close();
    bool IsOpen() const { return control_.IsOpen(); }

    // Sends one command that opens no data connection and reads its reply.
    // Returns the reply code, 0 when nothing usable came back. A "REST n"
    // accepted with 350 is remembered and honoured by the next Open*().
    int Command(const QString &command);
    // The last complete reply: its code and its text (lines joined by "\n",
    // starting with the code), the password masked should the server echo it.
    int LastCode() const { return lastCode_; }
    QString LastReply() const;

    bool ChangeFolder(const QString &folder); // CWD
    bool CurrentFolder(QString &folder);      // PWD
    bool CreateFolder(const QString &name);   // MKD, true on 257
    // MKD and then CWD into it: true when we stand in the folder afterwards,
    // whether it was made now, existed, or another worker just made it.
    bool CreateAndEnterFolder(const QString &name);
    // Folders (paths from the root, "/"-separated, no leading "/") this
    // session made or entered; forgotten when it connects again. A hint
    // only: a folder may vanish behind our back, so callers still CWD.
    bool KnowsFolder(const QString &path) const { return knownFolders_.contains(path); }
    void RememberFolder(const QString &path) { knownFolders_.insert(path); }
    void ForgetFolders() { knownFolders_.clear(); }
    // SIZE in binary mode; false when the server has no size for it.
    bool Size(const QString &name, std::uint64_t &size);

    // Lists the current folder (MLSD where the server offers it, else LIST),
    // entries in server order, without "." and "..". An empty or missing
    // folder (450/550) gives true and no entries.
    bool ListFolder(std::vector<FtpListEntry> &entries);
    // Lines of the last listing passed over for being longer than a reply
    // line may be (each read to its end; the rest of the listing is kept).
    int OverlongListLines() const { return overlongListLines_; }

    // Opens a binary transfer of name in the current folder, starting at
    // restartAt (0: from the start, or a REST just accepted by Command()).
    bool OpenWrite(const QString &name, std::uint64_t restartAt = 0);
    bool OpenRead(const QString &name, std::uint64_t restartAt = 0);
    // Sends one block of an upload.
    bool Write(const char *data, std::size_t size);
    // Receives up to size bytes of a download: > 0 bytes, 0 at the end, -1 on
    // a failure (DataBroken, TimedOut or Stopped).
    std::int64_t Read(char *buffer, std::size_t size);
    // Ends the transfer and reads its final reply: true on 226 or 250. After a
    // broken data connection it still reads the reply (for the error text)
    // and returns false; after a time-out (the session is closed) it only
    // returns false, leaving the failure as it was.
    bool Finish();
    // Drops the transfer at once (stop request, local failure).
    void Abort();
    bool InTransfer() const { return transfer_ != Transfer::None; }

    const QString &LastError() const { return lastError_; }
    Failure LastFailure() const { return failure_; }

    // The text of a command for debug output, with the password masked.
    static QByteArray Masked(const QByteArray &command);

private:
    enum class Transfer { None, Write, Read };
    using Clock = std::chrono::steady_clock;

    bool Fail(Failure failure, const QString &text);
    bool FailSocket(FtpSocket::Status status, int error, const QString &what);
    bool FailReply(const QString &what);
    bool SendLine(const QByteArray &command);
    Clock::time_point Deadline() const;
    // Reads one reply, complete by the deadline.
    bool ReadReply(Clock::time_point deadline);
    QByteArray WithoutSecret(QByteArray text) const;
    bool DrainPending();
    int Exchange(const QByteArray &command);
    bool EnsureBinary();
    bool OpenData();
    bool OpenTransfer(const QByteArray &command, std::uint64_t restartAt, Transfer kind);
    bool ListWith(const QByteArray &command, bool mlsd, std::vector<FtpListEntry> &entries,
                  bool &refused);
    QString ServerSays() const;
    bool StartControlTls();
    bool ProtectData();
    bool SecureData();
    // A download that ended without close_notify: true when SIZE proves the
    // whole file arrived.
    bool WholeFileArrived();

    FtpSocket control_;
    FtpSocket data_;
    FtpReplyReader reader_;
    char inBuffer_[4096];
    qsizetype inBegin_ = 0;
    qsizetype inEnd_ = 0;

    const std::atomic<int> *stop_;
    int timeoutMs_ = 60000;
    QString host_;
    // Kept only to keep it out of every reply text we pass on.
    QByteArray secret_;

    int lastCode_ = 0;
    QByteArray lastReply_;
    QString lastError_;
    Failure failure_ = Failure::None;

    bool binary_ = false;
    bool epsvRefused_ = false;
    int mlsd_ = -1; // -1 not asked yet, 0 no, 1 yes
    int pendingReplies_ = 0;
    std::uint64_t pendingRestart_ = 0;
    Transfer transfer_ = Transfer::None;
    bool dataBroken_ = false;
    int overlongListLines_ = 0;
    QSet<QString> knownFolders_;

    FtpSecurity security_ = FtpSecurity::Plain;
    QString pinned_;
    FtpSecurity inUse_ = FtpSecurity::Plain;
    std::unique_ptr<FtpTls> tls_;
    FtpCertificate certificate_;
    bool certificateChanged_ = false;
    // The file a download reads and how far it got, to check its end.
    QByteArray readName_;
    std::uint64_t readFrom_ = 0;
    std::uint64_t readBytes_ = 0;
};
