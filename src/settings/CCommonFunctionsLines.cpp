// Line files: one byte per character, "\n" written, CR LF accepted on reading.
#include "settings/CCommonFunctions.h"

#include "settings/ByteText.h"

#include "settings/LocalFile.h"

namespace {

// Covers the C whitespace set. Because '\r' is included, a CR LF line trims to the same text as an
// LF line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

CCommonFunctions::~CCommonFunctions() = default;

void CCommonFunctions::SplitFields(const QString &text, QStringList &fields,
                                   const QString &delimiter)
{
    // Clearing first lets a caller reuse one list for every line.
    fields.clear();
    // An empty delimiter would never move start forward, so the whole text becomes one field, or
    // no field when the text is empty.
    if (delimiter.isEmpty()) {
        if (!text.isEmpty())
            fields.append(text);
        return;
    }
    qsizetype start = 0;
    const qsizetype n = text.size();
    // With "=", "A=B=" gives {"A","B"}, because the trailing delimiter leaves start equal to n.
    // "=B" gives {"","B"}.
    while (start < n) {
        const qsizetype at = text.indexOf(delimiter, start);
        if (at < 0)
            break;
        fields.append(text.mid(start, at - start));
        start = at + delimiter.size();
    }
    if (start < n)
        fields.append(text.mid(start));
}

// Appends to lines without clearing it. Each line is trimmed at both ends, and lines left empty
// are skipped. Returns 0 only when the file cannot be read.
int CCommonFunctions::ReadLines(QStringList &lines, const QString &path)
{
    QByteArray all;
    if (!LocalFile::ReadAll(path, all))
        return 0;
    const char *p = all.constData();
    const qsizetype n = all.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && p[end] != '\n')
            ++end;
        qsizetype a = i, b = end;
        while (a < b && IsBlank(p[a]))
            ++a;
        while (b > a && IsBlank(p[b - 1]))
            --b;
        if (b > a)
            lines.append(ByteText::Text(p + a, b - a));
        i = end + 1;
    }
    return 1;
}

int CCommonFunctions::AppendLine(const QString &text, const QString &path)
{
    return AppendLines(QStringList{text}, path);
}

int CCommonFunctions::AppendLines(const QStringList &lines, const QString &path)
{
    LocalFile file;
    if (!file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Append)) {
        lastError = QStringLiteral("Could not open ") + path + QStringLiteral(": ")
                    + file.ErrorText();
        return 0;
    }
    // All lines go out in one write, each ending in "\n". On open or write failure it returns 0
    // and sets lastError.
    QByteArray out;
    for (const QString &line : lines) {
        out += ByteText::Bytes(line);
        out += '\n';
    }
    if (!file.WriteAll(out.constData(), out.size())) {
        lastError = QStringLiteral("Could not write to ") + path + QStringLiteral(": ")
                    + file.ErrorText();
        return 0;
    }
    return 1;
}
