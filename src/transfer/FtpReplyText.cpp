/*
 * Reads the numbers and names that FTP replies carry. Every parser builds on ParseUnsigned, which
 * takes only plain decimal digits and refuses overflow.
 */
#include "transfer/FtpReplyText.h"

namespace {
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

bool FtpReplyText::ParseUnsigned(const QByteArray &text, std::uint64_t &value)
{
    value = 0;
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // The check runs before multiplying: value*10+digit exceeds UINT64_MAX exactly when value
        // > (UINT64_MAX-digit)/10. With value 1844674407370955161, digit 5 passes, giving
        // UINT64_MAX, and digit 6 fails.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

bool FtpReplyText::ParseSize(const QByteArray &reply, std::uint64_t &size)
{
    // The last line, "ddd <size>", the size in plain decimal digits: no
    // sign, no base, nothing else (a server that says more says no size).
    size = 0;
    const QByteArray text = reply.trimmed();
    const QByteArray line = text.mid(text.lastIndexOf('\n') + 1).trimmed();
    // The last line needs at least one character after "ddd ". The code itself is not checked
    // here, since Size tests for 213 first. Example: "213-x\n213 1048576" gives 1048576.
    if (line.size() < 5 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])
        || line[3] != ' ')
        return false;
    return ParseUnsigned(line.mid(4).trimmed(), size);
}

bool FtpReplyText::ParseEpsvPort(const QByteArray &reply, std::uint16_t &port)
{
    const qsizetype open = reply.indexOf('(');
    const qsizetype close = reply.indexOf(')', open + 1);
    if (open < 0 || close < 0)
        return false;
    const QByteArray inside = reply.mid(open + 1, close - open - 1);
    // <d><d><d>port<d> with the same delimiter four times.
    if (inside.size() < 5)
        return false;
    // The delimiter may be any non-digit. "|||6446|" gives the middle "6446", taken from index 3
    // with the size minus 4 bytes. A port of 0 or above 65535 fails.
    const char d = inside[0];
    if (IsDigit(d) || inside[1] != d || inside[2] != d || inside.back() != d)
        return false;
    std::uint64_t value = 0;
    if (!ParseUnsigned(inside.mid(3, inside.size() - 4), value) || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool FtpReplyText::ParsePasvPort(const QByteArray &reply, std::uint16_t &port)
{
    qsizetype i = 3;
    while (i < reply.size() && !IsDigit(reply[i]))
        ++i;
    std::uint64_t numbers[6];
    for (int n = 0; n < 6; ++n) {
        const qsizetype start = i;
        while (i < reply.size() && IsDigit(reply[i]) && i - start < 4)
            ++i;
        if (!ParseUnsigned(reply.mid(start, i - start), numbers[n]) || numbers[n] > 255)
            return false;
        if (n < 5) {
            if (i >= reply.size() || reply[i] != ',')
                return false;
            ++i;
        }
    }
    if (i < reply.size() && IsDigit(reply[i]))
        return false;
    // The six numbers are separated by bare commas with no blanks. A fifth number 4 and a sixth
    // number 1 give port 4*256+1 = 1025; both zero is refused.
    const std::uint64_t value = numbers[4] * 256 + numbers[5];
    if (value == 0)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool FtpReplyText::ParseFolder(const QByteArray &reply, QByteArray &folder)
{
    folder.clear();
    qsizetype i = reply.indexOf('"');
    if (i < 0)
        return false;
    for (++i; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            // A doubled quote is one literal quote, so the name a ""b"" c inside the quotes gives
            // a "b" c. An LF or the end of the reply before the closing quote fails.
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                folder += '"';
                ++i;
                continue;
            }
            return true;
        }
        if (reply[i] == '\n')
            return false;
        folder += reply[i];
    }
    return false;
}
