/*
 * Runs one backup worker over its slice of the plan. Work prepares a temporary folder and the
 * cipher, then either sends the files batch by batch through SendSlice, or, in compressed mode,
 * zips the slice and uploads the single archive through SendArchive. Each batch's upload results
 * are appended to the status list while holding the owner's status lock, and failures are passed
 * to the owner. In the archive path, the name and digest are recorded before the upload and
 * cleared only after the server reports the full expected size. ChooseArchiveName uses that record
 * to resume an upload, skip it, or pick a free name.
 */
#include "backup/CCheckBackupThread.h"

#include "backup/ArchiveFingerprint.h"
#include "backup/BackupBatches.h"
#include "backup/BackupRecord.h"
#include "backup/RemoteLayout.h"
#include "backup/ZipWriter.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "transfer/FtpListEntry.h"
#include "transfer/FtpSession.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerMessages.h"

#include <QMutexLocker>

#include <cstdio>
#include <vector>

#include <algorithm>
#include <ctime>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// The size of the encrypted copy of size plain bytes: 4132 bytes for each
// whole 4096-byte chunk, and a last shorter chunk padded up to the next
// 16 bytes (a whole block when it is a multiple) with its 20-byte tag.
std::uint64_t EncryptedSize(std::uint64_t size)
{
    // Example: 5000 bytes is one whole chunk (4132) plus a rest of 904, padded to 912 and given
    // its 20-byte tag (932), for 5064 in total.
    const std::uint64_t rest = size % 4096;
    return size / 4096 * 4132 + (rest != 0 ? rest - rest % 16 + 16 + 20 : 0);
}

// The archive's path from the server's root.
QString RemotePath(const QString &folder, const QString &name)
{
    QString path = folder;
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + name;
}

bool SessionGone(const FtpSession &session)
{
    // These failures mean the connection can no longer be used; other failures leave a session
    // that can still carry commands.
    return !session.IsOpen() || session.LastFailure() == FtpSession::Failure::TimedOut
           || session.LastFailure() == FtpSession::Failure::ConnectionLost
           || session.LastFailure() == FtpSession::Failure::Stopped;
}

} // namespace

CCheckBackupThread::CCheckBackupThread(IWorkerOwner *owner_, const WorkerSettings &settings)
    : CWorkerThread(owner_), settings_(settings)
{ }

int CCheckBackupThread::Work()
{
    // A start time of zero stops the worker before it touches anything.
    if (!owner || settings_.startDateTime == 0)
        return -1;
    const WorkerSettings &s = settings_;
    CCommonFunctions cf;
    cf.blockPauseMs = s.blockPauseMs;
    cf.timeoutSeconds = s.timeoutSeconds;
    // The temporary folder depends on the worker's index, so workers running in parallel do not
    // share scratch space.
    cf.tempFolder = TempFolderOf(s.userFolder, TempKind::Backup, index);
    if (!PrepareTempFolder(cf.tempFolder))
        return -1;

    const QString planFile = s.userFolder + u"/backup_list.lst"_s;
    const QString statusFile = s.userFolder + u"/status_list.lst"_s;
    const std::int64_t startTime = static_cast<std::int64_t>(std::time(nullptr));
    const QString dateStamp = RemoteLayout::DateStamp(startTime);

    WinAESwithHMAC cipher;
    if (s.encrypt != 0 && !KeyCipher(cipher))
        return -1;
    // No plan is nothing to do; the stop flag is the owner's alone.
    const bool planned = LocalFile::Exists(planFile);
    owner->PostWorkerMessage(WorkerMessages::BackupThreadStarted, 1);

    if (planned && stopFlag == 0) {
        if (s.compress != 0) {
            if (!SendArchive(cf, cipher, planFile, statusFile, dateStamp))
                return -1;
        } else {
            QStringList lines;
            // A session is opened only when the plan has lines, so an empty plan never connects to
            // the server.
            if (cf.ReadLines(lines, planFile) != 0) {
                const std::unique_ptr<FtpSession> session = OpenSession(s);
                if (!session)
                    return -1;
                SendSlice(cf, cipher, *session, lines, statusFile, dateStamp);
                session->Quit();
            }
        }
    }

    RemoveTempFolder(cf.tempFolder);
    owner->PostWorkerMessage(WorkerMessages::BackupThreadDone, index);
    return 0;
}

