/*
 * Wraps one non-blocking TCP socket of the FTP client, optionally carrying TLS through a custom
 * OpenSSL BIO that sends and receives on the same descriptor. Connect opens the socket, StartTls
 * takes over an SSL object and runs the handshake, and from then on SendAll and Receive go through
 * SSL instead of plain send and recv. Every would-block case ends in Wait, which polls in short
 * slices and checks the stop flag. A TLS call that did not complete goes through TlsRetry, which
 * turns OpenSSL's error kind into a wait or a final Status. Close frees TLS before the descriptor;
 * Reset adds a zero linger and sets reset_ so FreeTls does not mark the session as cleanly shut
 * down.
 */
#include "transfer/FtpSocket.h"

#include "transfer/FtpTls.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
// poll() never waits longer than this at once, so the stop flag is checked at least this often.
constexpr int SliceMs = 200;

// TLS records go through send() with MSG_NOSIGNAL like the plain data: a
// peer that reset the connection must not end the process with SIGPIPE.
int FdOf(BIO *bio)
{
    // SocketBio stores the descriptor number itself in the data pointer, so it is cast back to an
    // integer rather than dereferenced.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO *bio, const char *data, int size)
{
    // Retry flags from an earlier call are cleared first; setting retry-write on EAGAIN or EINTR
    // makes SSL report SSL_ERROR_WANT_WRITE, which TlsRetry turns into a poll for POLLOUT.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(FdOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO *bio, char *data, int size)
{
    BIO_clear_retry_flags(bio);
    // A return of 0 when the peer closed passes through unchanged, and OpenSSL reads it as end of
    // stream; other errors reach SSL_ERROR_SYSCALL with errno still set.
    const ssize_t n = ::recv(FdOf(bio), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioControl(BIO *, int command, long, void *)
{
    // Nothing is buffered here, so a flush succeeds at once; every other control command reports
    // 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO *bio)
{
    // The BIO counts as ready at creation; SocketBio attaches the descriptor right after.
    BIO_set_init(bio, 1);
    return 1;
}

BIO *SocketBio(int fd)
{
    // Built on the first call and shared by every socket for the life of the process; if
    // BIO_meth_new fails, method stays null and every later SocketBio returns null.
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                     "larkvault socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioControl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (bio)
        BIO_set_data(bio, reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)));
    return bio;
}

bool Stopped(const std::atomic<int> *stopFlag)
{
    return stopFlag && stopFlag->load(std::memory_order_relaxed) != 0;
}
} // namespace

FtpSocket::~FtpSocket()
{
    Close();
}

FtpSocket::Status FtpSocket::Wait(short events, int timeoutMs, const std::atomic<int> *stopFlag)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed when Wait starts, so each call after progress gets a fresh time-out;
    // with timeoutMs 1000 the loop polls 200 ms five times, then returns TimedOut.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Stopped(stopFlag))
            return Status::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Status::TimedOut;
        pollfd p{fd_, events, 0};
        // Polls for the shorter of the time left and one slice; a return of 0 only means the slice
        // ran out, and the loop rechecks the stop flag and deadline.
        const int n = ::poll(&p, 1, static_cast<int>(left < SliceMs ? left : SliceMs));
        if (n > 0)
            return Status::Ok; // errors and hang-ups show in the following call
        if (n < 0 && errno != EINTR)
            return Status::Failed;
    }
}

FtpSocket::Status FtpSocket::Connect(const sockaddr *address, socklen_t length, int timeoutMs,
                                     const std::atomic<int> *stopFlag, int &error)
{
    // Any earlier socket and its TLS state are dropped so nothing of a previous connection carries
    // over.
    Close();
    error = 0;
    uncleanEnd_ = false;
    tlsError_.clear();
    // Non-blocking, so connect returns EINPROGRESS and every wait goes through Wait with its stop
    // flag; CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = errno;
        return Status::Failed;
    }
    if (::connect(fd_, address, length) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            Close();
            return Status::Failed;
        }
        // Writable means the connect finished, with or without success; SO_ERROR below tells
        // which.
        const Status waited = Wait(POLLOUT, timeoutMs, stopFlag);
        if (waited != Status::Ok) {
            error = errno;
            Close();
            return waited;
        }
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) {
            Close();
            return Status::Failed;
        }
    }
    // TCP_NODELAY sends short commands at once instead of holding them back; a failure to set it
    // is ignored.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Status::Ok;
}

