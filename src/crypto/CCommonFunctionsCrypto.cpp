#include "settings/CCommonFunctions.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/LocalFile.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file is a plain run of records, one per 4096-byte plaintext chunk: the
// chunk's ciphertext with 1 to 16 pad bytes, then its 20-byte tag. No header,
// no trailer; only the last record may be shorter than 4132 bytes.
constexpr std::uint32_t ChunkSize = 4096;
constexpr std::uint32_t RecordSize = ChunkSize + WinAESwithHMAC::BlockSize + WinAESwithHMAC::TagSize;
constexpr std::uint32_t BufferGap = WinAESwithHMAC::BlockSize;
// Chunks per read and write: the file layer's buffering, 128 KiB at a time.
constexpr std::int64_t BatchChunks = 32;

// Opens the source for reading and the target created or emptied. The target
// is emptied only once it is known not to be the source, so a mix-up of the
// two paths cannot destroy the file it was to read.
bool OpenPair(LocalFile &source, const QString &sourcePath, LocalFile &target,
              const QString &targetPath, QString &error)
{
    if (!source.Open(sourcePath, LocalFile::ForRead)) {
        error = u"Cannot open "_s + sourcePath + u": "_s + source.ErrorText();
        return false;
    }
    if (!target.Open(targetPath, LocalFile::ForWrite | LocalFile::Create)) {
        error = u"Cannot open "_s + targetPath + u": "_s + target.ErrorText();
        return false;
    }
    struct stat from{};
    struct stat to{};
    if (::fstat(source.Handle(), &from) == 0 && ::fstat(target.Handle(), &to) == 0
        && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        error = u"Source and target are the same file: "_s + targetPath;
        return false;
    }
    if (::ftruncate(target.Handle(), 0) != 0) {
        error = u"Cannot empty "_s + targetPath;
        return false;
    }
    return true;
}

} // namespace

int CCommonFunctions::EncryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    LocalFile in;
    LocalFile out;
    if (!OpenPair(in, source, out, target, lastError))
        return 0;

    // One read and one write per batch of chunks; the cipher still sees one
    // chunk per call. The plaintext and record areas are kept a block apart:
    // the cipher refuses buffers that touch.
    constexpr std::int64_t ReadSize = BatchChunks * ChunkSize;
    const std::unique_ptr<unsigned char[]> area(
        new unsigned char[ReadSize + BufferGap + BatchChunks * RecordSize]);
    unsigned char *const plain = area.get();
    unsigned char *const records = plain + ReadSize + BufferGap;
    for (;;) {
        const std::int64_t got = in.Read(reinterpret_cast<char *>(plain), ReadSize);
        if (got < 0) {
            lastError = u"Cannot read "_s + source + u": "_s + in.ErrorText();
            return 0;
        }
        std::int64_t filled = 0;
        bool failed = false;
        for (std::int64_t at = 0; at < got; at += ChunkSize) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(ChunkSize, got - at));
            std::uint32_t length = count - count % WinAESwithHMAC::BlockSize
                + WinAESwithHMAC::BlockSize + WinAESwithHMAC::TagSize;
            if (!cipher.Encrypt(plain + at, count, records + filled, length)) {
                lastError = cipher.LastErrorText();
                failed = true;
                break;
            }
            filled += length;
        }
        // The records before a failure are kept, as if written one by one.
        if (filled > 0 && !out.WriteAll(reinterpret_cast<const char *>(records), filled)) {
            lastError = u"Cannot write "_s + target + u": "_s + out.ErrorText();
            return 0;
        }
        if (failed)
            return 0;
        if (got < ReadSize)
            return 1;
    }
}

int CCommonFunctions::DecryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    LocalFile in;
    LocalFile out;
    if (!OpenPair(in, source, out, target, lastError))
        return 0;

    // Reads whole records only: every record but the last is RecordSize long.
    constexpr std::int64_t ReadSize = BatchChunks * RecordSize;
    constexpr std::uint32_t PlainSlot = RecordSize - WinAESwithHMAC::TagSize;
    const std::unique_ptr<unsigned char[]> area(
        new unsigned char[ReadSize + BufferGap + BatchChunks * PlainSlot]);
    unsigned char *const records = area.get();
    unsigned char *const plain = records + ReadSize + BufferGap;
    for (;;) {
        const std::int64_t got = in.Read(reinterpret_cast<char *>(records), ReadSize);
        if (got < 0) {
            lastError = u"Cannot read "_s + source + u": "_s + in.ErrorText();
            return 0;
        }
        std::int64_t filled = 0;
        bool failed = false;
        for (std::int64_t at = 0; at < got; at += RecordSize) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(RecordSize, got - at));
            if (count < WinAESwithHMAC::TagSize
                || (count - WinAESwithHMAC::TagSize) % WinAESwithHMAC::BlockSize != 0) {
                lastError = u"Encrypted file is damaged or cut short: "_s + source;
                failed = true;
                break;
            }
            std::uint32_t length = count - WinAESwithHMAC::TagSize;
            if (!cipher.Decrypt(records + at, count, plain + filled, length)) {
                lastError = cipher.LastErrorText();
                failed = true;
                break;
            }
            filled += length;
        }
        // The plaintext before a failure is kept, as if written record by record.
        if (filled > 0 && !out.WriteAll(reinterpret_cast<const char *>(plain), filled)) {
            lastError = u"Cannot write "_s + target + u": "_s + out.ErrorText();
            return 0;
        }
        if (failed)
            return 0;
        if (got < ReadSize)
            return 1;
    }
}
