// The reply reader on a hostile control connection. The same bytes are fed
// whole, a byte at a time and in pieces of sizes drawn from the input: the
// replies must not depend on how the network cut the stream, and no reply
// may outgrow the reader's bounds.
//
// Input: byte 0 picks how often the rest is repeated (so that small inputs
// reach the size bounds) and seeds the cutting; the rest is the stream.
#include "FuzzSupport.h"

#include "transfer/FtpReplyReader.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Reply {
    FtpReplyReader::State state;
    int code;
    QByteArray text;
    bool operator==(const Reply &) const = default;
};

// Frames the whole stream the way the session does: a complete reply is
// taken and the reader reset; a bad or overlong one ends the connection.
std::vector<Reply> Frame(const QByteArray &stream, const std::function<qsizetype(qsizetype)> &cut)
{
    std::vector<Reply> replies;
    FtpReplyReader reader;
    qsizetype at = 0;
    while (at < stream.size()) {
        qsizetype left = std::min(cut(stream.size() - at), stream.size() - at);
        FUZZ_CHECK(left > 0);
        while (left > 0) {
            qsizetype consumed = -1;
            const FtpReplyReader::State state = reader.Feed(stream.constData() + at, left,
                                                            consumed);
            FUZZ_CHECK(consumed >= 0 && consumed <= left);
            at += consumed;
            left -= consumed;
            if (state == FtpReplyReader::State::Incomplete) {
                FUZZ_CHECK(left == 0); // waits for more only when it took everything
                break;
            }
            replies.push_back({state, reader.Code(), reader.Text()});
            if (state != FtpReplyReader::State::Complete)
                return replies;
            reader.Reset();
        }
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int repeat = 1 << (data[0] & 7);
    const QByteArray once(reinterpret_cast<const char *>(data + 1),
                          static_cast<qsizetype>(size - 1));
    QByteArray stream;
    for (int i = 0; i < repeat && stream.size() < 4 * FtpReplyReader::MaxReply; ++i)
        stream += once;

    const std::vector<Reply> whole = Frame(stream, [](qsizetype rest) { return rest; });
    for (const Reply &reply : whole) {
        FUZZ_CHECK(reply.text.size() <= FtpReplyReader::MaxReply);
        if (reply.state == FtpReplyReader::State::Complete) {
            FUZZ_CHECK(reply.code >= 0 && reply.code <= 999);
            const QByteArray digits = QByteArray::number(reply.code).rightJustified(3, '0');
            FUZZ_CHECK(reply.text.startsWith(digits));
            for (const QByteArray &line : reply.text.split('\n'))
                FUZZ_CHECK(line.size() <= FtpReplyReader::MaxLine);
        }
    }

    FUZZ_CHECK(Frame(stream, [](qsizetype) { return 1; }) == whole);
    FuzzSupport::Choices choices(FuzzSupport::Hash(data, size) ^ data[0]);
    FUZZ_CHECK(Frame(stream, [&](qsizetype) { return qsizetype(choices.Between(1, 600)); })
               == whole);
    return 0;
}
