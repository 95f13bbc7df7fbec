// The values read out of server replies: SIZE, EPSV, PASV, the folder of a
// 257 and plain numbers. Checked against an independent reading where one
// exists (std::from_chars for numbers) and against the reply they came from.
#include "FuzzSupport.h"

#include "transfer/FtpReplyText.h"

#include <QRegularExpression>

#include <charconv>

using namespace Qt::Literals::StringLiterals;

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
    // PASV: six numbers of at most 255 from the first digit after the code;
    // only the port is taken (the address is the control connection's).
    port = 0;
    static const QRegularExpression pasv(
        u"^\\D*(\\d{1,4}),(\\d{1,4}),(\\d{1,4}),(\\d{1,4}),(\\d{1,4}),(\\d{1,4})(?!\\d)"_s);
    const QRegularExpressionMatch six = reply.size() >= 3
                                            ? pasv.match(QString::fromLatin1(reply.mid(3)))
                                            : QRegularExpressionMatch();
    bool sixOk = six.hasMatch();
    for (int n = 1; sixOk && n <= 6; ++n)
        sixOk = six.captured(n).toInt() <= 255;
    const int expectedPort = sixOk ? six.captured(5).toInt() * 256 + six.captured(6).toInt() : 0;
    FUZZ_CHECK(FtpReplyText::ParsePasvPort(reply, port) == (expectedPort != 0));
    if (expectedPort != 0)
        FUZZ_CHECK(port == expectedPort);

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
