/*
 * Reads and writes the four-field records of the plan and status lists. Parse finds the last three
 * commas, checks that each number field is a signed decimal that fits in 64 bits, and keeps both
 * the parsed values and their exact text. The formatting methods build lines from those texts, so
 * a record that is written back unchanged keeps its original spelling.
 */
#include "backup/BackupRecord.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Decimal integer with an optional leading "-" (the offset -1 asks the
// server); anything else, or an overflow, is not a number of our lists.
bool ParseNumber(QStringView text, std::int64_t &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (n > 0 && text[0] == u'-') {
        negative = true;
        i = 1;
    }
    if (i >= n)
        return false;
    std::uint64_t v = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        // The check is made before multiplying, so v never goes past the largest int64 value; one
        // digit more makes the field invalid instead of wrapping.
        if (v > (UINT64_C(9223372036854775807) - (c - u'0')) / 10)
            return false;
        v = v * 10 + (c - u'0');
    }
    value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

} // namespace

bool BackupRecord::Parse(const QString &line, BackupRecord &record)
{
    qsizetype end = line.size();
    if (end > 0 && line[end - 1] == u'\r')
        --end;
    // The search starts at the last character before any CR and moves backwards, so commas inside
    // the path are left alone. Example: "/a,b.txt,10,20,0" gives the path "/a,b.txt".
    const qsizetype c3 = line.lastIndexOf(u',', end - 1);
    if (c3 <= 0)
        return false;
    const qsizetype c2 = line.lastIndexOf(u',', c3 - 1);
    if (c2 <= 0)
        return false;
    const qsizetype c1 = line.lastIndexOf(u',', c2 - 1);
    // c1 == 0 would mean an empty path, which counts as malformed.
    if (c1 <= 0)
        return false;
    const QStringView view(line);
    std::int64_t size = 0, time = 0, count = 0;
    if (!ParseNumber(view.sliced(c1 + 1, c2 - c1 - 1), size)
        || !ParseNumber(view.sliced(c2 + 1, c3 - c2 - 1), time)
        || !ParseNumber(view.sliced(c3 + 1, end - c3 - 1), count))
        return false;
    record.path = line.left(c1);
    // The fields are kept as they appear in the line, so "007" is written back as "007" and not as
    // "7".
    record.sizeText = line.sliced(c1 + 1, c2 - c1 - 1);
    record.timeText = line.sliced(c2 + 1, c3 - c2 - 1);
    record.countText = line.sliced(c3 + 1, end - c3 - 1);
    record.size = size;
    record.time = time;
    record.count = count;
    return true;
}

QString BackupRecord::Format(const QString &path, std::int64_t size, std::int64_t time,
                             std::int64_t count)
{
    return path + u',' + QString::number(size) + u',' + QString::number(time) + u','
           + QString::number(count);
}

QString BackupRecord::Line() const
{
    return path + u',' + sizeText + u',' + timeText + u',' + countText;
}

QString BackupRecord::SentInFull() const
{
    // The size text is written in the count position, which makes IsComplete true for this record
    // when it is read back.
    return path + u',' + sizeText + u',' + timeText + u',' + sizeText;
}

QString BackupRecord::BatchEntry() const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // When there is no "/", slash is -1 and the whole path is used as the name.
    return path.mid(slash + 1) + u',' + sizeText + u',' + timeText + u',' + countText;
}

bool BackupRecord::IsComplete() const
{
    // A negative count, such as the offset -1, never counts as complete. Example: size 100 with
    // count 100 is complete; size 100 with count 99 is not.
    return size >= 0 && count >= 0 && size <= count;
}
