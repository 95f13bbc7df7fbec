#pragma once

#include <QByteArray>

// Frames the replies of an FTP control connection. Lines end in LF with an
// optional CR before it. A reply starts with a line "ddd " or "ddd-" (or a
// bare "ddd"); a "ddd-" reply runs on until the first line that starts with
// the same three digits and a blank. Line length and reply size are bounded so that a
// hostile server cannot make us hold more than MaxReply bytes.
class FtpReplyReader
{
public:
    static constexpr qsizetype MaxLine = 8192;
    static constexpr qsizetype MaxReply = 65536;

    enum class State { Incomplete, Complete, Bad, TooLong };

    // Takes bytes until one reply is complete (or the input is used up).
    // consumed tells how many bytes were taken; the rest belong to the next
    // reply. After Complete, Bad or TooLong call Reset() before feeding again.
    State Feed(const char *data, qsizetype size, qsizetype &consumed);

    int Code() const { return code_; }
    // The reply's lines without line ends, joined by "\n"; starts with the code.
    const QByteArray &Text() const { return text_; }
    void Reset();

private:
    State TakeLine();

    QByteArray line_;
    QByteArray text_;
    qsizetype total_ = 0;
    int code_ = 0;
    bool started_ = false;
};
