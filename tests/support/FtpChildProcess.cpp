/*
 * Starts and controls child processes with fork and execve. Spawn builds argv and an environment
 * made of the parent's variables plus the given entries, then wires the given descriptors to the
 * child's stdin and stdout. Start keeps a pipe to each stream for a long-running server, ReadLine
 * splits its stdout into lines through the pending_ buffer, and Stop closes both pipes before
 * signalling and reaping the child. Run and Output are one-shot helpers: they write all the input
 * or read all the output, then block until the child exits and turn its status into an exit code.
 */
#include "support/FtpChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
pid_t Spawn(const QList<QByteArray> &argv, const QList<QByteArray> &env, int in, int out)
{
    // All strings and pointer arrays are built before fork, so the child itself only calls dup2,
    // execve and _exit.
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    // Extra entries are appended after the inherited ones, so a name present in both appears twice
    // in envp.
    std::vector<QByteArray> envCopy;
    for (char **e = environ; *e; ++e)
        envCopy.emplace_back(*e);
    for (const QByteArray &e : env)
        envCopy.push_back(e);
    std::vector<char *> envp;
    for (QByteArray &e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    // A negative descriptor leaves that stream inherited from the parent. The O_CLOEXEC pipe ends
    // close at execve, but the dup2 copies stay open because dup2 clears that flag. If execve
    // fails, _exit(127) ends the child without running the parent's exit handlers copied by fork.
    if (pid == 0) {
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0)
            ::dup2(out, 1);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}
} // namespace

FtpChildProcess::~FtpChildProcess()
{
    Stop();
}

bool FtpChildProcess::Start(const QList<QByteArray> &argv, const QList<QByteArray> &env)
{
    int in[2], out[2];
    // Both pipes are close-on-exec so the child does not keep the parent's ends open; otherwise
    // closing stdin_ would never give the server end of file.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // The child's ends are closed in the parent right after Spawn, so that each side sees end of
    // file when the other closes its end.
    pid_ = Spawn(argv, env, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    return pid_ > 0;
}

bool FtpChildProcess::ReadLine(QByteArray &line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered lines are returned before any new read, so several lines that arrive in one
        // read are handed out one per call. For example, pending_ "ready\nport 21" returns "ready"
        // and keeps "port 21".
        const qsizetype lf = pending_.indexOf('\n');
        if (lf >= 0) {
            line = pending_.left(lf);
            pending_.remove(0, lf + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || stdout_ < 0)
            return false;
        pollfd p{stdout_, POLLIN, 0};
        // A poll that times out or is interrupted loops back, where the remaining time is checked
        // again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
        // Zero bytes (the child closed stdout) or a read error ends with false; partial text
        // without an LF stays in pending_.
        if (got <= 0)
            return false;
        pending_.append(buffer, got);
    }
}

bool FtpChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this a non-blocking check; once the child is reaped, the pid is cleared so no
    // later kill or waitpid targets a reused id.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void FtpChildProcess::Stop()
{
    // Closing stdin first lets a server that ends on end of file exit by itself before SIGTERM is
    // sent.
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
        stdout_ = -1;
    }
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // 200 checks, 10 ms apart, make up the two seconds allowed before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int FtpChildProcess::Run(const QList<QByteArray> &argv, const QByteArray &input)
{
    ::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end us
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = Spawn(argv, {}, in[0], -1);
    ::close(in[0]);
    if (pid <= 0) {
        ::close(in[1]);
        return -1;
    }
    const char *data = input.constData();
    qsizetype left = input.size();
    // Writes in a loop because a pipe write may accept only part of the data. A failed write stops
    // the feeding, and the child still gets end of file when the pipe is closed.
    while (left > 0) {
        const ssize_t n = ::write(in[1], data, static_cast<size_t>(left));
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    ::close(in[1]);
    int status = 0;
    // Retries waitpid while a signal interrupts it; a child ended by a signal returns -1, the same
    // value as a failure to start.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FtpChildProcess::Output(const QList<QByteArray> &argv, QByteArray &output)
{
    output.clear();
    FtpChildProcess child;
    if (!child.Start(argv))
        return -1;
    ::close(child.stdin_);
    child.stdin_ = -1;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(child.stdout_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, got);
    }
    int status = 0;
    while (::waitpid(child.pid_, &status, 0) < 0 && errno == EINTR) { }
    // pid_ is cleared after reaping so the child object's destructor does not signal or wait for
    // the process again.
    child.pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
