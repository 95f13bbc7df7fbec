/*
 * Splits restore-side list lines from the right, so commas inside paths stay in the path.
 * ParseCount turns the split number text into a count that saturates rather than wraps.
 */
#include "restore/RestoreListLine.h"

#include <limits>

bool RestoreListLine::SplitListing(const QString &line, QString &path, QString &size)
{
    const qsizetype comma = line.lastIndexOf(QLatin1Char(','));
    if (comma < 0) {
        path = line;
        size.clear();
        return false;
    }
    path = line.left(comma);
    size = line.mid(comma + 1);
    return true;
}

bool RestoreListLine::SplitRecord(const QString &line, QString &path, QString &size, QString &have)
{
    const qsizetype last = line.lastIndexOf(QLatin1Char(','));
    // A comma at index 0 leaves no room for an earlier comma, so it fails like a line with none.
    // Example: a,b,12,3 gives path a,b, size 12 and have 3.
    if (last <= 0)
        return false;
    const qsizetype before = line.lastIndexOf(QLatin1Char(','), last - 1);
    if (before < 0)
        return false;
    path = line.left(before);
    size = line.mid(before + 1, last - before - 1);
    have = line.mid(last + 1);
    return true;
}

std::uint64_t RestoreListLine::ParseCount(QStringView text)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only spaces and tabs are skipped. A sign is not a digit, so -5 and +5 both give 0.
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            break;
        const unsigned digit = c - u'0';
        // Checked before multiplying: value * 10 + digit would pass the largest uint64 exactly
        // when value exceeds (most - digit) / 10, so the result saturates instead of wrapping.
        if (value > (most - digit) / 10)
            return most;
        value = value * 10 + digit;
    }
    return value;
}
