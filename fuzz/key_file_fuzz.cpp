// A key file given to the import: only a file of exactly 48 bytes is taken,
// and then as KEY1 (32 bytes) and KEY2 (16 bytes) in that order.
#include "FuzzSupport.h"

#include "crypto/KeyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FuzzSupport::ScratchFile file("keyfile");
    file.Write(data, size);
    QByteArray key1;
    QByteArray key2;
    QString message;
    const bool loaded = KeyFile::Load(file.Path(), key1, key2, message);
    FUZZ_CHECK(loaded == (size == std::size_t(KeyFile::Size)));
    if (loaded) {
        const QByteArray all(reinterpret_cast<const char *>(data), KeyFile::Size);
        FUZZ_CHECK(key1 == all.left(32) && key2 == all.mid(32));
    } else {
        FUZZ_CHECK(!message.isEmpty());
    }
    return 0;
}
