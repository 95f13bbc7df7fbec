/*
 * Splits a file read through LocalFile into trimmed lines without holding the whole file. Next
 * searches buffer_ from pos_ for "\n". It calls Fill to drop the consumed bytes and append another
 * 64 KiB chunk, and Take to trim a found line or flag it as overlong. Open must come first, since
 * it resets the buffer, the position and the end flag.
 */
#include "settings/LineReader.h"

#include <cstring>

namespace {

constexpr qsizetype ChunkSize = 65536;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

bool LineReader::Open(const QString &path)
{
    buffer_.clear();
    pos_ = 0;
    eof_ = false;
    return file_.Open(path, LocalFile::ForRead);
}

bool LineReader::Fill()
{
    if (eof_)
        return false;
    // Moving the unread tail to the front before appending stops the buffer from growing with the
    // file. pos_ goes back to 0, so offsets taken from the buffer's start stay valid.
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + ChunkSize);
    const std::int64_t got = file_.Read(buffer_.data() + old, ChunkSize);
    // A read error (-1) and the end of the file both add no bytes and set eof_, so later calls
    // return false without reading again.
    buffer_.resize(old + (got > 0 ? static_cast<qsizetype>(got) : 0));
    if (got <= 0)
        eof_ = true;
    return got > 0;
}

bool LineReader::Next(QByteArray &line, bool &overlong)
{
    overlong = false;
    // Because Fill shifts the unread bytes to pos_ 0, this offset from start stays correct across
    // refills, and the same bytes are not searched twice.
    qsizetype scanned = 0; // bytes of the current line already searched for "\n"
    for (;;) {
        const char *start = buffer_.constData() + pos_;
        qsizetype available = buffer_.size() - pos_;
        if (const void *nl = std::memchr(start + scanned, '\n',
                                         static_cast<size_t>(available - scanned))) {
            const qsizetype length = static_cast<const char *>(nl) - start;
            Take(start, length, overlong, line);
            pos_ += length + 1;
            return true;
        }
        scanned = available;
        // Once an unfinished line exceeds MaxLine, its bytes are thrown away and overlong stays
        // set. The next "\n" then ends it, and Take hands back an empty line with overlong true.
        if (available > MaxLine) {
            // Too long to be a record: drop it up to the next "\n".
            overlong = true;
            pos_ = buffer_.size();
            scanned = 0;
        }
        if (!Fill()) {
            available = buffer_.size() - pos_;
            // An overlong line with no bytes left still returns true, so the caller hears of the
            // dropped line.
            if (available == 0 && !overlong)
                return false;
            // The last line, without a "\n".
            Take(buffer_.constData() + pos_, available, overlong, line);
            pos_ = buffer_.size();
            return true;
        }
    }
}

void LineReader::Take(const char *text, qsizetype length, bool &overlong, QByteArray &line)
{
    if (overlong || length > MaxLine) {
        overlong = true;
        line.clear();
        return;
    }
    qsizetype a = 0, b = length;
    while (a < b && IsBlank(text[a]))
        ++a;
    while (b > a && IsBlank(text[b - 1]))
        --b;
    line = QByteArray(text + a, b - a);
}