void CCheckBackupThread::SendSlice(CCommonFunctions &cf, WinAESwithHMAC &cipher,
                                   FtpSession &session, const QStringList &lines,
                                   const QString &statusFile, const QString &dateStamp)
{
    const WorkerSettings &s = settings_;
    QString currentFolder;
    QStringList batch;
    QStringList results;
    // Each batch goes to the remote folder that matches its local folder. Its results are appended
    // to the shared status file under the owner's lock, and then the batch and its results are
    // cleared for the next folder.
    auto sendBatch = [&] {
        const QString remote = RemoteLayout::RemoteFolder(currentFolder, s.backupFolder,
                                                          s.addTimestamp, dateStamp);
        const int score = cf.UploadFile(session, remote, currentFolder, batch, results, s.encrypt,
                                        cipher, stopFlag, byteCounter);
        AddFailures(score);
        PostFailures(cf);
        {
            QMutexLocker lock(&owner->StatusListLock(false));
            cf.AppendLines(results, statusFile);
        }
        batch.clear();
        results.clear();
    };

    std::int64_t number = 0;
    for (const QString &line : lines) {
        ++number;
        // number counts every line that was read, so first and last select this worker's slice.
        if (number < first)
            continue;
        if (number > last)
            break;
        BackupRecord record;
        // A malformed line is skipped and does not close the current batch.
        if (BackupRecord::Parse(line, record)) {
            const QString folder = BackupBatches::FolderOf(record.path);
            if (currentFolder.isEmpty()) {
                currentFolder = folder;
            } else if (currentFolder != folder) {
                sendBatch();
                currentFolder = folder;
            }
            batch.append(record.BatchEntry());
        }
        if (stopFlag != 0)
            break;
    }
    // After a stop, the batch that was being built is not sent; its records get no status line.
    if (stopFlag == 0 && !batch.isEmpty())
        sendBatch();
}

void CCheckBackupThread::AddFailures(int score)
{
    if (score > 0)
        owner->AddFailures(false, static_cast<unsigned>(score));
}

void CCheckBackupThread::PostFailures(CCommonFunctions &cf)
{
    if (!cf.failures.isEmpty())
        owner->PostFailures(false, std::exchange(cf.failures, {}));
}

