#include "settings/CCommonFunctions.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/LocalFile.h"

#include <cstdint>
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

    // Two buffers for the whole file, not one per chunk, kept a block apart:
    // the cipher refuses buffers that touch.
    alignas(16) unsigned char area[ChunkSize + BufferGap + RecordSize];
    unsigned char *const plain = area;
    unsigned char *const record = area + ChunkSize + BufferGap;
    for (;;) {
        const std::int64_t got = in.Read(reinterpret_cast<char *>(plain), ChunkSize);
        if (got < 0) {
            lastError = u"Cannot read "_s + source + u": "_s + in.ErrorText();
            return 0;
        }
        if (got == 0)
            return 1;
        const auto count = static_cast<std::uint32_t>(got);
        std::uint32_t length = count - count % WinAESwithHMAC::BlockSize
            + WinAESwithHMAC::BlockSize + WinAESwithHMAC::TagSize;
        if (!cipher.Encrypt(plain, count, record, length)) {
            lastError = cipher.LastErrorText();
            return 0;
        }
        if (!out.WriteAll(reinterpret_cast<const char *>(record), length)) {
            lastError = u"Cannot write "_s + target + u": "_s + out.ErrorText();
            return 0;
        }
    }
}

int CCommonFunctions::DecryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    LocalFile in;
    LocalFile out;
    if (!OpenPair(in, source, out, target, lastError))
        return 0;

    alignas(16) unsigned char area[RecordSize + BufferGap + RecordSize - WinAESwithHMAC::TagSize];
    unsigned char *const record = area;
    unsigned char *const plain = area + RecordSize + BufferGap;
    for (;;) {
        const std::int64_t got = in.Read(reinterpret_cast<char *>(record), RecordSize);
        if (got < 0) {
            lastError = u"Cannot read "_s + source + u": "_s + in.ErrorText();
            return 0;
        }
        if (got == 0)
            return 1;
        const auto count = static_cast<std::uint32_t>(got);
        if (count < WinAESwithHMAC::TagSize
            || (count - WinAESwithHMAC::TagSize) % WinAESwithHMAC::BlockSize != 0) {
            lastError = u"Encrypted file is damaged or cut short: "_s + source;
            return 0;
        }
        std::uint32_t length = count - WinAESwithHMAC::TagSize;
        if (!cipher.Decrypt(record, count, plain, length)) {
            lastError = cipher.LastErrorText();
            return 0;
        }
        if (!out.WriteAll(reinterpret_cast<const char *>(plain), length)) {
            lastError = u"Cannot write "_s + target + u": "_s + out.ErrorText();
            return 0;
        }
    }
}
