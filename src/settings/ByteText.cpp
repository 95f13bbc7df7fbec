/*
 * Converts between QString and bytes as Latin-1, one character per byte. Display and FromDisplay
 * cross over to UTF-8 for text a person reads or types.
 */
#include "settings/ByteText.h"

QByteArray ByteText::Bytes(const QString &text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *dst = out.data();
    const QChar *src = text.constData();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t c = src[i].unicode();
        // A character above 255 cannot fit in one byte, so a round trip turns it into '?'.
        dst[i] = c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

QString ByteText::Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QString ByteText::Text(const char *bytes, qsizetype size)
{
    return QString::fromLatin1(bytes, size);
}

QString ByteText::Display(const QString &text)
{
    return QString::fromUtf8(Bytes(text));
}

QString ByteText::FromDisplay(const QString &text)
{
    return Text(text.toUtf8());
}
