// Folder listings from a hostile server, every line read as MLSD and as LIST
// (Unix and DOS/IIS forms). An entry that comes out must be one name in this
// folder that our one-line-per-record files can carry: never empty, "." or
// "..", never holding "/", NUL or another control character.
#include "FuzzSupport.h"

#include "settings/ByteText.h"
#include "transfer/FtpListParser.h"

namespace {

void CheckEntry(const FtpListEntry &entry)
{
    const QByteArray name = ByteText::Bytes(entry.name);
    FUZZ_CHECK(name.size() == entry.name.size()); // one byte per character
    FUZZ_CHECK(!name.isEmpty() && name != "." && name != "..");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/');
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray listing(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (QByteArray line : FuzzSupport::Lines(listing)) {
        // As the session hands them over: without the line end.
        if (line.endsWith('\r'))
            line.chop(1);
        FtpListEntry entry;
        if (FtpListParser::ParseMlsd(line, entry))
            CheckEntry(entry);
        entry = FtpListEntry();
        if (FtpListParser::ParseList(line, entry))
            CheckEntry(entry);
    }
    return 0;
}
