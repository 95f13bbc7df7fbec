#pragma once

#include "settings/CCommonFunctions.h"

#include <QList>

class QMutex;
class QString;

// What a worker thread sees of its owner: the failure totals it adds to, the
// lock under which the workers of a run append to their status list, and
// ways to post its messages. Everything but the lock is safe from any thread;
// the posts are queued to the owner's thread in the order posted.
class IWorkerOwner
{
public:
    virtual ~IWorkerOwner() = default;
    // Held while appending to status_list.lst (restore false) or
    // rstatus_list.lst (restore true).
    virtual QMutex &StatusListLock(bool restore) = 0;
    // Adds a failure score to the run's total (atomically).
    virtual void AddFailures(bool restore, unsigned score) = 0;
    virtual void PostWorkerMessage(int message, int wParam) = 0;
    // A problem the user should hear of (a refused remote folder, say).
    virtual void PostProblem(bool restore, const QString &text) = 0;
    // The files a transfer call could not move, each with its cause.
    virtual void PostFailures(bool restore,
                              const QList<CCommonFunctions::TransferFailure> &failures) = 0;
};
