#include "transfer/UploadBatch.h"

#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "transfer/EncryptedResume.h"
#include "transfer/FtpSession.h"
#include "transfer/TransferEntry.h"

#include <QLoggingCategory>

#include <memory>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace {
constexpr std::int64_t BlockSize = 4096;
// The local file is read 16 blocks at a time; the blocks still cross the
// network one by one, each with its pause and stop check.
constexpr std::int64_t LocalBatch = 16 * BlockSize;
} // namespace

struct UploadBatch::Source {
    QString name;
    // Local folder + name: the file as the plan and the results name it.
    QString path;
    // The encrypted copy in the temporary folder, when encrypting.
    QString copy;
    LocalFile file;
    // Bytes to send: the file's, or the copy's.
    std::uint64_t size = 0;

    ~Source()
    {
        // A copy never outlives the send of its file.
        file.Close();
        if (!copy.isEmpty())
            LocalFile::Remove(copy);
    }
};

UploadBatch::UploadBatch(CCommonFunctions &functions, FtpSession &connection, bool encrypt,
                         WinAESwithHMAC &cipher, const std::atomic<int> &stopFlag,
                         std::atomic<std::uint64_t> &byteCounter)
    : TransferRun(functions, connection, stopFlag, byteCounter), encrypt_(encrypt), cipher_(cipher)
{ }

int UploadBatch::Run(const QString &remoteFolder, const QString &localFolder,
                     const QStringList &batch, QStringList &results)
{
    if (!Begin())
        return 0;
    localFolder_ = localFolder;
    QString folder = localFolder;
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (!LocalFile::IsFolder(folder)) {
        FailedAll(localFolder, batch, 3, u"The folder "_s + localFolder + u" cannot be read"_s);
        return 1;
    }
    if (!connection_.ChangeFolder(u"/"_s)) {
        FailedAll(localFolder, batch, 3, SessionCause());
        return 1;
    }
    // Sending into the parent of a folder that cannot be made would
    // overwrite the parent's files of the same names.
    if (!EnterRemoteFolder(remoteFolder)) {
        FailedAll(localFolder, batch, 3, functions_.lastError);
        return 1;
    }

    // The one buffer of the call: nothing is allocated per block.
    const std::unique_ptr<char[]> buffer(new char[LocalBatch]);
    buffer_ = buffer.get();
    for (const QString &line : batch) {
        if (StopRequested())
            break;
        TransferEntry entry;
        if (!TransferEntry::Parse(line, 3, entry) || entry.name.isEmpty())
            continue;
        if (!SendFile(entry, results))
            break;
    }
    buffer_ = nullptr;
    return score_;
}

bool UploadBatch::EnterRemoteFolder(const QString &remoteFolder)
{
    if (remoteFolder.isEmpty() || remoteFolder == u"/"_s || connection_.ChangeFolder(remoteFolder))
        return true;
    QString reached;
    const QStringList components = remoteFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        reached += (reached.isEmpty() ? QString() : u"/"_s) + component;
        // The folder may exist already, or another worker may have made it
        // just now: whether MKD worked matters less than whether we get in.
        const bool made = connection_.CreateFolder(component);
        const QString refusal = made ? QString() : ServerReply();
        const bool refused = !made && connection_.LastFailure() == FtpSession::Failure::Refused;
        if ((made || refused) && connection_.ChangeFolder(component))
            continue;
        qCDebug(lcTransfer, "Error changing FTP Dir: %s - code %u", Shown(component).constData(),
                static_cast<unsigned>(connection_.LastCode()));
        if (refused && connection_.LastFailure() == FtpSession::Failure::Refused)
            functions_.lastError = u"The remote folder "_s + reached
                                   + u" can be neither created ("_s + refusal + u") nor entered ("_s
                                   + ServerReply() + u")"_s;
        else
            functions_.lastError = u"Cannot create or enter the remote folder "_s + reached
                                   + u": "_s + SessionCause();
        return false;
    }
    return true;
}

bool UploadBatch::SendFile(const TransferEntry &entry, QStringList &results)
{
    Source source;
    source.name = entry.name;
    source.path = localFolder_ + entry.name;
    if (!OpenSource(entry, source)) {
        ++score_;
        return true;
    }
    Resume resume = ResumeOffset(entry, source);
    if (!resume.send)
        return true;
    // A server may take the REST and refuse the STOR after it (ProFTPD
    // without AllowStoreRestart answers 451): it gets the whole file.
    bool opened = connection_.OpenWrite(source.name, resume.start);
    if (!opened && resume.start > 0 && connection_.IsOpen()
        && connection_.LastFailure() == FtpSession::Failure::Refused && source.file.Seek(0)) {
        resume.start = 0;
        opened = connection_.OpenWrite(source.name, 0);
    }
    if (!opened) {
        ++score_;
        Failed(source.path, SessionCause());
        return true;
    }
    std::uint64_t count = resume.start;
    const End end = SendBody(source, count);
    const std::uint64_t held = ConfirmUpload(end, source, resume.start, count);
    // An encrypted file's status counts plain bytes; see EncryptedResume.
    const std::uint64_t sent = encrypt_ ? EncryptedResume::SentCount(held, source.size) : held;
    results.append(source.path + u","_s + entry.texts[0] + u","_s + entry.texts[1] + u","_s
                   + QString::number(sent));
    return end != End::Stopped;
}

