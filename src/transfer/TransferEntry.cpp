/*
 * Splits a batch entry into a name and a fixed number of trailing integer fields, each checked by
 * ParseNumber, which guards against 64-bit overflow digit by digit.
 */
#include "transfer/TransferEntry.h"

bool TransferEntry::ParseNumber(const QString &text, std::int64_t &value)
{
    value = 0;
    qsizetype at = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        at = 1;
    // An empty text or a lone "-" is rejected.
    if (at >= text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return false;
        const unsigned digit = c - u'0';
        // Checked before multiplying so magnitude never exceeds 2^63, the size of INT64_MIN;
        // "-9223372036854775808" passes.
        if (magnitude > (static_cast<std::uint64_t>(INT64_MAX) + 1 - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    // Negated in unsigned arithmetic: 2^63 becomes INT64_MIN without signed overflow.
    value = negative ? static_cast<std::int64_t>(0 - magnitude)
                     : static_cast<std::int64_t>(magnitude);
    return true;
}

bool TransferEntry::Parse(const QString &entry, int count, TransferEntry &parsed)
{
    if (count < 1 || count > MaxNumbers)
        return false;
    QString line = entry;
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // Cut the numbers off the end; a name may hold "," itself.
    qsizetype end = line.size();
    // Fields are cut from the last one back; "a,b,5,7" with count 2 gives texts "5" and "7" and
    // the name "a,b".
    for (int i = count - 1; i >= 0; --i) {
        if (end == 0)
            return false;
        const qsizetype comma = line.lastIndexOf(QLatin1Char(','), end - 1);
        if (comma < 0)
            return false;
        parsed.texts[i] = line.mid(comma + 1, end - comma - 1);
        if (!ParseNumber(parsed.texts[i], parsed.values[i]))
            return false;
        end = comma;
    }
    // The name may be empty, as in ",5".
    parsed.name = line.left(end);
    return true;
}
