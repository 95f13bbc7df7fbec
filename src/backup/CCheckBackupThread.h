#pragma once

#include "workers/CWorkerThread.h"
#include "workers/WorkerSettings.h"

#include <QStringList>

class CCommonFunctions;
class FtpSession;
class WinAESwithHMAC;

// A backup worker: sends its slice of the plan (backup_list.lst) over its own
// FTP session, batch by batch, appending one status record per file it
// started to send to status_list.lst. In compressed mode the single worker
// packs the plan into one archive and sends that instead.
class CCheckBackupThread : public CWorkerThread
{
    Q_OBJECT
public:
    CCheckBackupThread(IWorkerOwner *owner, const WorkerSettings &settings);

    // Compressed mode: the archive reached the server and its files were
    // recorded as sent; the next pass of the run takes the next archive name.
    std::atomic<bool> archiveSent{false};
    // Compressed mode: the archive's size once it is built (the progress
    // then measures its send).
    std::atomic<std::uint64_t> archiveSize{0};

protected:
    int Work() override;

private:
    void SendSlice(CCommonFunctions &cf, WinAESwithHMAC &cipher, FtpSession &session,
                   const QStringList &lines, const QString &statusFile, const QString &dateStamp);
    bool SendArchive(CCommonFunctions &cf, WinAESwithHMAC &cipher, const QString &planFile,
                     const QString &statusFile, const QString &dateStamp);
    void AddFailures(int score);
    // Hands the files the last transfer call could not move to the owner.
    void PostFailures(CCommonFunctions &cf);

    WorkerSettings settings_;
};
