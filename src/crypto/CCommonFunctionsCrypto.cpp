#include "settings/CCommonFunctions.h"

#include "crypto/CChunkPipeline.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/LocalFile.h"

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file is a plain run of records, one per 4096-byte plaintext chunk: the
// chunk's ciphertext with 1 to 16 pad bytes, then its 20-byte tag. No header,
// no trailer; only the last record may be shorter than 4132 bytes.
constexpr std::uint32_t ChunkSize = 4096;
constexpr std::uint32_t RecordSize = ChunkSize + WinAESwithHMAC::BlockSize
                                     + WinAESwithHMAC::TagSize;
// Chunks per read and write: 256 KiB at a time, few enough hand-overs
// between the threads to cost next to nothing.
constexpr std::int64_t BatchChunks = 64;
// From this source size on, reads and writes run on threads of their own
// beside the cipher; below it, starting them costs more than it saves.
constexpr std::int64_t PipelineThreshold = 1024 * 1024;
// Batches in flight: enough to ride out uneven reads and writes, about 2 MiB.
constexpr int PipelineSlots = 4;

// Chunks per batch for a source of this size (unit: bytes per chunk in it). A
// small file, read on this thread, gets buffers of its size, not a batch.
std::int64_t ChunksFor(std::int64_t size, std::int64_t unit)
{
    if (size >= PipelineThreshold)
        return BatchChunks;
    return std::clamp<std::int64_t>(size / unit + 1, 1, BatchChunks);
}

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
    struct stat from = {};
    struct stat to = {};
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

int Finish(CChunkPipeline::Result result, const LocalFile &in, const QString &source,
           const LocalFile &out, const QString &target, QString &error)
{
    switch (result) {
    case CChunkPipeline::Done:
        return 1;
    case CChunkPipeline::ReadFailed:
        error = u"Cannot read "_s + source + u": "_s + in.ErrorText();
        break;
    case CChunkPipeline::WriteFailed:
        error = u"Cannot write "_s + target + u": "_s + out.ErrorText();
        break;
    case CChunkPipeline::TransformFailed:
        break; // the transform has said why
    }
    return 0;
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
    // chunk per call.
    const std::int64_t sourceSize = in.Size();
    const std::int64_t chunks = ChunksFor(sourceSize, ChunkSize);
    CChunkPipeline pipeline(chunks * ChunkSize, chunks * RecordSize, PipelineSlots);
    const auto encrypt = [&](const unsigned char *plain, std::int64_t size, unsigned char *records,
                             std::int64_t &made) {
        for (std::int64_t at = 0; at < size; at += ChunkSize) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::int64_t>(ChunkSize, size - at));
            std::uint32_t length = count - count % WinAESwithHMAC::BlockSize
                                   + WinAESwithHMAC::BlockSize + WinAESwithHMAC::TagSize;
            if (!cipher.Encrypt(plain + at, count, records + made, length)) {
                lastError = cipher.LastErrorText();
                return false; // the records before it are still written
            }
            made += length;
        }
        return true;
    };
    return Finish(pipeline.Run(in, out, sourceSize >= PipelineThreshold, encrypt), in, source, out,
                  target, lastError);
}

int CCommonFunctions::DecryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    LocalFile in;
    LocalFile out;
    if (!OpenPair(in, source, out, target, lastError))
        return 0;

    // Reads whole records only: every record but the last is RecordSize long.
    constexpr std::uint32_t PlainSlot = RecordSize - WinAESwithHMAC::TagSize;
    const std::int64_t sourceSize = in.Size();
    const std::int64_t chunks = ChunksFor(sourceSize, RecordSize);
    CChunkPipeline pipeline(chunks * RecordSize, chunks * PlainSlot, PipelineSlots);
    const auto decrypt = [&](const unsigned char *records, std::int64_t size, unsigned char *plain,
                             std::int64_t &made) {
        for (std::int64_t at = 0; at < size; at += RecordSize) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::int64_t>(RecordSize, size - at));
            if (count < WinAESwithHMAC::TagSize
                || (count - WinAESwithHMAC::TagSize) % WinAESwithHMAC::BlockSize != 0) {
                lastError = u"Encrypted file is damaged or cut short: "_s + source;
                return false;
            }
            std::uint32_t length = count - WinAESwithHMAC::TagSize;
            if (!cipher.Decrypt(records + at, count, plain + made, length)) {
                lastError = cipher.LastErrorText();
                return false; // the plaintext before it is still written
            }
            made += length;
        }
        return true;
    };
    return Finish(pipeline.Run(in, out, sourceSize >= PipelineThreshold, decrypt), in, source, out,
                  target, lastError);
}
