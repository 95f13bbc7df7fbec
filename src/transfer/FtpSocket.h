#pragma once

#include <QString>

#include <sys/socket.h>

#include <atomic>
#include <cstddef>

struct ssl_st;

// One non-blocking TCP socket of the FTP client. Every wait is a poll() in
// slices of at most 200 ms so that a stop request is seen within that time;
// the time-out counts from the last progress, not from the start of a call.
// Once StartTls() succeeded, every send and receive goes through TLS, under
// the same waits, stop flag and time-out.
class FtpSocket
{
public:
    enum class Status { Ok, TimedOut, Stopped, Closed, Failed };

    FtpSocket() = default;
    ~FtpSocket();
    FtpSocket(const FtpSocket &) = delete;
    FtpSocket &operator=(const FtpSocket &) = delete;

    // Connects to one address. On Failed, error holds the errno.
    Status Connect(const sockaddr *address, socklen_t length, int timeoutMs,
                   const std::atomic<int> *stopFlag, int &error);
    // Sends all bytes. Closed when the peer reset or closed the connection.
    Status SendAll(const char *data, std::size_t size, int timeoutMs,
                   const std::atomic<int> *stopFlag, int &error);
    // Receives what is there (at least one byte); received = 0 with Ok means
    // the peer closed its side.
    Status Receive(char *buffer, std::size_t size, std::size_t &received, int timeoutMs,
                   const std::atomic<int> *stopFlag, int &error);

    // The TLS handshake on the connected socket; ssl is taken over (freed by
    // Close). On Failed, TlsError() tells why.
    Status StartTls(ssl_st *ssl, int timeoutMs, const std::atomic<int> *stopFlag, int &error);
    ssl_st *Tls() const { return ssl_; }
    const QString &TlsError() const { return tlsError_; }
    // True when the peer closed a TLS connection without its close_notify:
    // the end of the data cannot be told from a cut.
    bool EndedWithoutCloseNotify() const { return uncleanEnd_; }

    bool IsOpen() const { return fd_ >= 0; }
    // The address of the peer, for a data connection to the same host.
    bool PeerAddress(sockaddr_storage &address, socklen_t &length) const;
    // Ends our sending side: the peer reads the end of the data (with TLS
    // our close_notify, sent within timeoutMs, goes first).
    void ShutdownWrite(int timeoutMs = 1000, const std::atomic<int> *stopFlag = nullptr);
    // After ShutdownWrite: reads and drops what the peer still sends (a TLS
    // peer's tickets, its close_notify) until it closes, within timeoutMs.
    // Closing with bytes unread would reset the connection, and the peer
    // could lose the end of what we sent.
    void DrainToEnd(int timeoutMs, const std::atomic<int> *stopFlag);
    void Close();
    // Closes with a reset, for a connection given up half-way.
    void Reset();

private:
    Status Wait(short events, int timeoutMs, const std::atomic<int> *stopFlag);
    // What to do after a TLS call that did not complete: Ok to call again
    // (after waiting as it asked), else the end of the call.
    Status TlsRetry(int result, int timeoutMs, const std::atomic<int> *stopFlag, int &error);
    void FreeTls();

    int fd_ = -1;
    ssl_st *ssl_ = nullptr;
    QString tlsError_;
    bool uncleanEnd_ = false;
    bool reset_ = false;
};
