#pragma once

#include "transfer/FtpListEntry.h"

#include <QByteArray>

// Turns one line of a folder listing (without its line end) into an entry.
// Lines that carry no entry give false: headers such as "total 8", the
// entries "." and "..", unknown forms, and names that cannot be one entry of
// this folder (empty, or holding "/" or a control character) - a hostile
// server must not make the caller walk or write outside the folder it lists,
// nor break the one-line records the names go into.
class FtpListParser
{
public:
    // MLSD: "fact=value;fact=value; name" (RFC 3659).
    static bool ParseMlsd(const QByteArray &line, FtpListEntry &entry);
    // LIST: the Unix "ls -l" form or the DOS/IIS form.
    static bool ParseList(const QByteArray &line, FtpListEntry &entry);
    static bool AcceptableName(const QByteArray &name);

private:
    static bool ParseUnix(const QByteArray &line, FtpListEntry &entry);
    static bool ParseDos(const QByteArray &line, FtpListEntry &entry);
};
