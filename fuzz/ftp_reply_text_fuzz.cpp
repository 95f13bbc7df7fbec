// The values read out of server replies: SIZE, EPSV, PASV, the folder of a
// 257 and plain numbers. Checked against an independent reading where one
// exists (std::from_chars for numbers) and against the reply they came from.
#include "FuzzSupport.h"

#include "transfer/FtpReplyText.h"

#include <charconv>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    std::uint64_t value = 0;
    const bool parsed = FtpReplyText::ParseUnsigned(reply, value);
    std::uint64_t expected = 0;
    const auto [end, error] = std::from_chars(reply.constData(), reply.constData() + reply.size(),
                                              expected);
    const bool digitsOnly = !reply.isEmpty() && error == std::errc()
                            && end == reply.constData() + reply.size();
    FUZZ_CHECK(parsed == digitsOnly);
    if (parsed)
        FUZZ_CHECK(value == expected);

    std::uint64_t sizeValue = 0;
    if (FtpReplyText::ParseSize(reply, sizeValue))
        FUZZ_CHECK(
            reply.trimmed().endsWith(QByteArray::number(static_cast<qulonglong>(sizeValue))));

    std::uint16_t port = 0;
    if (FtpReplyText::ParseEpsvPort(reply, port)) {
        FUZZ_CHECK(port != 0);
        FUZZ_CHECK(reply.contains(QByteArray::number(port)));
    }
    port = 0;
    if (FtpReplyText::ParsePasvPort(reply, port))
        FUZZ_CHECK(port != 0);

    // The folder, quoted again the way the server must have sent it, is in
    // the reply, and never spans lines.
    QByteArray folder;
    if (FtpReplyText::ParseFolder(reply, folder)) {
        FUZZ_CHECK(!folder.contains('\n'));
        QByteArray quoted = folder;
        quoted.replace("\"", "\"\"");
        FUZZ_CHECK(reply.contains(QByteArray("\"" + quoted + "\"")));
    }
    return 0;
}
