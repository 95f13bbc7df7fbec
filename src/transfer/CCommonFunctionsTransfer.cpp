#include "settings/CCommonFunctions.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"
#include "settings/SafeLocalPath.h"
#include "transfer/EncryptedResume.h"
#include "transfer/FtpReplyText.h"
#include "transfer/FtpSession.h"
#include "transfer/TransferEntry.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Debug output of the transfers; on by default, like qDebug. Server replies
// and names only: the session never lets a password into its texts.
Q_LOGGING_CATEGORY(lcTransfer, "larkvault.transfer")

namespace {

constexpr std::int64_t BlockSize = 4096;
// The local file is read and written 16 blocks at a time; the blocks still
// cross the network one by one, each with its pause and stop check.
constexpr std::int64_t LocalBatch = 16 * BlockSize;
constexpr int PauseSliceMs = 100;
// How long the last words with the server may take after a stop request.
constexpr int AfterStopTimeoutMs = 5000;

enum class End { Done, Stopped, Broken, LocalFailed };

bool StopSet(const std::atomic<int> &stop)
{
    return stop.load(std::memory_order_relaxed) != 0;
}

// The pause before a block, slept in slices so that a stop request ends it.
// False when the stop flag is set.
bool PauseBeforeBlock(int ms, const std::atomic<int> &stop)
{
    while (ms > 0) {
        if (StopSet(stop))
            return false;
        const int slice = std::min(ms, PauseSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        ms -= slice;
    }
    return !StopSet(stop);
}

QByteArray Shown(const QString &text)
{
    return ByteText::Bytes(LocalName::Printable(text));
}

// The text of a transfer that failed, and the server's reply that nobody else
// reads, for whoever looks at the debug output.
void LogFailure(const char *what, const QString &name, const FtpSession &connection)
{
    qCDebug(lcTransfer, "%s %s: %s (server: %s)", what, Shown(name).constData(),
            Shown(connection.LastError()).constData(),
            Shown(connection.LastReply().left(2048)).constData());
}

// What the server holds of name: its SIZE, or, when that cannot be asked,
// only what is known to be there (the offset this attempt started at).
std::uint64_t ServerHolds(FtpSession &connection, const QString &name, std::uint64_t start)
{
    std::uint64_t size = 0;
    if (connection.IsOpen() && connection.Size(name, size))
        return size;
    return start;
}

// Makes remoteFolder (relative to the root, "/" between components) the
// current folder, creating what is missing. The score of the components that
// cannot be entered.
int EnterRemoteFolder(FtpSession &connection, const QString &remoteFolder)
{
    if (remoteFolder.isEmpty() || remoteFolder == u"/"_s || connection.ChangeFolder(remoteFolder))
        return 0;
    int score = 0;
    const QStringList components = remoteFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (connection.CreateAndEnterFolder(component))
            continue;
        qCDebug(lcTransfer, "Error changing FTP Dir: %s - code %u", Shown(component).constData(),
                static_cast<unsigned>(connection.LastCode()));
        ++score;
    }
    return score;
}

std::uint64_t FileSizeOf(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

} // namespace

int CCommonFunctions::TestFtpLogin(const QString &host, unsigned port, const QString &user,
                                   const QString &password)
{
    FtpSession session;
    session.SetTimeout(timeoutSeconds * 1000);
    if (!session.Connect(host, port, user, password)) {
        lastError = session.LastError();
        return 0;
    }
    session.Quit();
    lastError.clear();
    return 1;
}

int CCommonFunctions::SendFtpCommand(FtpSession &connection, const QString &command)
{
    return connection.Command(command);
}

int CCommonFunctions::ReadFtpReply(FtpSession &connection, QString &text)
{
    // Code 0: the last command got no usable reply, whatever text is left.
    if (connection.LastCode() == 0)
        return 0;
    const QString reply = connection.LastReply();
    if (reply.isEmpty())
        return 0;
    text += reply.left(4096);
    int code = 0;
    for (qsizetype i = 0; i < reply.size() && i < 9; ++i) {
        const char16_t c = reply[i].unicode();
        if (c < u'0' || c > u'9')
            break;
        code = code * 10 + (c - u'0');
    }
    return code;
}

// The session watches stopFlag from here on, so that no wait on the server
// outlasts a stop request; the last words after a stop (the end of the
// upload, SIZE) are said without it, within a short time-out.
int CCommonFunctions::UploadFile(FtpSession &connection, const QString &remoteFolder,
                                 const QString &localFolder, const QStringList &batch,
                                 QStringList &results, int encrypt, WinAESwithHMAC &cipher,
                                 const std::atomic<int> &stopFlag,
                                 std::atomic<std::uint64_t> &byteCounter)
{
    lastError.clear();
    // A stop request that came before the call: nothing to do.
    if (StopSet(stopFlag))
        return 0;
    QString folder = localFolder;
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (!LocalFile::IsFolder(folder)) {
        lastError = u"The folder "_s + localFolder + u" cannot be read"_s;
        return 1;
    }
    const int timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : 60000;
    connection.SetStopFlag(&stopFlag);
    connection.SetTimeout(timeoutMs);
    if (!connection.ChangeFolder(u"/"_s)) {
        lastError = connection.LastError();
        return 1;
    }
    int score = EnterRemoteFolder(connection, remoteFolder);

    // The one buffer of the call: nothing is allocated per block.
    const std::unique_ptr<char[]> buffer(new char[LocalBatch]);
    for (const QString &line : batch) {
        if (StopSet(stopFlag))
            break;
        TransferEntry entry;
        if (!TransferEntry::Parse(line, 3, entry) || entry.name.isEmpty())
            continue;
        const QString &name = entry.name;
        const std::int64_t offset = entry.values[2];
        const QString source = localFolder + name;
        const QString copy = encrypt ? tempFolder + name : QString();
        const auto dropCopy = [&] {
            if (encrypt)
                LocalFile::Remove(copy);
        };

        LocalFile file;
        std::uint64_t sendSize = 0;
        if (encrypt) {
            // A copy left half-made would block the worker's folder later.
            if (!EncryptFile(cipher, source, copy)) {
                ++score;
                dropCopy();
                continue;
            }
            if (!file.Open(copy, LocalFile::ForRead) || file.Size() < 0) {
                lastError = u"Cannot open "_s + copy + u": "_s + file.ErrorText();
                ++score;
                dropCopy();
                continue;
            }
            sendSize = static_cast<std::uint64_t>(file.Size());
        } else {
            if (!file.Open(source, LocalFile::ForRead)) {
                lastError = u"Cannot open "_s + source + u": "_s + file.ErrorText();
                ++score;
                continue;
            }
            sendSize = entry.values[0] > 0 ? static_cast<std::uint64_t>(entry.values[0]) : 0;
        }

        // Resume only where the plan and the server agree on what is there.
        std::uint64_t start = 0;
        if (offset > 0 || offset == -1) {
            QString reply;
            SendFtpCommand(connection, u"SIZE "_s + name);
            std::uint64_t held = 0;
            if (ReadFtpReply(connection, reply) == 213
                && FtpReplyText::ParseSize(ByteText::Bytes(reply), held)) {
                std::uint64_t at = 0;
                bool resume = false;
                if (encrypt) {
                    at = offset == -1
                             ? EncryptedResume::RecordBoundary(held)
                             : EncryptedResume::CopyOffset(static_cast<std::uint64_t>(offset));
                    resume = held >= at && held < sendSize;
                } else {
                    at = offset == -1 ? held : static_cast<std::uint64_t>(offset);
                    resume = at == held && held < sendSize;
                }
                if (!resume) {
                    // The server holds another amount, or all of it.
                    file.Close();
                    dropCopy();
                    continue;
                }
                if (at > 0) {
                    reply.clear();
                    SendFtpCommand(connection, u"REST 0"_s);
                    if (ReadFtpReply(connection, reply) == 350
                        && file.Seek(static_cast<std::int64_t>(at))) {
                        reply.clear();
                        SendFtpCommand(connection, u"REST "_s + QString::number(at));
                        if (ReadFtpReply(connection, reply) == 350)
                            start = at;
                        else
                            file.Seek(0);
                    }
                }
            }
        }

        // A server may take the REST and refuse the STOR after it (ProFTPD
        // without AllowStoreRestart answers 451): it gets the whole file.
        bool opened = connection.OpenWrite(name, start);
        if (!opened && start > 0 && connection.IsOpen()
            && connection.LastFailure() == FtpSession::Failure::Refused && file.Seek(0)) {
            start = 0;
            opened = connection.OpenWrite(name, 0);
        }
        if (!opened) {
            lastError = connection.LastError();
            ++score;
            file.Close();
            dropCopy();
            continue;
        }

        End end = End::Done;
        std::uint64_t count = start;
        std::int64_t at = 0;
        std::int64_t filled = 0;
        for (;;) {
            if (at == filled) {
                filled = file.Read(buffer.get(), LocalBatch);
                at = 0;
                if (filled <= 0) {
                    if (filled < 0)
                        end = End::LocalFailed;
                    break;
                }
            }
            const std::int64_t length = std::min(BlockSize, filled - at);
            if (!PauseBeforeBlock(blockPauseMs, stopFlag)) {
                end = End::Stopped;
                break;
            }
            if (!connection.Write(buffer.get() + at, static_cast<std::size_t>(length))) {
                end = connection.LastFailure() == FtpSession::Failure::Stopped ? End::Stopped
                                                                               : End::Broken;
                break;
            }
            at += length;
            count += static_cast<std::uint64_t>(length);
            byteCounter.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
        }

        // The count that goes into the status is what the server holds: the
        // bytes a socket took may never have arrived.
        std::uint64_t held = count;
        switch (end) {
        case End::Done:
            if (!connection.Finish()) {
                LogFailure("Upload broke off at the end:", name, connection);
                lastError = connection.LastError();
                if (StopSet(stopFlag) && connection.LastFailure() == FtpSession::Failure::Stopped) {
                    ++score;
                    end = End::Stopped;
                } else {
                    score += 10;
                }
                held = ServerHolds(connection, name, start);
            }
            break;
        case End::Stopped: {
            ++score;
            connection.SetStopFlag(nullptr);
            connection.SetTimeout(std::min(timeoutMs, AfterStopTimeoutMs));
            // Ending the upload cleanly delivers every block written.
            if (!connection.Finish())
                held = ServerHolds(connection, name, start);
            connection.SetStopFlag(&stopFlag);
            connection.SetTimeout(timeoutMs);
            break;
        }
        case End::Broken:
            score += 10;
            lastError = connection.LastError();
            connection.Finish();
            LogFailure("Upload broke off:", name, connection);
            held = ServerHolds(connection, name, start);
            break;
        case End::LocalFailed:
            ++score;
            lastError = u"Cannot read "_s + source + u": "_s + file.ErrorText();
            connection.Abort();
            held = ServerHolds(connection, name, start);
            break;
        }
        const std::uint64_t sent = encrypt ? EncryptedResume::SentCount(held, sendSize) : held;
        results.append(localFolder + name + u","_s + entry.texts[0] + u","_s + entry.texts[1]
                       + u","_s + QString::number(sent));
        file.Close();
        dropCopy();
        if (end == End::Stopped)
            break;
    }
    return score;
}

namespace {

// Decrypts folder/name in place through name + ".dec". On failure neither
// the ".dec" file nor the undecryptable download stays.
bool DecryptInPlace(CCommonFunctions &functions, WinAESwithHMAC &cipher, int folder,
                    const QString &localFolder, const QString &name)
{
    const QString dec = name + u".dec"_s;
    // Whatever lies at the ".dec" name (a stale file, a planted link) goes;
    // the target is made here, as a plain file, before the cipher writes it.
    SafeLocalPath::Remove(folder, dec);
    QString error;
    const int fd = SafeLocalPath::OpenFile(
        folder, dec, LocalFile::ForWrite | LocalFile::Create | LocalFile::Exclusive, error);
    bool ok = fd >= 0;
    if (fd >= 0)
        ::close(fd);
    else
        functions.lastError = error;
    ok = ok && functions.DecryptFile(cipher, localFolder + name, localFolder + dec)
         && SafeLocalPath::Rename(folder, dec, name);
    if (!ok) {
        SafeLocalPath::Remove(folder, dec);
        SafeLocalPath::Remove(folder, name);
        qCDebug(lcTransfer, "Cannot decrypt %s: %s", Shown(name).constData(),
                Shown(functions.lastError).constData());
    }
    return ok;
}

} // namespace

int CCommonFunctions::DownloadFile(FtpSession &connection, const QString &remoteFolder,
                                   const QString &localFolder, const QStringList &batch,
                                   QStringList &statusLines, int decrypt, WinAESwithHMAC &cipher,
                                   const std::atomic<int> &stopFlag,
                                   std::atomic<std::uint64_t> &byteCounter)
{
    lastError.clear();
    if (StopSet(stopFlag))
        return 0;
    if (!CreateFolderPath(localFolder)) {
        if (lastError.isEmpty())
            lastError = u"Cannot create the folder "_s + localFolder;
        return 1;
    }
    // Every file is reached from the folder's descriptor without following
    // a link planted at its name.
    const int folder = ::open(LocalFile::Native(localFolder).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        lastError = u"Cannot open the folder "_s + localFolder;
        return 1;
    }
    const std::unique_ptr<const int, void (*)(const int *)> folderCloser(
        &folder, [](const int *fd) { ::close(*fd); });

    const int timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : 60000;
    connection.SetStopFlag(&stopFlag);
    connection.SetTimeout(timeoutMs);
    QString remote = remoteFolder;
    remote.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!connection.ChangeFolder(remote)) {
        lastError = connection.LastError();
        return 1;
    }

