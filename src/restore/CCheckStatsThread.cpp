#include "restore/CCheckStatsThread.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerMessages.h"

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

CCheckStatsThread::CCheckStatsThread(IWorkerOwner *owner_, const WorkerSettings &settings,
                                     std::function<std::int64_t()> now)
    : CWorkerThread(owner_), settings_(settings), now_(std::move(now))
{ }

bool CCheckStatsThread::RefreshDue(const QString &listingFile, std::int64_t now)
{
    struct stat st = {};
    if (::stat(LocalFile::Native(listingFile).constData(), &st) != 0)
        return true;
    return now - static_cast<std::int64_t>(st.st_mtime) > MaximumAge;
}

int CCheckStatsThread::Work()
{
    if (!owner)
        return -1;
    owner->PostWorkerMessage(WorkerMessages::ListingStarted, 1);
    const WorkerSettings &s = settings_;
    const QString listingFile = s.userFolder + u"/restore_set.lst"_s;
    if (RefreshDue(listingFile, now_())) {
        stopFlag = 0;
        CCommonFunctions cf;
        cf.timeoutSeconds = s.timeoutSeconds;
        QStringList entries;
        const QString root = u"/"_s + s.backupFolder;
        if (cf.FetchRemoteListing(s.host, s.port, s.user, s.password, root, entries, stopFlag)
            && !entries.isEmpty()) {
            QByteArray content;
            for (const QString &line : std::as_const(entries)) {
                content += ByteText::Bytes(line);
                content += '\n';
            }
            // Readers see the old listing or the new one, never a part of it.
            if (!LocalFile::WriteAtomically(listingFile, content))
                qDebug("listing: could not replace %s", qPrintable(listingFile));
        }
    }
    owner->PostWorkerMessage(WorkerMessages::ListingDone, 1);
    return 0;
}
