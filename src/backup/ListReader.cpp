/*
 * Splits a whole list file into text lines, byte for byte, trimming nothing but a carriage return
 * at the end of a line.
 */
#include "backup/ListReader.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

bool ListReader::ReadLines(const QString &path, QStringList &lines)
{
    QByteArray all;
    if (!LocalFile::ReadAll(path, all))
        return false;
    const char *p = all.constData();
    const qsizetype n = all.size();
    qsizetype i = 0;
    while (i < n) {
        const char *nl = static_cast<const char *>(memchr(p + i, '\n', static_cast<size_t>(n - i)));
        const qsizetype end = nl ? nl - p : n;
        qsizetype b = end;
        if (b > i && p[b - 1] == '\r')
            --b;
        if (b > i)
            lines.append(ByteText::Text(p + i, b - i));
        // Steps past the line feed; when the last line has none, end is n, so i becomes n + 1 and
        // the loop ends.
        i = end + 1;
    }
    return true;
}
