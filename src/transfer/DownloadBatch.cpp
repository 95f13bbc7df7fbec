#include "transfer/DownloadBatch.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"
#include "settings/SafeLocalPath.h"
#include "transfer/FtpSession.h"
#include "transfer/TransferEntry.h"

#include <QLoggingCategory>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace {
constexpr std::int64_t BlockSize = 4096;
// Every read asks for at least LargeRead bytes, and the local file is
// written many blocks at a time; the blocks are still counted one by one,
// each with its pause and stop check.
constexpr std::int64_t LargeRead = 16 * BlockSize;
constexpr std::int64_t LocalBatch = 4 * LargeRead;

std::uint64_t FileSizeOf(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A path that reaches exactly the file open as fd, whatever happens to its
// name meanwhile; for the operations that take paths.
QString PathOf(int fd)
{
    return u"/proc/self/fd/"_s + QString::number(fd);
}
} // namespace

DownloadBatch::Target::~Target()
{
    if (fd >= 0)
        ::close(fd);
}

DownloadBatch::DownloadBatch(CCommonFunctions &functions, FtpSession &connection, bool decrypt,
                             WinAESwithHMAC &cipher, const std::atomic<int> &stopFlag,
                             std::atomic<std::uint64_t> &byteCounter)
    : TransferRun(functions, connection, stopFlag, byteCounter), decrypt_(decrypt), cipher_(cipher)
{ }

int DownloadBatch::Run(const QString &remoteFolder, int folder, const QString &localFolder,
                       const QStringList &batch, QStringList &statusLines)
{
    if (!Begin())
        return 0;
    folder_ = folder;
    localFolder_ = localFolder;
    remoteFolder_ = remoteFolder;
    QString remote = remoteFolder;
    remote.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!connection_.ChangeFolder(remote)) {
        FailedAll(remoteFolder, batch, 2, SessionCause());
        return 1;
    }

    const std::unique_ptr<char[]> buffer(new char[LocalBatch]);
    buffer_ = buffer.get();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (StopRequested())
            break;
        TransferEntry entry;
        if (!TransferEntry::Parse(batch[i], 2, entry))
            continue;
        if (!FetchFile(entry, statusLines)) {
            // The local folder takes no more files: the rest fail alike.
            if (!StopRequested())
                FailedAll(remoteFolder, batch.mid(i + 1), 2, functions_.lastError);
            break;
        }
    }
    buffer_ = nullptr;
    return score_;
}

bool DownloadBatch::FetchFile(const TransferEntry &entry, QStringList &statusLines)
{
    Target target;
    target.name = entry.name;
    target.shown = remoteFolder_ + entry.name;
    QString error;
    if (!LocalName::CheckName(entry.name, error)) {
        qCDebug(lcTransfer, "%s", Shown(error).constData());
        ++score_;
        Failed(target.shown, error);
        return true;
    }
    const std::int64_t size = entry.values[0];
    const std::int64_t have = entry.values[1];
    if (have > 0 && have >= size)
        return true;
    target.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;

    if (have > 0 && !ResumeOffset(entry, target)) {
        ++score_;
        return false;
    }
    // A link or anything but a plain file at the name cannot take the
    // download: found before the transfer is opened, not by breaking it off
    // (the final open refuses links anyway).
    struct stat present = {};
    if (target.fd < 0
        && ::fstatat(folder_, LocalFile::Native(target.name).constData(), &present,
                     AT_SYMLINK_NOFOLLOW)
               == 0
        && !S_ISREG(present.st_mode)) {
        ++score_;
        Failed(target.shown, u"Cannot write "_s + LocalName::Printable(localFolder_ + target.name)
                                 + u": not a plain file"_s);
        return false;
    }
    if (!connection_.OpenRead(target.name, target.start)) {
        ++score_;
        Failed(target.shown, SessionCause());
        return true;
    }
    if (target.fd < 0 && !CreateLocal(target)) {
        connection_.Abort();
        ++score_;
        return false;
    }

    std::uint64_t count = target.start;
    End end = ReceiveBody(target, count);
    count = ConfirmDownload(end, target, count);
    ::close(target.fd);
    target.fd = -1;

    // Only a whole download is decrypted, even when a stop request came just
    // now: a complete count over undecrypted data would pass for a restored
    // file. A failure leaves nothing under the name and counts 0.
    if (end == End::Done && decrypt_ && !DecryptInPlace(target)) {
        ++score_;
        count = 0;
    }
    statusLines.append(target.shown + u","_s + entry.texts[0] + u","_s + QString::number(count));
    return end != End::Stopped;
}

