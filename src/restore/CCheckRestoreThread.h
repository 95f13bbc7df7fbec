#pragma once

#include "workers/CWorkerThread.h"
#include "workers/WorkerSettings.h"

class CCommonFunctions;
class FtpSession;
class WinAESwithHMAC;
struct RestoreGroup;

// A restore worker: fetches its range of the restore list
// (restore_list.lst), one remote folder at a time, into the original places
// or below the restore folder, appending one status line per file it started
// to fetch to rstatus_list.lst.
class CCheckRestoreThread : public CWorkerThread
{
    Q_OBJECT
public:
    CCheckRestoreThread(IWorkerOwner *owner, const WorkerSettings &settings);

protected:
    int Work() override;
    // Between the check of a local folder and the download into it; tests
    // change the folder's path here to show that nothing follows it.
    virtual void FolderChecked(const QString &localFolder) { Q_UNUSED(localFolder); }

private:
    void DownloadGroup(CCommonFunctions &cf, WinAESwithHMAC &cipher, FtpSession &session,
                       const RestoreGroup &group, const QString &statusFile);

    WorkerSettings settings_;
};