bool CCheckBackupThread::SendArchive(CCommonFunctions &cf, WinAESwithHMAC &cipher,
                                     const QString &planFile, const QString &statusFile,
                                     const QString &dateStamp)
{
    const WorkerSettings &s = settings_;
    const QString base = RemoteLayout::ArchiveName(s.addTimestamp, dateStamp);
    ArchiveFingerprint::Pending pending = ArchiveFingerprint::Load(s.userFolder);
    // The local archive from the earlier try is always deleted, because it is about to be rebuilt
    // from the plan.
    if (pending.IsSet())
        LocalFile::Remove(RemoteLayout::ArchivePath(s.userFolder, pending.name));
    // Another day's name stays with its own day.
    if (!RemoteLayout::IsArchiveOf(pending.name, base))
        pending = {};
    const QString built = RemoteLayout::ArchivePath(s.userFolder, base);
    LocalFile::Remove(built);

    ZipWriter zip;
    if (!zip.Create(built)) {
        qDebug("backup worker %d: %s", index, qPrintable(zip.ErrorText()));
        return false;
    }
    QStringList lines;
    // A plan with no lines counts as success, and nothing is sent.
    if (cf.ReadLines(lines, planFile) == 0)
        return true;
    struct Planned {
        BackupRecord record;
        qsizetype entry;
    };
    QList<Planned> planned;
    std::int64_t number = 0;
    for (const QString &line : std::as_const(lines)) {
        ++number;
        if (number < first)
            continue;
        if (number > last)
            break;
        Planned p;
        if (!BackupRecord::Parse(line, p.record))
            continue;
        // A negative entry means the file could not be added; it is counted as a failure here, and
        // it gets no status record, so the next merge keeps it in the plan.
        p.entry = zip.AddFile(p.record.path);
        if (p.entry < 0)
            AddFailures(1);
        planned.append(p);
        if (stopFlag != 0)
            break;
    }
    if (stopFlag != 0) {
        // After a stop, the partly built archive is thrown away and the whole slice stays in the
        // plan.
        zip.Discard();
        return true;
    }
    if (!zip.Close()) {
        AddFailures(1);
        qDebug("backup worker %d: %s", index, qPrintable(zip.ErrorText()));
        return false;
    }
    // Files that could not be added stay in the plan for the next pass.
    AddFailures(static_cast<int>(zip.FileErrors().size())
                - static_cast<int>(std::count_if(planned.cbegin(), planned.cend(),
                                                 [](const Planned &p) { return p.entry < 0; })));
    if (zip.ArchivedCount() == 0)
        return true;

    QByteArray digest;
    std::uint64_t size = 0;
    if (!ArchiveFingerprint::Compute(built, digest) || !cf.QueryFileSize(built, size)) {
        AddFailures(1);
        return false;
    }
    archiveSize = size;
    // The server is expected to hold the encrypted size when encryption is on, so held sizes are
    // compared with this value, not with the plain size.
    const std::uint64_t expected = s.encrypt != 0 ? EncryptedSize(size) : size;

    const std::unique_ptr<FtpSession> opened = OpenSession(s);
    if (!opened)
        return false;
    FtpSession &session = *opened;
    const QString folder = RemoteLayout::ArchiveFolder(s.backupFolder);
    QString name;
    std::int64_t offset = 0;
    bool whole = false;
    if (!ChooseArchiveName(session, folder, base, pending, digest, expected, name, offset, whole)) {
        // A name that cannot be chosen is reported and counted as a failure, but the method still
        // returns true.
        session.Close();
        cf.failures.append({base, session.LastError()});
        PostFailures(cf);
        AddFailures(1);
        return true;
    }
    const QString archive = RemoteLayout::ArchivePath(s.userFolder, name);
    // The archive was built under the base name; it is renamed only when the chosen name is
    // different.
    if (archive != built && ::rename(LocalFile::Native(built).constData(),
                                     LocalFile::Native(archive).constData())
                                != 0) {
        session.Quit();
        AddFailures(1);
        return false;
    }
    // Kept until the server proves it holds the whole archive.
    ArchiveFingerprint::Save(s.userFolder, {name, digest});

    bool sent = whole;
    if (!whole) {
        QStringList results;
        const QString entry =
            name + u',' + QString::number(size) + u",0,"_s + QString::number(offset);
        const int score = cf.UploadFile(session, folder, s.userFolder + u'/', {entry}, results,
                                        s.encrypt, cipher, stopFlag, byteCounter);
        // Only a result line that says the whole archive went, and a server
        // that holds exactly that much, record its files: a stop before the
        // first byte gives no line at all.
        BackupRecord result;
        std::uint64_t held = 0;
        // The upload counts as done only when it scored no failures, left exactly one complete
        // result line, and the server's size equals expected.
        sent = score == 0 && results.size() == 1 && BackupRecord::Parse(results.first(), result)
               && result.IsComplete() && session.Size(RemotePath(folder, name), held)
               && held == expected;
        if (!sent && cf.failures.isEmpty())
            cf.failures.append(
                {name, u"the server does not hold the whole archive; it is sent again"_s});
    }
    session.Quit();
    PostFailures(cf);
    if (!sent) {
        AddFailures(1);
        return true;
    }
    // Only a confirmed upload deletes the local archive and the record, and gives each archived
    // file a status line showing it sent in full.
    LocalFile::Remove(archive);
    ArchiveFingerprint::Forget(s.userFolder);
    QStringList records;
    for (const Planned &p : std::as_const(planned))
        if (p.entry >= 0 && zip.IsArchived(p.entry))
            records.append(p.record.SentInFull());
    {
        QMutexLocker lock(&owner->StatusListLock(false));
        cf.AppendLines(records, statusFile);
    }
    archiveSent = true;
    return true;
}

bool CCheckBackupThread::ChooseArchiveName(FtpSession &session, const QString &folder,
                                           const QString &base,
                                           const ArchiveFingerprint::Pending &pending,
                                           const QByteArray &digest, std::uint64_t expected,
                                           QString &name, std::int64_t &offset, bool &whole)
{
    offset = 0;
    whole = false;
    if (pending.IsSet()) {
        // Our own earlier try holds this name: the same bytes go on where
        // they stopped, other bytes replace them.
        name = pending.name;
        // When the bytes differ, the upload starts at offset 0 and replaces the partial copy on
        // the server.
        if (pending.digest != digest)
            return true;
        std::uint64_t held = 0;
        if (session.Size(RemotePath(folder, name), held)) {
            whole = held == expected;
            // If the server holds less than expected, -1 lets the server set the resume point. If
            // it holds more, the upload starts again at 0.
            offset = held < expected ? -1 : 0;
            return true;
        }
        // A size query that fails on a live session is treated as no copy on the server, so the
        // same name is used from offset 0.
        return !SessionGone(session);
    }
    if (settings_.replaceArchive) {
        name = base;
        return true;
    }
    QStringList taken;
    if (session.ChangeFolder(folder)) {
        std::vector<FtpListEntry> entries;
        if (!session.ListFolder(entries))
            return false;
        for (const FtpListEntry &e : entries)
            taken.append(e.name);
    } else if (SessionGone(session)) {
        return false;
    }
    name = RemoteLayout::FreeArchiveName(base, taken);
    return true;
}