bool UploadBatch::OpenSource(const TransferEntry &entry, Source &source)
{
    if (!encrypt_) {
        if (!source.file.Open(source.path, LocalFile::ForRead)) {
            Failed(source.path,
                   u"Cannot open "_s + source.path + u": "_s + source.file.ErrorText());
            return false;
        }
        source.size = entry.values[0] > 0 ? static_cast<std::uint64_t>(entry.values[0]) : 0;
        return true;
    }
    source.copy = functions_.tempFolder + source.name;
    if (!functions_.EncryptFile(cipher_, source.path, source.copy)) {
        Failed(source.path, u"Cannot encrypt "_s + source.path + u": "_s + functions_.lastError);
        return false;
    }
    if (!source.file.Open(source.copy, LocalFile::ForRead) || source.file.Size() < 0) {
        Failed(source.path, u"Cannot open "_s + source.copy + u": "_s + source.file.ErrorText());
        return false;
    }
    source.size = static_cast<std::uint64_t>(source.file.Size());
    return true;
}

UploadBatch::Resume UploadBatch::ResumeOffset(const TransferEntry &entry, Source &source)
{
    const std::int64_t offset = entry.values[2];
    if (offset <= 0 && offset != -1)
        return {};
    // A SIZE above the file's own size says nothing about it.
    std::uint64_t held = 0;
    if (!AskSize(source.name, held) || held > source.size)
        return {};
    if (held == source.size)
        return {false, 0}; // all of it is there already
    // The offset the plan counted (-1: whatever the server holds), in the
    // bytes that are sent: a plain offset maps to its record boundary.
    std::uint64_t at = 0;
    if (offset == -1)
        at = encrypt_ ? EncryptedResume::RecordBoundary(held) : held;
    else
        at = encrypt_ ? EncryptedResume::CopyOffset(static_cast<std::uint64_t>(offset))
                      : static_cast<std::uint64_t>(offset);
    // A restart overwrites whatever lies past it, so the server may hold
    // more than counted (a break whose count could not be asked); less
    // means it lost what the plan counted, and the file is left alone.
    if (held < at) {
        Failed(source.path, u"The server holds "_s + QString::number(held)
                                + u" bytes of it, fewer than the "_s + QString::number(at)
                                + u" sent before; it was not sent again"_s);
        return {false, 0};
    }
    if (at == 0)
        return {};
    if (AgreeRestart(at) && source.file.Seek(static_cast<std::int64_t>(at)))
        return {true, at};
    source.file.Seek(0);
    return {};
}

TransferRun::End UploadBatch::SendBody(Source &source, std::uint64_t &count)
{
    std::int64_t at = 0;
    std::int64_t filled = 0;
    for (;;) {
        if (at == filled) {
            filled = source.file.Read(buffer_, LocalBatch);
            at = 0;
            if (filled <= 0)
                return filled < 0 ? End::LocalFailed : End::Done;
        }
        const std::int64_t length = std::min(BlockSize, filled - at);
        if (!PauseBeforeBlock(count))
            return End::Stopped;
        if (!connection_.Write(buffer_ + at, static_cast<std::size_t>(length)))
            return connection_.LastFailure() == FtpSession::Failure::Stopped ? End::Stopped
                                                                             : End::Broken;
        at += length;
        count += static_cast<std::uint64_t>(length);
        Counted(static_cast<std::uint64_t>(length));
    }
}

std::uint64_t UploadBatch::ConfirmUpload(End end, const Source &source, std::uint64_t start,
                                         std::uint64_t count)
{
    switch (end) {
    case End::Done:
        if (!connection_.Finish()) {
            if (StopRequested() && connection_.LastFailure() == FtpSession::Failure::Stopped) {
                ++score_;
                Failed(source.path, u"Stopped before the upload was confirmed"_s);
            } else {
                score_ += 10;
                Failed(source.path, SessionCause());
                LogBreak("Upload broke off at the end:", source.path);
            }
            return ServerHolds(source.name, start, count);
        }
        break;
    case End::Stopped:
        ++score_;
        Failed(source.path, u"Stopped during the upload"_s);
        // Ending the upload cleanly delivers every block written.
        if (!FinishAfterStop())
            return ServerHolds(source.name, start, count);
        break;
    case End::Broken:
        score_ += 10;
        connection_.Finish();
        Failed(source.path, SessionCause());
        LogBreak("Upload broke off:", source.path);
        return ServerHolds(source.name, start, count);
    case End::LocalFailed:
        ++score_;
        Failed(source.path, u"Cannot read "_s + (source.copy.isEmpty() ? source.path : source.copy)
                                + u": "_s + source.file.ErrorText());
        connection_.Abort();
        return ServerHolds(source.name, start, count);
    case End::Overrun:
        break;
    }
    if (start == 0 || end != End::Done)
        return count;
    // A server may answer REST with 350 and still write from byte 0: only
    // its SIZE shows that the restart was made.
    std::uint64_t held = 0;
    const bool asked = AskSize(source.name, held);
    if (asked && held == source.size)
        return count;
    ++score_;
    Failed(source.path, u"The server did not resume the upload at byte "_s + QString::number(start)
                            + (asked ? u" (it holds "_s + QString::number(held) + u" bytes of "_s
                                           + QString::number(source.size) + u")"_s
                                     : u" (its size cannot be asked)"_s)
                            + u"; the next attempt sends the whole file"_s);
    return 0;
}

std::uint64_t UploadBatch::ServerHolds(const QString &name, std::uint64_t start,
                                       std::uint64_t count)
{
    // The server cannot hold more than this attempt's start plus what it
    // wrote; a SIZE above that is no evidence of anything.
    std::uint64_t held = 0;
    if (AskSize(name, held) && held <= count)
        return held;
    return start;
}