FtpSocket::Status FtpSocket::SendAll(const char *data, std::size_t size, int timeoutMs,
                                     const std::atomic<int> *stopFlag, int &error)
{
    error = 0;
    if (fd_ < 0)
        return Status::Closed;
    if (ssl_) {
        // Clears this thread's error queue so SSL_get_error judges only the calls below.
        ERR_clear_error();
        while (size > 0) {
            std::size_t sent = 0;
            // The context allows partial writes, so sent may be less than size and the loop
            // advances past it; after a failure data and size stay unchanged for the retry.
            const int result = SSL_write_ex(ssl_, data, size, &sent);
            if (result == 1) {
                data += sent;
                size -= sent;
                continue;
            }
            const Status status = TlsRetry(result, timeoutMs, stopFlag, error);
            if (status != Status::Ok)
                return status;
        }
        return Status::Ok;
    }
    while (size > 0) {
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Status waited = Wait(POLLOUT, timeoutMs, stopFlag);
            if (waited != Status::Ok)
                return waited;
            continue;
        }
        // send returning 0 leaves error at 0 and ends in Failed.
        error = sent < 0 ? errno : 0;
        return (error == EPIPE || error == ECONNRESET) ? Status::Closed : Status::Failed;
    }
    return Status::Ok;
}

FtpSocket::Status FtpSocket::Receive(char *buffer, std::size_t size, std::size_t &received,
                                     int timeoutMs, const std::atomic<int> *stopFlag, int &error)
{
    error = 0;
    received = 0;
    if (fd_ < 0)
        return Status::Closed;
    if (ssl_) {
        ERR_clear_error();
        for (;;) {
            std::size_t got = 0;
            // On success at least one byte was read, so received is never 0 with an open TLS
            // connection.
            const int result = SSL_read_ex(ssl_, buffer, size, &got);
            if (result == 1) {
                received = got;
                return Status::Ok;
            }
            const int kind = SSL_get_error(ssl_, result);
            if (kind == SSL_ERROR_ZERO_RETURN)
                return Status::Ok; // close_notify: the end of the data
            // The peer closed TCP without a close_notify; the end is reported like a normal one
            // (received 0) and only uncleanEnd_ tells the difference.
            if (kind == SSL_ERROR_SSL
                && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                // An end, but one an attacker could have made: the caller
                // decides whether everything had arrived.
                ERR_clear_error();
                uncleanEnd_ = true;
                return Status::Ok;
            }
            const Status status = TlsRetry(result, timeoutMs, stopFlag, error);
            if (status != Status::Ok)
                return status;
        }
    }
    for (;;) {
        // got 0 means the peer closed its side, returned as Ok with received 0.
        const ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got >= 0) {
            received = static_cast<std::size_t>(got);
            return Status::Ok;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const Status waited = Wait(POLLIN, timeoutMs, stopFlag);
            if (waited != Status::Ok)
                return waited;
            continue;
        }
        error = errno;
        return error == ECONNRESET ? Status::Closed : Status::Failed;
    }
}

bool FtpSocket::PeerAddress(sockaddr_storage &address, socklen_t &length) const
{
    // In-out length: the full storage size goes in, the address's real size comes back.
    length = sizeof address;
    return fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0;
}

