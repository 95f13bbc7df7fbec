#pragma once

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

private:
    int Help(const QString &command);
    int CmdSet(const QStringList &words);
    int CmdLog(const QStringList &words);
};
