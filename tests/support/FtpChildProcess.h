#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// A child process for the test servers and the tools tests run, on plain
// fork/exec: its stdin is a pipe we hold (servers end when it closes), its
// stdout a pipe we read the ready line from, its stderr ours. Not QProcess:
// its child starts in our memory, unseen by ThreadSanitizer, whose state then
// no longer matches our threads'.
class FtpChildProcess
{
public:
    FtpChildProcess() = default;
    ~FtpChildProcess();
    FtpChildProcess(const FtpChildProcess &) = delete;
    FtpChildProcess &operator=(const FtpChildProcess &) = delete;

    // argv[0] is the program's full path; env entries "NAME=value" are added.
    bool Start(const QList<QByteArray> &argv, const QList<QByteArray> &env = {});
    // One line of stdout, without its LF; false on time-out or end.
    bool ReadLine(QByteArray &line, int timeoutMs);
    bool Running();
    // SIGTERM, then SIGKILL when it has not ended within two seconds.
    void Stop();

    // Runs a program to its end with input on stdin; its exit code, -1 on failure.
    static int Run(const QList<QByteArray> &argv, const QByteArray &input = {});
    // Runs a program to its end; its exit code (-1 on failure) and stdout.
    static int Output(const QList<QByteArray> &argv, QByteArray &output);

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    QByteArray pending_;
};