bool DownloadBatch::ResumeOffset(const TransferEntry &entry, Target &target)
{
    // The local partial file is the record of progress; it goes on only when
    // the listed size is still the server's and the server takes REST.
    std::uint64_t remoteSize = 0;
    std::uint64_t localSize = 0;
    if (!AskSize(entry.name, remoteSize)
        || !SafeLocalPath::FileSize(folder_, target.name, localSize))
        return true;
    QString error;
    target.fd = SafeLocalPath::OpenFile(folder_, target.name,
                                        LocalFile::ForRead | LocalFile::ForWrite, error);
    if (target.fd < 0) {
        Failed(target.shown, error);
        return false;
    }
    if (remoteSize == target.size && localSize > 0 && localSize < remoteSize
        && AgreeRestart(localSize)
        && ::lseek(target.fd, 0, SEEK_END) == static_cast<off_t>(localSize)) {
        target.start = localSize;
        return true;
    }
    ::close(target.fd);
    target.fd = -1;
    return true;
}

bool DownloadBatch::CreateLocal(Target &target)
{
    QString error;
    target.fd = SafeLocalPath::OpenFile(
        folder_, target.name, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate, error);
    if (target.fd >= 0)
        return true;
    Failed(target.shown, error);
    return false;
}

TransferRun::End DownloadBatch::ReceiveBody(Target &target, std::uint64_t &count)
{
    // Blocks are counted as they are taken; the local file is written a
    // batch of blocks at a time and always before the count is reported.
    // A resumed transfer brings the rest of the file and no more: a server
    // that ignored the restart sends the whole file again.
    const auto tooMuch = [&](std::int64_t more) {
        return target.start > 0 && count + static_cast<std::uint64_t>(more) > target.size;
    };
    End end = End::Done;
    std::int64_t taken = 0;
    std::int64_t filled = 0;
    bool atEnd = false;
    for (;;) {
        while (filled - taken < BlockSize && !atEnd) {
            if (LocalBatch - filled < LargeRead) {
                // The blocks taken go to the file, the start of the next
                // block to the front, so the read stays large.
                if (taken > 0 && !LocalFile::WriteAll(target.fd, buffer_, taken, writeError_))
                    return End::LocalFailed;
                std::memmove(buffer_, buffer_ + taken, static_cast<std::size_t>(filled - taken));
                filled -= taken;
                taken = 0;
            }
            const std::int64_t got = connection_.Read(
                buffer_ + filled, static_cast<std::size_t>(LocalBatch - filled));
            if (got < 0) {
                end = connection_.LastFailure() == FtpSession::Failure::Stopped ? End::Stopped
                                                                                : End::Broken;
                break;
            }
            atEnd = got == 0;
            filled += got;
        }
        if (end != End::Done)
            break;
        const std::int64_t length = std::min(BlockSize, filled - taken);
        if (length == 0)
            break;
        if (tooMuch(length)) {
            end = End::Overrun;
            break;
        }
        if (!PauseBeforeBlock(count)) {
            end = End::Stopped;
            break;
        }
        taken += length;
        count += static_cast<std::uint64_t>(length);
        Counted(static_cast<std::uint64_t>(length));
    }
    if (end == End::Broken && filled > taken) {
        // What arrived before the break is the file's own data.
        if (tooMuch(filled - taken))
            return End::Overrun;
        count += static_cast<std::uint64_t>(filled - taken);
        Counted(static_cast<std::uint64_t>(filled - taken));
        taken = filled;
    }
    if (end != End::Overrun && taken > 0
        && !LocalFile::WriteAll(target.fd, buffer_, taken, writeError_))
        return End::LocalFailed;
    return end;
}

