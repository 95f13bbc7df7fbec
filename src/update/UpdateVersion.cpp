/*
 * Turns the server's version reply into a text to show and a number to compare. Number drops the
 * dots and reads the rest in the way the C library's wide conversion does, clamping to int instead
 * of overflowing. Clean keeps only the first line of the trimmed reply.
 */
#include "update/UpdateVersion.h"

#include <QRegularExpression>

#include <climits>

int UpdateVersion::Number(const QString &text)
{
    QString digits = text;
    digits.remove(u'.');
    qsizetype i = 0;
    // The white space of the C library's wide conversion: blank, tab, line
    // breaks, vertical tab and form feed.
    while (i < digits.size()
           && (digits[i] == u' ' || (digits[i].unicode() >= 9 && digits[i].unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        negative = digits[i] == u'-';
        ++i;
    }
    long long value = 0;
    // The running value is capped at INT_MAX + 1, so a long digit string cannot overflow long
    // long. Negated, that cap is exactly INT_MIN, so "-2147483648" and any longer negative string
    // both give INT_MIN.
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        value = value * 10 + (digits[i].unicode() - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

QString UpdateVersion::Clean(const QString &reply)
{
    // Trimming first means a reply that starts with blank lines still yields its first line of
    // text.
    QString line = reply.trimmed();
    const qsizetype end = line.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (end >= 0)
        line.truncate(end);
    // The line is trimmed again and cut to 255 characters, so "1.21\r\n" gives "1.21".
    return line.trimmed().left(255);
}
