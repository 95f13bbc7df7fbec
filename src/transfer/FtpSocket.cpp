#include "transfer/FtpSocket.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {
constexpr int SliceMs = 200;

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
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Stopped(stopFlag))
            return Status::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Status::TimedOut;
        pollfd p{fd_, events, 0};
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
    Close();
    error = 0;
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
    for (;;) {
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
    length = sizeof address;
    return fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0;
}

void FtpSocket::ShutdownWrite()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void FtpSocket::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FtpSocket::Reset()
{
    if (fd_ >= 0) {
        const linger off{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        Close();
    }
}
