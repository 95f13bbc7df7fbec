/*
 * Turns one listing line into an FtpListEntry, either from MLSD facts or from the Unix or DOS form
 * of LIST, which ParseList tries in that order. Words are found as blank-separated tokens with
 * their byte positions, and the name is cut from the raw line after the last column it needs, so
 * names may hold blanks. Small predicates recognise months, days, times, years and DOS dates, so
 * the date can anchor the columns around it. Each parser checks the name with AcceptableName and
 * writes the entry only on success.
 */
#include "transfer/FtpListParser.h"

#include "settings/ByteText.h"
#include "transfer/FtpReplyText.h"

#include <QList>

namespace {
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A half-open byte range [start, end) into the line, so the rest of the line can be cut from a
// word's end instead of rejoining words.
struct Token {
    qsizetype start;
    qsizetype end;
};

// The blank-separated words of a line with their positions.
QList<Token> Tokens(const QByteArray &line, int most)
{
    QList<Token> tokens;
    qsizetype i = 0;
    // Splitting stops after most words; the rest of the line stays unsplit and is read by
    // position.
    while (i < line.size() && tokens.size() < most) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        const qsizetype start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        tokens.append({start, i});
    }
    return tokens;
}

QByteArray Word(const QByteArray &line, const Token &t)
{
    return line.mid(t.start, t.end - t.start);
}

bool IsMonth(const QByteArray &word)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = word.toLower();
    for (const char *m : months)
        if (lower == m)
            return true;
    return false;
}

bool AllDigits(const QByteArray &word, qsizetype from = 0, qsizetype to = -1)
{
    if (to < 0)
        to = word.size();
    if (from >= to)
        return false;
    for (qsizetype i = from; i < to; ++i)
        if (!IsDigit(word[i]))
            return false;
    return true;
}

// "12:00", "9:05" or a year.
bool IsTimeOrYear(const QByteArray &word)
{
    const qsizetype colon = word.indexOf(':');
    if (colon < 0)
        return word.size() == 4 && AllDigits(word);
    // The colon must sit at index 1 or 2 with exactly two digits after it: "9:05" and "12:00"
    // pass, "123:45" and "12:5" fail. Without a colon, only four digits pass.
    return colon >= 1 && colon <= 2 && word.size() - colon == 3 && AllDigits(word, 0, colon)
           && AllDigits(word, colon + 1);
}

// "03-01-20", "03-01-2020" or with "/".
bool IsDosDate(const QByteArray &word)
{
    if (word.size() != 8 && word.size() != 10)
        return false;
    const char sep = word[2];
    return (sep == '-' || sep == '/') && word[5] == sep && AllDigits(word, 0, 2)
           && AllDigits(word, 3, 5) && AllDigits(word, 6);
}

// "12:00PM", "09:15AM" or "21:40".
bool IsDosTime(const QByteArray &word)
{
    QByteArray w = word.toUpper();
    if (w.endsWith("AM") || w.endsWith("PM"))
        w.chop(2);
    // Requiring the colon keeps a bare year such as "2020" from passing as a time.
    return IsTimeOrYear(w) && w.contains(':');
}
} // namespace

