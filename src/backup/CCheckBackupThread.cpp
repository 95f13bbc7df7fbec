#include "backup/CCheckBackupThread.h"

#include "backup/ArchiveFingerprint.h"
#include "backup/BackupBatches.h"
#include "backup/BackupRecord.h"
#include "backup/RemoteLayout.h"
#include "backup/ZipWriter.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "transfer/FtpSession.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerMessages.h"

#include <QMutexLocker>

#include <algorithm>
#include <ctime>
#include <utility>

using namespace Qt::Literals::StringLiterals;

CCheckBackupThread::CCheckBackupThread(IWorkerOwner *owner_, const WorkerSettings &settings)
    : CWorkerThread(owner_), settings_(settings)
{ }

int CCheckBackupThread::Work()
{
    if (!owner || settings_.startDateTime == 0)
        return -1;
    const WorkerSettings &s = settings_;
    CCommonFunctions cf;
    cf.blockPauseMs = s.blockPauseMs;
    cf.timeoutSeconds = s.timeoutSeconds;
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
            if (cf.ReadLines(lines, planFile) != 0) {
                FtpSession session;
                if (!OpenSession(session, s))
                    return -1;
                SendSlice(cf, cipher, session, lines, statusFile, dateStamp);
                session.Quit();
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
        if (number < first)
            continue;
        if (number > last)
            break;
        BackupRecord record;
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
    const QString name = RemoteLayout::ArchiveName(s.addTimestamp, dateStamp, s.archiveSequence);
    const QString archive = RemoteLayout::ArchivePath(s.userFolder, name);
    // An archive a failed send left behind is resumed only when the new one
    // proves to be the same bytes.
    const QByteArray previous = ArchiveFingerprint::Load(archive);
    LocalFile::Remove(archive);
    ArchiveFingerprint::Forget(archive);

    ZipWriter zip;
    if (!zip.Create(archive)) {
        qDebug("backup worker %d: %s", index, qPrintable(zip.ErrorText()));
        return false;
    }
    QStringList lines;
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
        p.entry = zip.AddFile(p.record.path);
        if (p.entry < 0)
            AddFailures(1);
        planned.append(p);
        if (stopFlag != 0)
            break;
    }
    if (stopFlag != 0) {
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
    ArchiveFingerprint::Save(archive, digest);
    std::uint64_t size = 0;
    if (!cf.QueryFileSize(archive, size)) {
        AddFailures(1);
        return false;
    }
    archiveSize = size;
    const int offset = ArchiveFingerprint::ResumeOffset(previous, digest);

    FtpSession session;
    if (!OpenSession(session, s))
        return false;
    QStringList results;
    const QString entry = name + u',' + QString::number(size) + u",0,"_s + QString::number(offset);
    const int score = cf.UploadFile(session, RemoteLayout::ArchiveFolder(s.backupFolder),
                                    s.userFolder + u'/', {entry}, results, s.encrypt, cipher,
                                    stopFlag, byteCounter);
    session.Quit();
    PostFailures(cf);
    bool sent = score == 0;
    if (sent && !results.isEmpty()) {
        BackupRecord result;
        sent = BackupRecord::Parse(results.first(), result) && result.IsComplete();
    }
    if (!sent) {
        AddFailures(1);
        return true;
    }
    LocalFile::Remove(archive);
    ArchiveFingerprint::Forget(archive);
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
