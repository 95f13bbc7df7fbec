/*
 * Gives one test user a private temporary tree with home, config, data and run folders, and runs
 * the built command-line program with HOME and the XDG variables pointed into that tree and TZ
 * fixed to UTC. Run starts the program through Start, feeds its stdin, waits, and gathers the exit
 * code and both output streams into a CliResult. StoreLine then reads the store file the program
 * wrote under config. Every path comes from the one TempFolder the object owns, so each sandbox is
 * kept apart from the others and from the real user's folders.
 */
#pragma once

// One user's state for the command-line program: its own XDG folders and
// HOME, no session bus (secrets stay in the 0600 store file), and a way to
// run the built `larkvault` in it.

#include "settings/ByteText.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/stat.h>

// code stays -1 when the run timed out and becomes -2 when the program did not exit normally;
// otherwise it holds the program's exit code.
struct CliResult {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

class CliSandbox
{
public:
    CliSandbox()
    {
        // Each folder is made with mode 0700 under the temporary path, and an existing folder is
        // left as it is.
        for (const char *sub : {"/home", "/config", "/data", "/run"})
            ::mkdir(QByteArray(Native(dir_.Path()) + sub).constData(), 0700);
    }

    // The build directory macro is joined to the rest of the path as a string literal, so the path
    // is fixed at compile time.
    static QString Program() { return QStringLiteral(LARKVAULT_BINARY_DIR "/src/cli/larkvault"); }

    const TempFolder &Dir() const { return dir_; }
    // Both paths sit under the folders that Environment passes as XDG_DATA_HOME and
    // XDG_CONFIG_HOME.
    QString UserFolder() const { return dir_.File(QStringLiteral("data/Larkvault")); }
    QString StoreFile() const { return dir_.File(QStringLiteral("config/Larkvault/registry")); }

    QProcessEnvironment Environment() const
    {
        // Starts from the test's own environment so that PATH and similar variables pass through,
        // then overrides only the variables that locate user state.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), dir_.File(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.File(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.File(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.File(QStringLiteral("run")));
        // With a fixed time zone, local times the program prints are the same on every machine.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        return env;
    }

    // Starts the program (the caller waits); stdin gets input, then closes.
    void Start(QProcess &process, const QStringList &args, const QByteArray &input = {}) const
    {
        process.setProcessEnvironment(Environment());
        process.setWorkingDirectory(dir_.Path());
        process.start(Program(), args);
        // Input is written only after the start is confirmed, and closing the write channel gives
        // the program end of file on stdin even when no input was given.
        process.waitForStarted();
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
    }

    CliResult Run(const QStringList &args, const QByteArray &input = {},
                  int timeoutMs = 300000) const
    {
        QProcess process;
        Start(process, args, input);
        CliResult result;
        // On a time-out the child is killed and reaped, and the result keeps code -1 with "timed
        // out" as its error and no output.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.err = "timed out";
            return result;
        }
        // A crash or a signal gives -2, so a test can tell it apart from any exit code.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // The store file's line of a value ("kind NAME hex"), or "".
    QByteArray StoreLine(const QByteArray &name) const
    {
        // The second space-separated field is compared with name: "kind NAME hex" splits into
        // [kind, NAME, hex], and value(1) is NAME. For a line with fewer than two fields, value(1)
        // yields an empty field and does not go out of range.
        const QByteArray content = dir_.Read(QStringLiteral("config/Larkvault/registry"));
        for (const QByteArray &line : content.split('\n'))
            if (line.split(' ').value(1) == name)
                return line;
        return {};
    }

    static QByteArray Native(const QString &path) { return ByteText::Bytes(path); }

private:
    TempFolder dir_;
};
