/*
 * Frames replies piece by piece. Feed cuts its input at each LF, carries a partial line across
 * calls in line_, and hands each whole line to TakeLine. TakeLine reads the code from the first
 * line and decides where a multi-line reply ends. total_ counts every byte of the reply so far,
 * line ends included, against MaxReply.
 */
#include "transfer/FtpReplyReader.h"

#include <cstring>

namespace {
bool ThreeDigits(const QByteArray &line)
{
    return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9'
           && line[2] >= '0' && line[2] <= '9';
}
} // namespace

void FtpReplyReader::Reset()
{
    line_.clear();
    text_.clear();
    total_ = 0;
    code_ = 0;
    started_ = false;
}

FtpReplyReader::State FtpReplyReader::Feed(const char *data, qsizetype size, qsizetype &consumed)
{
    consumed = 0;
    while (consumed < size) {
        const char *start = data + consumed;
        const void *lf = std::memchr(start, '\n', static_cast<std::size_t>(size - consumed));
        const qsizetype take = lf ? static_cast<const char *>(lf) - start : size - consumed;
        // Both limits are checked before appending, so an oversized line or reply is never stored;
        // consumed then covers the bytes looked at but not their LF.
        if (line_.size() + take > MaxLine || total_ + take + 1 > MaxReply) {
            consumed += take;
            return State::TooLong;
        }
        line_.append(start, take);
        total_ += take;
        consumed += take;
        if (!lf)
            return State::Incomplete;
        // Example: "220-Hi\r\n220 ok\r\n" ends Complete with consumed 16, and any bytes after that
        // are left for the next reply.
        ++consumed; // the LF
        ++total_;
        const State state = TakeLine();
        if (state != State::Incomplete)
            return state;
    }
    return State::Incomplete;
}

FtpReplyReader::State FtpReplyReader::TakeLine()
{
    if (line_.endsWith('\r'))
        line_.chop(1);
    if (!started_) {
        // A first line such as "22x" or "220x" is Bad, while a bare "220" is a complete one-line
        // reply.
        if (!ThreeDigits(line_) || (line_.size() > 3 && line_[3] != ' ' && line_[3] != '-'))
            return State::Bad;
        code_ = (line_[0] - '0') * 100 + (line_[1] - '0') * 10 + (line_[2] - '0');
        started_ = true;
        text_ = line_;
        const bool more = line_.size() > 3 && line_[3] == '-';
        line_.clear();
        return more ? State::Incomplete : State::Complete;
    }
    text_ += '\n';
    text_ += line_;
    // Only the reply's own code and a blank end it: a line that merely looks
    // like another reply ("200 ...") inside the text belongs to the text.
    const bool last = ThreeDigits(line_) && line_.size() > 3 && line_[3] == ' '
                      && (line_[0] - '0') * 100 + (line_[1] - '0') * 10 + (line_[2] - '0') == code_;
    line_.clear();
    return last ? State::Complete : State::Incomplete;
}