std::uint64_t DownloadBatch::ConfirmDownload(End &end, Target &target, std::uint64_t count)
{
    switch (end) {
    case End::Done:
        if (!connection_.Finish()) {
            score_ += 10;
            Failed(target.shown, SessionCause());
            LogBreak("Download broke off at the end:", target.shown);
            end = End::Broken;
            return count;
        }
        if (target.start > 0 && count != target.size) {
            end = End::Overrun;
            ++score_;
            return Discard(target, u"The resumed download ended at "_s + QString::number(count)
                                       + u" bytes, not at the listed "_s
                                       + QString::number(target.size)
                                       + u"; the next attempt fetches the whole file"_s);
        }
        return count;
    case End::Stopped:
        connection_.Abort();
        Failed(target.shown, u"Stopped during the download"_s);
        return count;
    case End::Broken:
        connection_.Finish();
        score_ += 10;
        Failed(target.shown, SessionCause());
        LogBreak("Download broke off:", target.shown);
        return count;
    case End::LocalFailed:
        connection_.Abort();
        ++score_;
        Failed(target.shown, u"Cannot write "_s + localFolder_ + target.name + u": "_s
                                 + ByteText::Text(QByteArray(std::strerror(writeError_))));
        return FileSizeOf(target.fd);
    case End::Changed: // uploads only
        break;
    case End::Overrun:
        connection_.Abort();
        ++score_;
        return Discard(target, u"The server did not resume the download at byte "_s
                                   + QString::number(target.start)
                                   + u": it sent more than the rest of the file; the next "
                                     "attempt fetches the whole file"_s);
    }
    return count;
}

std::uint64_t DownloadBatch::Discard(Target &target, const QString &cause)
{
    if (::ftruncate(target.fd, static_cast<off_t>(target.start)) != 0)
        qCDebug(lcTransfer, "Cannot cut %s back: %s", Shown(target.shown).constData(),
                std::strerror(errno));
    Failed(target.shown, cause);
    return 0;
}

bool DownloadBatch::DecryptInPlace(const Target &target)
{
    // Both files are reached through this folder's descriptor: whatever lay
    // at the ".dec" name (a stale file, a planted link) goes, and the target
    // is made here, as a plain file, before the cipher writes it.
    const QString dec = target.name + u".dec"_s;
    SafeLocalPath::Remove(folder_, dec);
    QString error;
    const int in = SafeLocalPath::OpenFile(folder_, target.name, LocalFile::ForRead, error);
    const int out = in < 0
                        ? -1
                        : SafeLocalPath::OpenFile(
                            folder_, dec,
                            LocalFile::ForWrite | LocalFile::Create | LocalFile::Exclusive, error);
    bool ok = in >= 0 && out >= 0;
    if (ok && !functions_.DecryptFile(cipher_, PathOf(in), PathOf(out))) {
        ok = false;
        error = u"the keys do not fit, or the file on the server is damaged or not ours"_s;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (ok && !SafeLocalPath::Rename(folder_, dec, target.name)) {
        ok = false;
        error = u"cannot rename "_s + dec + u": "_s
                + ByteText::Text(QByteArray(std::strerror(errno)));
    }
    if (!ok) {
        SafeLocalPath::Remove(folder_, dec);
        SafeLocalPath::Remove(folder_, target.name);
        Failed(target.shown,
               u"Cannot decrypt "_s + LocalName::Printable(target.name) + u": "_s + error);
        qCDebug(lcTransfer, "%s", Shown(functions_.lastError).constData());
    }
    return ok;
}
