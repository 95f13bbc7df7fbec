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
