/*
 * Reads and writes the per-user value store as text lines of kind, name and hex data. Load opens
 * the file through LocalFile and limits its size. It reads the whole file and passes the bytes to
 * Parse. Parse splits each line with Words, maps the first word with KindFromWord, checks the name
 * with ValidName and the hex with DecodeHex, and drops any line that fails a check. Format writes
 * the same layout back with KindWord and toHex, and Save hands that text to
 * LocalFile::WriteAtomically with mode 0600. Find is the case-insensitive lookup that keeps one
 * value per name.
 */
#include "settings/RegistryStore.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each kind maps to the word written to the file. The return after the switch covers a value
// outside the enum, which is written as "text".
const char *KindWord(RegistryStore::Value::Kind kind)
{
    switch (kind) {
    case RegistryStore::Value::Text:
        return "text";
    case RegistryStore::Value::Binary:
        return "binary";
    case RegistryStore::Value::Protected:
        return "protected";
    case RegistryStore::Value::Keyring:
        return "keyring";
    }
    return "text";
}

// Matching is exact and case-sensitive against the four KindWord results. "Text" or "TEXT" leave
// kind unchanged and return false, so Parse drops the line.
bool KindFromWord(const QByteArray &word, RegistryStore::Value::Kind &kind)
{
    for (auto k : {RegistryStore::Value::Text, RegistryStore::Value::Binary,
                   RegistryStore::Value::Protected, RegistryStore::Value::Keyring}) {
        if (word == KindWord(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Both cases are accepted, though Format writes only lower case. -1 marks any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict: an odd length or any other character makes the line malformed.
bool DecodeHex(const char *p, qsizetype n, QByteArray &out)
{
    if (n % 2 != 0)
        return false;
    // out is sized before decoding. On a bad digit it is left partly filled, but Parse then drops
    // the whole line.
    out.resize(n / 2);
    for (qsizetype i = 0; i < n; i += 2) {
        const int hi = HexDigit(p[i]);
        const int lo = HexDigit(p[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For example, "4f" gives hi 4 and lo 15, so out[0] becomes 0x4F.
        out[i / 2] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line at blanks into at most four words (a fourth means malformed).
QList<QByteArray> Words(const char *p, qsizetype n)
{
    QList<QByteArray> words;
    qsizetype i = 0;
    // The loop stops once four words are collected. For example, "text PORT 3231" yields three
    // words, while "text PORT 32 31" yields four and Parse rejects it.
    while (i < n && words.size() < 4) {
        while (i < n && IsBlank(p[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !IsBlank(p[i]))
            ++i;
        // A run of blanks at the end leaves i equal to start and adds no word. Because '\r' counts
        // as a blank, "text A\r" from a CRLF file still gives two words.
        if (i > start)
            words.append(QByteArray(p + start, i - start));
    }
    return words;
}

} // namespace

bool RegistryStore::ValidName(const QString &name)
{
    // The check allows 0x21 to 0x7E, which is printable ASCII without the space, so a name can
    // never split into two words.
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (QChar c : name) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

qsizetype RegistryStore::Find(const QList<Value> &values, const QString &name)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        // This is a linear scan, so "Port" finds "PORT". It returns -1 when no value has the name.
        if (values[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void RegistryStore::Parse(const QByteArray &content, QList<Value> &values)
{
    // The list is cleared first, so values the caller held never mix with the file's.
    values.clear();
    const char *p = content.constData();
    const qsizetype n = content.size();
    qsizetype i = 0;
    while (i < n) {
        const char *nl = static_cast<const char *>(
            std::memchr(p + i, '\n', static_cast<size_t>(n - i)));
        // A last line without a newline ends at n.
        const qsizetype end = nl ? nl - p : n;
        const QList<QByteArray> words = Words(p + i, end - i);
        // i moves past the newline before any continue, so every skipped line still advances the
        // scan.
        i = end + 1;
        // Two words mean a value with empty data, and three mean hex data follows.
        if (words.isEmpty() || words[0].startsWith('#') || words.size() < 2 || words.size() > 3)
            continue;
        Value value;
        if (!KindFromWord(words[0], value.kind))
            continue;
        value.name = ByteText::Text(words[1]);
        if (!ValidName(value.name))
            continue;
        if (words.size() == 3 && !DecodeHex(words[2].constData(), words[2].size(), value.data))
            continue;
        // A keyring line keeps no data even if hex follows it, because the bytes live in the
        // keyring.
        if (value.kind == Value::Keyring)
            value.data.clear();
        // The first line of a name is the value; a later duplicate is dropped.
        if (Find(values, value.name) >= 0)
            continue;
        values.append(value);
    }
}

QByteArray RegistryStore::Format(const QList<Value> &values)
{
    // The header starts with '#', so Parse passes over it when the file is read back.
    QByteArray out =
        "# Larkvault per-user settings: kind name hex-data. Keep private (mode 0600).\n";
    for (const Value &value : values) {
        out += KindWord(value.kind);
        out += ' ';
        out += ByteText::Bytes(value.name);
        out += ' ';
        // A keyring value is written as kind, name and a trailing blank. Words skips that blank,
        // so the line reads back as two words with empty data.
        if (value.kind != Value::Keyring)
            out += value.data.toHex();
        out += '\n';
    }
    return out;
}

RegistryStore::LoadResult RegistryStore::Load(const QString &path, QList<Value> &values,
                                              QString &error)
{
    values.clear();
    LocalFile file;
    if (!file.Open(path, LocalFile::ForRead)) {
        error = u"Cannot open the settings store "_s + path + u": "_s + file.ErrorText();
        // Exists separates a file that is present but could not be opened (Unreadable) from no
        // file at all (Missing).
        return LocalFile::Exists(path) ? Unreadable : Missing;
    }
    const std::int64_t size = file.Size();
    // A negative size means Size failed. Both that and a file over MaxFileSize count as
    // Unreadable.
    if (size < 0 || size > MaxFileSize) {
        error = u"The settings store "_s + path + u" is not a settings store"_s;
        return Unreadable;
    }
    QByteArray content(static_cast<qsizetype>(size) + 1, Qt::Uninitialized);
    const std::int64_t got = file.Read(content.data(), content.size());
    if (got < 0 || got > size) {
        error = u"Cannot read the settings store "_s + path;
        return Unreadable;
    }
    // A shorter read, from a file that shrank, is parsed as far as it goes.
    content.truncate(static_cast<qsizetype>(got));
    Parse(content, values);
    return Loaded;
}

bool RegistryStore::Save(const QString &path, const QList<Value> &values, QString &error)
{
    if (!LocalFile::WriteAtomically(path, Format(values), 0600)) {
        error = u"Cannot write the settings store "_s + path;
        return false;
    }
    return true;
}
