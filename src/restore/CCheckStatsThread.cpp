/*
 * Decides whether restore_set.lst needs a new walk and, if so, runs one through CCommonFunctions
 * with the worker's settings and writes the entries it found as the new listing. Work posts
 * ListingStarted first and ListingDone last, so the owner reads outcome, errorText and the skipped
 * counts after the second message. When no walk happens, outcome stays NotDue.
 */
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
    // A listing that cannot be stat'ed counts as missing. Example: a file modified at 1000 is due
    // at now 8201 (7201 > 7200) but not at 8200, and a modification time after now gives a
    // negative age.
    if (::stat(LocalFile::Native(listingFile).constData(), &st) != 0)
        return true;
    return now - static_cast<std::int64_t>(st.st_mtime) > MaximumAge;
}

int CCheckStatsThread::Work()
{
    // Without an owner no message can be posted, so nothing is done and neither message is sent.
    if (!owner)
        return -1;
    owner->PostWorkerMessage(WorkerMessages::ListingStarted, 1);
    const WorkerSettings &s = settings_;
    const QString listingFile = s.userFolder + u"/restore_set.lst"_s;
    // force skips the age test. The clock comes from now_ rather than the system, so the due test
    // follows whatever the constructor was given.
    if (force || RefreshDue(listingFile, now_())) {
        CCommonFunctions cf;
        cf.timeoutSeconds = s.timeoutSeconds;
        cf.ftpSecurity = static_cast<int>(s.security);
        cf.tlsFingerprint = s.tlsFingerprint;
        QStringList entries;
        const QString root = u"/"_s + s.backupFolder;
        const bool walked =
            cf.FetchRemoteListing(s.host, s.port, s.user, s.password, root, entries, stopFlag);
        // The skipped counts are copied whatever the walk's result, so a stopped or failed walk
        // still reports what it passed over.
        skippedFolders = cf.listingWalk.skippedFolders;
        skippedEntries = cf.listingWalk.skippedEntries;
        // A stopped or broken walk is partial: it never replaces the listing.
        if (stopFlag != 0) {
            outcome = Stopped;
        } else if (!walked) {
            errorText = cf.lastError;
            outcome = SessionLost;
        } else if (entries.isEmpty()) {
            outcome = NothingFound;
        } else {
            QByteArray content;
            for (const QString &line : std::as_const(entries)) {
                content += ByteText::Bytes(line);
                content += '\n';
            }
            // Readers see the old listing or the new one, never a part of it.
            if (LocalFile::WriteAtomically(listingFile, content)) {
                outcome = Replaced;
            } else {
                errorText = u"Could not replace "_s + listingFile;
                outcome = NotWritten;
            }
        }
    }
    owner->PostWorkerMessage(WorkerMessages::ListingDone, 1);
    return 0;
}
