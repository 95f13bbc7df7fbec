/*
 * Restores one range of the restore list on a worker thread. Work reads restore_list.lst, feeds
 * the lines numbered first to last to a RestoreGrouper and downloads each finished group through
 * one FTP session; DownloadGroup maps the group's remote folder to a local one, opens it as a
 * checked descriptor, downloads into it and appends status lines to rstatus_list.lst under the
 * owner's lock. The stop flag is read between lines and before the last group, and the owner is
 * told when the run starts and when it is done.
 */
#include "restore/CCheckRestoreThread.h"

#include "crypto/WinAESwithHMAC.h"
#include "restore/RestoreGrouper.h"
#include "restore/RestoreTarget.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "transfer/FtpSession.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerMessages.h"

#include <QMutexLocker>

#include <unistd.h>

#include <utility>

using namespace Qt::Literals::StringLiterals;

CCheckRestoreThread::CCheckRestoreThread(IWorkerOwner *owner_, const WorkerSettings &settings)
    : CWorkerThread(owner_), settings_(settings)
{ }

int CCheckRestoreThread::Work()
{
    if (!owner)
        return -1;
    const WorkerSettings &s = settings_;
    CCommonFunctions cf;
    cf.blockPauseMs = s.blockPauseMs;
    cf.timeoutSeconds = s.timeoutSeconds;
    cf.tempFolder = TempFolderOf(s.userFolder, TempKind::Restore, index);
    if (!PrepareTempFolder(cf.tempFolder))
        return -1;
    const QString listFile = s.userFolder + u"/restore_list.lst"_s;
    const QString statusFile = s.userFolder + u"/rstatus_list.lst"_s;

    WinAESwithHMAC cipher;
    if (s.encrypt != 0 && !KeyCipher(cipher))
        return -1;
    // No list is nothing to do; the stop flag is the owner's alone.
    owner->PostWorkerMessage(WorkerMessages::RestoreThreadStarted, 1);

    QStringList lines;
    // A missing or empty list opens no session; the temp folder is still removed and the owner
    // still told the run is done.
    const bool listed = LocalFile::Exists(listFile) && cf.ReadLines(lines, listFile) != 0;
    if (listed && stopFlag == 0) {
        const std::unique_ptr<FtpSession> opened = OpenSession(s);
        if (!opened)
            return -1;
        FtpSession &session = *opened;
        RestoreGrouper grouper;
        RestoreGroup group;
        std::int64_t number = 0;
        for (const QString &line : std::as_const(lines)) {
            ++number;
            if (number < first)
                continue;
            if (number > last)
                break;
            if (grouper.Add(line, group))
                DownloadGroup(cf, cipher, session, group, statusFile);
            if (stopFlag != 0)
                break;
        }
        // Finish gives the group left over after the last line, when there is one; it is skipped
        // after a stop.
        if (stopFlag == 0 && grouper.Finish(group))
            DownloadGroup(cf, cipher, session, group, statusFile);
        session.Quit();
    }

    RemoveTempFolder(cf.tempFolder);
    owner->PostWorkerMessage(WorkerMessages::RestoreThreadDone, index);
    return 0;
}

void CCheckRestoreThread::DownloadGroup(CCommonFunctions &cf, WinAESwithHMAC &cipher,
                                        FtpSession &session, const RestoreGroup &group,
                                        const QString &statusFile)
{
    const WorkerSettings &s = settings_;
    // Asked per folder: a place confirmed during the run counts from the
    // next folder on.
    int original = 0;
    QString restoreFolder;
    owner->RestorePlace(original, restoreFolder);
    QStringList statusLines;
    RestoreTarget target;
    QString error;
    int score = 0;
    // The folder is made and checked here, one component at a time, so that
    // a link planted on the way is never followed; the download then goes
    // through the descriptor checked, never by the path again.
    int folder = -1;
    if (RestoreTarget::Map(group.remoteFolder, original != 0, restoreFolder, s.userFolder, target,
                           error))
        folder = target.OpenFolder(true, error);
    if (folder < 0) {
        // Nothing is written for a refused folder; each of its files counts.
        score = static_cast<int>(group.entries.size());
        owner->PostProblem(true, error);
        QList<CCommonFunctions::TransferFailure> failures;
        // Each entry's name keeps all but its last two comma fields, e.g. "my,file.txt,120,77"
        // gives "my,file.txt", and is appended to the remote folder.
        for (const QString &entry : group.entries)
            failures.append({group.remoteFolder + entry.section(u',', 0, -3), error});
        owner->PostFailures(true, failures);
    } else {
        FolderChecked(target.localFolder);
        score = cf.DownloadFileAt(session, group.remoteFolder, folder, target.localFolder,
                                  group.entries, statusLines, s.encrypt, cipher, stopFlag,
                                  byteCounter);
        ::close(folder);
        if (!cf.failures.isEmpty())
            owner->PostFailures(true, std::exchange(cf.failures, {}));
    }
    // A positive score is added to the owner's failure count for restores; a refused folder counts
    // all its entries.
    if (score > 0)
        owner->AddFailures(true, static_cast<unsigned>(score));
    // The lock is held until the function returns, so this append does not interleave with others
    // made under the same lock.
    QMutexLocker lock(&owner->StatusListLock(true));
    cf.AppendLines(statusLines, statusFile);
}
