/*
 * Writes the command line's messages for people to stderr and its data to stdout as raw bytes. It
 * reads passwords and yes/no answers from /dev/tty and keeps one redrawable status line on stderr.
 * The file-scope statusShown flag records whether a status line is still open. Message() closes
 * that line with a newline first, so a message does not run into it.
 */
#include "cli/CliConsole.h"

#include "settings/ByteText.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

bool statusShown = false;

// Every write ends with a newline and a flush, so lines on the two streams appear in the order
// they were written.
void Write(FILE *stream, const QString &text)
{
    const QByteArray bytes = ByteText::Bytes(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Reads up to a newline or EOF and strips one trailing CR, so CRLF input works. The result is
// false only when EOF comes before any byte: "\n" gives an empty line and true, while "abc"
// followed by EOF gives true.
bool ReadLine(FILE *stream, QByteArray &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF && c != '\n')
        line.append(static_cast<char>(c));
    if (line.endsWith('\r'))
        line.chop(1);
    return c != EOF || !line.isEmpty();
}

} // namespace

void CliConsole::Message(const QString &text)
{
    EndStatus();
    Write(stderr, text);
}

void CliConsole::Data(const QString &text)
{
    Write(stdout, text);
}

bool CliConsole::StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool CliConsole::ReadPassword(const QString &prompt, bool fromStdin, QString &password)
{
    QByteArray line;
    if (fromStdin) {
        if (!ReadLine(stdin, line))
            return false;
        password = ByteText::Text(line);
        // The byte copy is overwritten once the password holds the text.
        std::memset(line.data(), 0, static_cast<size_t>(line.size()));
        return true;
    }
    // /dev/tty reaches the user even when the standard streams are redirected; the open fails when
    // there is no controlling terminal.
    FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    const QByteArray ask = ByteText::Bytes(prompt);
    std::fwrite(ask.constData(), 1, static_cast<size_t>(ask.size()), tty);
    std::fflush(tty);
    termios old{};
    // tcgetattr() fails when /dev/tty is not a terminal, and echo is then left alone.
    const bool isTerminal = ::tcgetattr(::fileno(tty), &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        // TCSAFLUSH also discards input typed before the prompt appeared.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(::fileno(tty), TCSAFLUSH, &quiet);
    }
    const bool ok = ReadLine(tty, line);
    if (isTerminal)
        ::tcsetattr(::fileno(tty), TCSAFLUSH, &old);
    // With echo off the Enter key was not shown, so the newline is written here.
    std::fputc('\n', tty);
    std::fclose(tty);
    password = ByteText::Text(line);
    std::memset(line.data(), 0, static_cast<size_t>(line.size()));
    return ok;
}

bool CliConsole::AskYesNo(const QString &question)
{
    FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    const QByteArray ask = ByteText::Bytes(question + u" [y/N] "_s);
    std::fwrite(ask.constData(), 1, static_cast<size_t>(ask.size()), tty);
    std::fflush(tty);
    QByteArray line;
    ReadLine(tty, line);
    std::fclose(tty);
    // Only replies that start with y or Y count as yes; an empty reply, EOF or anything else is
    // no.
    return line.trimmed().toLower().startsWith('y');
}

void CliConsole::Status(const QString &text)
{
    // Without a terminal, each status becomes a full line of its own.
    if (!StderrIsTerminal()) {
        Write(stderr, text);
        return;
    }
    const QByteArray bytes = ByteText::Bytes(text);
    // A carriage return followed by the ANSI erase-line sequence lets the new text overwrite the
    // old in place.
    std::fputs("\r\033[K", stderr);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    statusShown = true;
}

void CliConsole::EndStatus()
{
    if (statusShown) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        statusShown = false;
    }
}
