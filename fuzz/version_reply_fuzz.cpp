// The update server's version reply as the update check reads it: the text
// kept and shown, and the number it compares by. The number is checked
// against the C library's reading of the same text without its dots.
#include "FuzzSupport.h"

#include "settings/ByteText.h"
#include "update/UpdateVersion.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

int Expected(const QString &text)
{
    std::string digits;
    for (const QChar c : text)
        if (c != u'.')
            digits.push_back(static_cast<char>(c.unicode()));
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = ByteText::Text(reinterpret_cast<const char *>(data),
                                         static_cast<qsizetype>(size));
    const QString shown = UpdateVersion::Clean(reply);
    FUZZ_CHECK(shown.size() <= 255);
    FUZZ_CHECK(!shown.contains(u'\r') && !shown.contains(u'\n'));
    // The start of the reply's first line, cut only at a blank, a line end
    // or the length bound.
    const QString trimmed = reply.trimmed();
    FUZZ_CHECK(trimmed.startsWith(shown));
    if (shown.size() < 255 && shown.size() < trimmed.size()) {
        const QChar next = trimmed[shown.size()];
        FUZZ_CHECK(next.isSpace() || next == u'\r' || next == u'\n');
    }
    if (!shown.isEmpty())
        FUZZ_CHECK(!shown[0].isSpace());

    // strtoll stops at a NUL; the version number at any other non-digit too.
    const qsizetype nul = reply.indexOf(QChar(0));
    FUZZ_CHECK(UpdateVersion::Number(reply) == Expected(nul < 0 ? reply : reply.left(nul)));
    const qsizetype shownNul = shown.indexOf(QChar(0));
    FUZZ_CHECK(UpdateVersion::Number(shown)
               == Expected(shownNul < 0 ? shown : shown.left(shownNul)));
    return 0;
}
