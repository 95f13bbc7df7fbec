#include "transfer/UploadBatch.h"

#include "crypto/CRecordEngine.h"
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
// The local file is read this much at a time. Without a pause it goes to the
// socket in one call: a call per 4096-byte block costs more than the copy.
constexpr std::int64_t LocalBatch = 32 * BlockSize;
} // namespace

struct UploadBatch::Source {
    QString name;
    // Local folder + name: the file as the plan and the results name it.
    QString path;
    LocalFile file;
    // Bytes to send: the file's, or its encrypted layout's.
    std::uint64_t size = 0;
    // Encrypted: the plain size when opened, and the record the send starts
    // at. The records are made from the file as they are sent, on every
    // core, and never written to disk.
    std::uint64_t plainSize = 0;
    std::uint64_t firstRecord = 0;
    CRecordEngine records;

    // Goes back to byte at of what is sent (for an encrypted file always a
    // record boundary).
    bool Rewind(bool encrypted, std::uint64_t at)
    {
        if (!encrypted)
            return file.Seek(static_cast<std::int64_t>(at));
        firstRecord = at / EncryptedResume::Record;
        return at % EncryptedResume::Record == 0;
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
    const QStringList components = remoteFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto pathOf = [&](qsizetype count) { return components.first(count).join(u'/'); };
    if (components.isEmpty())
        return true;
    if (connection_.ChangeFolder(remoteFolder)) {
        for (qsizetype i = 1; i <= components.size(); ++i)
            connection_.RememberFolder(pathOf(i));
        return true;
    }
    // Only what lies below the deepest folder this session has made or
    // entered is made again: a batch beside an earlier one costs one MKD,
    // not one per parent.
    qsizetype from = components.size() - 1;
    while (from > 0 && !connection_.KnowsFolder(pathOf(from)))
        --from;
    if (from > 0 && !connection_.ChangeFolder(pathOf(from))) {
        // Gone since (or never ours to enter): start again from the root.
        connection_.ForgetFolders();
        from = 0;
    }
    QString reached = pathOf(from);
    for (qsizetype i = from; i < components.size(); ++i) {
        const QString &component = components[i];
        reached += (reached.isEmpty() ? QString() : u"/"_s) + component;
        // The folder may exist already, or another worker may have made it
        // just now: whether MKD worked matters less than whether we get in.
        const bool made = connection_.CreateFolder(component);
        const QString refusal = made ? QString() : ServerReply();
        const bool refused = !made && connection_.LastFailure() == FtpSession::Failure::Refused;
        if ((made || refused) && connection_.ChangeFolder(component)) {
            connection_.RememberFolder(reached);
            continue;
        }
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
        && connection_.LastFailure() == FtpSession::Failure::Refused
        && source.Rewind(encrypt_, 0)) {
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
    if (!source.file.Open(source.path, LocalFile::ForRead)) {
        Failed(source.path, u"Cannot open "_s + source.path + u": "_s + source.file.ErrorText());
        return false;
    }
    if (!encrypt_) {
        source.size = entry.values[0] > 0 ? static_cast<std::uint64_t>(entry.values[0]) : 0;
        return true;
    }
    const std::int64_t plain = source.file.Size();
    if (plain < 0) {
        Failed(source.path, u"Cannot read the size of "_s + source.path + u": "_s
                                + source.file.ErrorText());
        return false;
    }
    source.plainSize = static_cast<std::uint64_t>(plain);
    source.size = CRecordEngine::EncryptedSize(source.plainSize);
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
    if (AgreeRestart(at) && source.Rewind(encrypt_, at))
        return {true, at};
    source.Rewind(encrypt_, 0);
    return {};
}

TransferRun::End UploadBatch::SendBody(Source &source, std::uint64_t &count)
{
    if (encrypt_)
        return SendRecords(source, count);
    for (;;) {
        const std::int64_t filled = source.file.Read(buffer_, LocalBatch);
        if (filled <= 0)
            return filled < 0 ? End::LocalFailed : End::Done;
        const End end = SendBytes(buffer_, filled, count);
        if (end != End::Done)
            return end;
    }
}

TransferRun::End UploadBatch::SendRecords(Source &source, std::uint64_t &count)
{
    if (!source.records.Start(cipher_, CRecordEngine::Mode::Encrypt, source.file, source.path,
                              source.firstRecord))
        return End::LocalFailed;
    // The size the resume was judged by must be the size the records come from.
    if (source.records.SourceSize() != static_cast<std::int64_t>(source.plainSize)) {
        source.records.Stop();
        return End::Changed;
    }
    const unsigned char *data = nullptr;
    for (;;) {
        const std::int64_t made = source.records.Next(data);
        if (made == 0)
            return End::Done;
        if (made < 0)
            return source.records.LastFailure() == CRecordEngine::Failure::Changed
                       ? End::Changed
                       : End::LocalFailed;
        const End end = SendBytes(reinterpret_cast<const char *>(data), made, count);
        if (end != End::Done) {
            source.records.Stop();
            return end;
        }
    }
}

TransferRun::End UploadBatch::SendBytes(const char *data, std::int64_t length,
                                        std::uint64_t &count)
{
    const bool paced = functions_.blockPauseMs > 0;
    std::int64_t done = 0;
    while (done < length) {
        std::int64_t group = 0;
        bool stopped = false;
        do {
            if (!PauseBeforeBlock(count + static_cast<std::uint64_t>(group))) {
                stopped = true;
                break;
            }
            group += std::min(BlockSize, length - done - group);
        } while (!paced && done + group < length);
        if (group > 0) {
            if (!connection_.Write(data + done, static_cast<std::size_t>(group)))
                return connection_.LastFailure() == FtpSession::Failure::Stopped ? End::Stopped
                                                                                 : End::Broken;
            done += group;
            count += static_cast<std::uint64_t>(group);
            Counted(static_cast<std::uint64_t>(group));
        }
        if (stopped)
            return End::Stopped;
    }
    return End::Done;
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
        Failed(source.path, encrypt_ ? source.records.ErrorText()
                                     : u"Cannot read "_s + source.path + u": "_s
                                           + source.file.ErrorText());
        connection_.Abort();
        return ServerHolds(source.name, start, count);
    case End::Changed:
        // What the server holds is of the file as it was: a resume would
        // join the new file onto it. The next attempt sends it whole.
        ++score_;
        Failed(source.path, source.path + u" changed while it was sent; it is sent again whole"_s);
        connection_.Abort();
        return 0;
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
