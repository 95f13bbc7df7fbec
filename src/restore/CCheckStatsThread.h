#pragma once

#include "workers/CWorkerThread.h"
#include "workers/WorkerSettings.h"

#include <functional>

// The listing worker: when restore_set.lst is missing or older than two
// hours, walks the remote backup folder and replaces the file with what it
// found — atomically, and never with an empty walk.
class CCheckStatsThread : public CWorkerThread
{
    Q_OBJECT
public:
    CCheckStatsThread(IWorkerOwner *owner, const WorkerSettings &settings,
                      std::function<std::int64_t()> now);

    enum Outcome {
        Replaced,     // restore_set.lst holds the new walk
        NothingFound, // the walk found no file: the old listing stays
        SessionLost,  // login failed or the session broke: the old listing stays
        Stopped,      // stopped before the end: the old listing stays
        NotDue,       // the listing was young enough
        NotWritten,   // the new listing could not be stored
    };

    // Walk now, whatever the listing's age (set before start()).
    bool force = false;
    // How the work ended; read by the owner after the done message.
    std::atomic<int> outcome{NotDue};
    // Why, for SessionLost and NotWritten.
    QString errorText;

    static constexpr std::int64_t MaximumAge = 7200;
    // Missing, or older than MaximumAge seconds at now; a time in the future
    // never makes it due.
    static bool RefreshDue(const QString &listingFile, std::int64_t now);

protected:
    int Work() override;

private:
    WorkerSettings settings_;
    std::function<std::int64_t()> now_;
};