    int score = 0;
    const std::unique_ptr<char[]> buffer(new char[LocalBatch]);
    for (const QString &line : batch) {
        if (StopSet(stopFlag))
            break;
        TransferEntry entry;
        if (!TransferEntry::Parse(line, 2, entry))
            continue;
        const QString &name = entry.name;
        QString error;
        if (!LocalName::CheckName(name, error)) {
            lastError = error;
            qCDebug(lcTransfer, "%s", Shown(error).constData());
            ++score;
            continue;
        }
        const std::int64_t size = entry.values[0];
        const std::int64_t have = entry.values[1];
        if (have > 0 && have >= size)
            continue;

        // The local partial file is the record of progress; resume it when
        // the listed size is still the server's and the server takes REST.
        int local = -1;
        std::uint64_t start = 0;
        if (have > 0) {
            QString reply;
            SendFtpCommand(connection, u"SIZE "_s + name);
            std::uint64_t remoteSize = 0;
            std::uint64_t localSize = 0;
            if (ReadFtpReply(connection, reply) == 213
                && FtpReplyText::ParseSize(ByteText::Bytes(reply), remoteSize)
                && SafeLocalPath::FileSize(folder, name, localSize)) {
                local = SafeLocalPath::OpenFile(folder, name,
                                                LocalFile::ForRead | LocalFile::ForWrite, error);
                if (local < 0) {
                    lastError = error;
                    return score + 1;
                }
                if (remoteSize == static_cast<std::uint64_t>(size) && localSize < remoteSize
                    && localSize > 0) {
                    reply.clear();
                    SendFtpCommand(connection, u"REST 0"_s);
                    if (ReadFtpReply(connection, reply) == 350
                        && ::lseek(local, 0, SEEK_END) == static_cast<off_t>(localSize)) {
                        reply.clear();
                        SendFtpCommand(connection, u"REST "_s + QString::number(localSize));
                        if (ReadFtpReply(connection, reply) == 350)
                            start = localSize;
                    }
                }
                if (start == 0) {
                    ::close(local);
                    local = -1;
                }
            }
        }

        // A link or anything but a plain file at the name cannot take the
        // download: found before the transfer is opened, not by breaking it
        // off (the final open refuses links anyway).
        struct stat present = {};
        if (local < 0
            && ::fstatat(folder, LocalFile::Native(name).constData(), &present, AT_SYMLINK_NOFOLLOW)
                   == 0
            && !S_ISREG(present.st_mode)) {
            lastError = u"Cannot write "_s + LocalName::Printable(localFolder + name)
                        + u": not a plain file"_s;
            return score + 1;
        }
        if (!connection.OpenRead(name, start)) {
            lastError = connection.LastError();
            ++score;
            if (local >= 0)
                ::close(local);
            continue;
        }
        if (local < 0) {
            local = SafeLocalPath::OpenFile(
                folder, name, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate, error);
            if (local < 0) {
                connection.Abort();
                lastError = error;
                return score + 1;
            }
        }

        // Blocks are counted as they are taken; the local file is written a
        // batch of blocks at a time and always before the count is reported.
        End end = End::Done;
        std::uint64_t count = start;
        std::int64_t taken = 0;
        std::int64_t filled = 0;
        bool atEnd = false;
        int writeError = 0;
        char *const data = buffer.get();
        for (;;) {
            while (filled - taken < BlockSize && !atEnd) {
                const std::int64_t got = connection.Read(
                    data + filled, static_cast<std::size_t>(LocalBatch - filled));
                if (got < 0) {
                    end = connection.LastFailure() == FtpSession::Failure::Stopped ? End::Stopped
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
            if (!PauseBeforeBlock(blockPauseMs, stopFlag)) {
                end = End::Stopped;
                break;
            }
            taken += length;
            count += static_cast<std::uint64_t>(length);
            byteCounter.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
            if (taken == LocalBatch) {
                if (!LocalFile::WriteAll(local, data, taken, writeError)) {
                    end = End::LocalFailed;
                    break;
                }
                taken = filled = 0;
            }
        }
        if (end == End::Broken && filled > taken) {
            // What arrived before the break is the file's own data.
            count += static_cast<std::uint64_t>(filled - taken);
            byteCounter.fetch_add(static_cast<std::uint64_t>(filled - taken),
                                  std::memory_order_relaxed);
            taken = filled;
        }
        if (end != End::LocalFailed && taken > 0
            && !LocalFile::WriteAll(local, data, taken, writeError))
            end = End::LocalFailed;

        switch (end) {
        case End::Done:
            if (!connection.Finish()) {
                LogFailure("Download broke off at the end:", name, connection);
                lastError = connection.LastError();
                score += 10;
                end = End::Broken;
            }
            break;
        case End::Stopped:
            connection.Abort();
            break;
        case End::Broken:
            lastError = connection.LastError();
            connection.Finish();
            LogFailure("Download broke off:", name, connection);
            score += 10;
            break;
        case End::LocalFailed:
            lastError = u"Cannot write "_s + localFolder + name + u": "_s
                        + ByteText::Text(QByteArray(std::strerror(writeError)));
            connection.Abort();
            ++score;
            count = FileSizeOf(local);
            break;
        }
        ::close(local);

        // Only a whole download is decrypted, even when a stop request came
        // just now: a complete count over undecrypted data would pass for a
        // restored file. A failure leaves nothing under the name and counts 0.
        if (end == End::Done && decrypt
            && !DecryptInPlace(*this, cipher, folder, localFolder, name)) {
            ++score;
            count = 0;
        }
        statusLines.append(remoteFolder + name + u","_s + entry.texts[0] + u","_s
                           + QString::number(count));
        if (end == End::Stopped)
            break;
    }
    return score;
}
