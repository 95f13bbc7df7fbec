#pragma once

#include <QByteArray>

#include <cstdint>

// Reads the values that FTP replies carry. Every function refuses numbers
// out of range instead of wrapping them.
class FtpReplyText
{
public:
    // "213 <size>" (the last line of the reply): plain decimal digits, 64-bit.
    static bool ParseSize(const QByteArray &reply, std::uint64_t &size);
    // "229 ... (|||port|)": the port.
    static bool ParseEpsvPort(const QByteArray &reply, std::uint16_t &port);
    // "227 ... (h1,h2,h3,h4,p1,p2)": the port; the host part is checked for
    // range but never used (data goes to the control connection's peer).
    static bool ParsePasvPort(const QByteArray &reply, std::uint16_t &port);
    // "257 "<folder>" ...": the folder, with doubled quotes made single.
    static bool ParseFolder(const QByteArray &reply, QByteArray &folder);
    // A decimal number of at most 64 bits, the whole text.
    static bool ParseUnsigned(const QByteArray &text, std::uint64_t &value);
};