FtpSocket::Status FtpSocket::TlsRetry(int result, int timeoutMs,
                                     const std::atomic<int> *stopFlag, int &error)
{
    // errno is saved before SSL_get_error can change it; the SSL_ERROR_SYSCALL case needs the
    // errno of the failed send or recv.
    const int saved = errno;
    const int kind = SSL_get_error(ssl_, result);
    // OpenSSL may need to read during a write or the handshake, so the wait follows what it asked
    // for, not what the caller is doing.
    if (kind == SSL_ERROR_WANT_READ)
        return Wait(POLLIN, timeoutMs, stopFlag);
    if (kind == SSL_ERROR_WANT_WRITE)
        return Wait(POLLOUT, timeoutMs, stopFlag);
    // A syscall error with errno 0 means the peer closed mid-call; it becomes Closed with a text,
    // and EINTR just asks for another try.
    if (kind == SSL_ERROR_SYSCALL) {
        ERR_clear_error();
        if (saved == EINTR)
            return Status::Ok;
        error = saved;
        tlsError_ = saved ? QString() : QStringLiteral("the connection was closed");
        return (saved == 0 || saved == EPIPE || saved == ECONNRESET) ? Status::Closed
                                                                      : Status::Failed;
    }
    // Any other kind, such as a protocol error, takes its text from the error queue and ends the
    // call.
    tlsError_ = FtpTls::ErrorText();
    return Status::Failed;
}

FtpSocket::Status FtpSocket::StartTls(ssl_st *ssl, int timeoutMs,
                                      const std::atomic<int> *stopFlag, int &error)
{
    error = 0;
    tlsError_.clear();
    uncleanEnd_ = false;
    // The old SSL object is freed and the new one taken over before the descriptor is checked, so
    // ssl is owned, and freed by Close, even when Closed is returned.
    FreeTls();
    ssl_ = ssl;
    if (fd_ < 0)
        return Status::Closed;
    BIO *bio = SocketBio(fd_);
    if (!bio) {
        tlsError_ = FtpTls::ErrorText();
        return Status::Failed;
    }
    // One BIO serves both directions; the SSL object owns it and frees it with itself.
    SSL_set_bio(ssl_, bio, bio);
    ERR_clear_error();
    for (;;) {
        const int result = SSL_connect(ssl_);
        if (result == 1)
            return Status::Ok;
        const Status status = TlsRetry(result, timeoutMs, stopFlag, error);
        if (status != Status::Ok) {
            // A handshake cut without errno still gets a text, so TlsError is never empty after
            // Closed here.
            if (status == Status::Closed && tlsError_.isEmpty())
                tlsError_ = QStringLiteral("the connection was closed");
            return status;
        }
    }
}

void FtpSocket::FreeTls()
{
    if (ssl_) {
        // A connection ended in order keeps its session resumable (OpenSSL
        // gives up sessions of connections freed half-way).
        if (!reset_ && SSL_is_init_finished(ssl_))
            SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

void FtpSocket::ShutdownWrite(int timeoutMs, const std::atomic<int> *stopFlag)
{
    if (fd_ < 0)
        return;
    if (ssl_) {
        // Our close_notify only; the peer's is not waited for.
        ERR_clear_error();
        for (;;) {
            // SSL_shutdown returns 0 once our close_notify is sent and 1 if the peer's also
            // arrived; either ends the loop, only a negative result retries.
            const int result = SSL_shutdown(ssl_);
            if (result >= 0)
                break;
            int error = 0;
            // On time-out, stop or error the loop gives up, and the write side is still shut
            // below.
            if (TlsRetry(result, timeoutMs, stopFlag, error) != Status::Ok)
                break;
        }
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
}

void FtpSocket::DrainToEnd(int timeoutMs, const std::atomic<int> *stopFlag)
{
    char buffer[4096];
    // Bounded: a peer that keeps sending is not read forever.
    for (int i = 0; i < 64; ++i) {
        std::size_t received = 0;
        int error = 0;
        // At most 64 reads of 4096 bytes, 262144 bytes in all; each Receive has its own timeoutMs,
        // and the first end, error or time-out stops draining.
        if (Receive(buffer, sizeof buffer, received, timeoutMs, stopFlag, error) != Status::Ok
            || received == 0)
            return;
    }
}

void FtpSocket::Close()
{
    // The SSL object and its BIO, which holds the descriptor number, are freed before the
    // descriptor is closed.
    FreeTls();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FtpSocket::Reset()
{
    if (fd_ >= 0) {
        // Linger on with zero time makes close() send a reset and drop unsent data.
        const linger off{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        // reset_ keeps FreeTls from marking the session as shut down, so a connection given up
        // half-way does not leave a resumable session.
        reset_ = true;
        Close();
        reset_ = false;
    }
}
