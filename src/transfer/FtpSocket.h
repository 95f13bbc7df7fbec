#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>

// One non-blocking TCP socket of the FTP client. Every wait is a poll() in
// slices of at most 200 ms so that a stop request is seen within that time;
// the time-out counts from the last progress, not from the start of a call.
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

    bool IsOpen() const { return fd_ >= 0; }
    // The address of the peer, for a data connection to the same host.
    bool PeerAddress(sockaddr_storage &address, socklen_t &length) const;
    // Ends our sending side: the peer reads the end of the data.
    void ShutdownWrite();
    void Close();
    // Closes with a reset, for a connection given up half-way.
    void Reset();

private:
    Status Wait(short events, int timeoutMs, const std::atomic<int> *stopFlag);

    int fd_ = -1;
};
