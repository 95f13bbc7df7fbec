#pragma once

#include <QString>

// Where the command-line front end talks: messages for people on stderr,
// data on stdout. Texts of the core hold bytes (see ByteText) and are
// written as those bytes.
class CliConsole
{
public:
    static void Message(const QString &text);
    static void Data(const QString &text);
    static bool StderrIsTerminal();
    // Reads a password from the terminal without echo ("" when none could be
    // read); fromStdin reads the first line of standard input instead.
    static bool ReadPassword(const QString &prompt, bool fromStdin, QString &password);
    // Asks a yes/no question on the terminal; false without a terminal.
    static bool AskYesNo(const QString &question);
    // A line that is redrawn in place on a terminal.
    static void Status(const QString &text);
    static void EndStatus();
};
