#pragma once

#include "shell/InstanceLock.h"

#include <QString>
#include <QStringList>

// The command-line front end: one command per call, over the same core,
// list files, settings and stores as the desktop program.
class LarkvaultCli
{
public:
    // Exit codes.
    static constexpr int Done = 0;
    static constexpr int Failed = 1;
    static constexpr int Usage = 2;
    static constexpr int Partial = 3;

    int Run(int argc, char **argv);

    // The folder of the running program (INSTALL_DIR of an installation).
    static QString ProgramFolder();
    // A path made absolute against the current folder.
    static QString Absolute(const QString &path);

private:
    int Dispatch(const QString &command, const QStringList &words);
    int Help(const QString &command);
    int UsageError(const QString &command, const QString &detail = QString());
    // The single-instance lock; false (after saying why) when another
    // instance holds it or it cannot be taken.
    bool TakeLock();

    int CmdInit(const QStringList &words);
    int CmdServer(const QStringList &words);
    int CmdSet(const QStringList &words);
    int CmdConfig(const QStringList &words);
    int CmdStatus(const QStringList &words);
    int CmdList(const QStringList &words);
    int CmdLog(const QStringList &words);
    int CmdKeys(const QStringList &words);
    int CmdCipher(const QString &command, const QStringList &words);
    int CmdRun(const QString &command, const QStringList &words);

    InstanceLock lock_;
};