bool FtpListParser::AcceptableName(const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // Control characters too: a tab or a vertical tab at either end would be
    // trimmed away when the listing file is read back.
    for (char c : name) {
        // Through the cast, bytes from 0x80 up count as large values and pass; 0x00 to 0x1F and
        // 0x7F fail.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool FtpListParser::ParseMlsd(const QByteArray &line, FtpListEntry &entry)
{
    // The facts end at the first blank, and everything after it, blanks included, is the name.
    // "type=file;size=42; a b.txt" gives size 42 and the name "a b.txt"; the empty piece after the
    // last ";" has no "=" and is skipped.
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return false;
    const QByteArray name = line.mid(blank + 1);
    bool folder = false;
    bool haveSize = false;
    bool haveFact = false;
    std::uint64_t size = 0;
    for (const QByteArray &fact : line.left(blank).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            continue;
        haveFact = true;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            const QByteArray type = value.toLower();
            if (type == "cdir" || type == "pdir")
                return false;
            folder = type == "dir";
        } else if (key == "size" || (key == "sizd" && !haveSize)) {
            // "size" always replaces an earlier value, while "sizd" is read only as long as no
            // size has been read, so "size" wins in either order.
            haveSize = FtpReplyText::ParseUnsigned(value, size);
        }
    }
    if (!haveFact || !AcceptableName(name))
        return false;
    entry.name = ByteText::Text(name);
    entry.size = size;
    entry.folder = folder;
    return true;
}

bool FtpListParser::ParseList(const QByteArray &line, FtpListEntry &entry)
{
    return ParseUnix(line, entry) || ParseDos(line, entry);
}

bool FtpListParser::ParseUnix(const QByteArray &line, FtpListEntry &entry)
{
    // type+mode, links, owner, [group,] size, month, day, time-or-year, name
    if (line.size() < 10 || !QByteArray("-dlbcps").contains(line[0]))
        return false;
    // Example: "drwxr-xr-x 2 ftp ftp 4096 Mar 1 12:00 My Docs" has "Mar" at token 5. The search
    // from token 3 passes over "ftp" and "4096", takes 4096 from the token before the month, and
    // cuts "My Docs" from one byte past "12:00".
    const QList<Token> tokens = Tokens(line, 9);
    // Find the date: a month, a day and a time or year, with the size before it.
    for (qsizetype m = 3; m + 2 < tokens.size(); ++m) {
        if (!IsMonth(Word(line, tokens[m])))
            continue;
        const QByteArray day = Word(line, tokens[m + 1]);
        std::uint64_t dayValue = 0;
        if (!FtpReplyText::ParseUnsigned(day, dayValue) || dayValue < 1 || dayValue > 31
            || !IsTimeOrYear(Word(line, tokens[m + 2])))
            continue;
        std::uint64_t size = 0;
        // Once a whole date is found, a non-numeric word before it rejects the line instead of
        // searching on.
        if (!FtpReplyText::ParseUnsigned(Word(line, tokens[m - 1]), size))
            return false;
        const qsizetype nameStart = tokens[m + 2].end + 1;
        if (nameStart >= line.size())
            return false;
        QByteArray name = line.mid(nameStart);
        // For a link only the part before " -> " is the name. The entry is not a folder, since
        // only a leading 'd' sets folder.
        if (line[0] == 'l') {
            const qsizetype arrow = name.indexOf(" -> ");
            if (arrow >= 0)
                name.truncate(arrow);
        }
        if (!AcceptableName(name))
            return false;
        entry.name = ByteText::Text(name);
        entry.size = size;
        entry.folder = line[0] == 'd';
        return true;
    }
    return false;
}

bool FtpListParser::ParseDos(const QByteArray &line, FtpListEntry &entry)
{
    // Example: "03-01-20  09:15AM       1234 report.txt" gives size 1234 and the name from one
    // byte past it; after "<DIR>", every blank is skipped instead.
    const QList<Token> tokens = Tokens(line, 3);
    if (tokens.size() < 3 || !IsDosDate(Word(line, tokens[0])) || !IsDosTime(Word(line, tokens[1])))
        return false;
    const QByteArray third = Word(line, tokens[2]);
    qsizetype nameStart = tokens[2].end;
    bool folder = false;
    std::uint64_t size = 0;
    if (third.toUpper() == "<DIR>") {
        folder = true;
        while (nameStart < line.size() && IsBlank(line[nameStart]))
            ++nameStart;
    } else if (FtpReplyText::ParseUnsigned(third, size)) {
        ++nameStart; // the size column is right-aligned, one blank before the name
    } else {
        return false;
    }
    if (nameStart >= line.size())
        return false;
    const QByteArray name = line.mid(nameStart);
    if (!AcceptableName(name))
        return false;
    entry.name = ByteText::Text(name);
    entry.size = size;
    entry.folder = folder;
    return true;
}
