#pragma once

class QMutex;
class QString;
struct AppSettings;

// What a worker thread sees of its owner: the failure totals it adds to
// (atomic members of the settings), the lock under which the workers of a run
// append to their status list, the restore place, and a way to post its
// messages.
class IWorkerOwner
{
public:
    virtual ~IWorkerOwner() = default;
    virtual AppSettings &Settings() = 0;
    // Held while appending to status_list.lst (restore false) or
    // rstatus_list.lst (restore true).
    virtual QMutex &StatusListLock(bool restore) = 0;
    // Queued to the owner's thread; safe to call from any thread.
    virtual void PostWorkerMessage(int message, int wParam) = 0;
    // A problem the user should hear of (a refused remote folder, say);
    // queued like the messages.
    virtual void PostProblem(bool restore, const QString &text) = 0;
    // RESTORE_ORIGINAL and RESTORE_FOLDER as they are now. Safe to call from
    // any thread: a restore worker asks before each folder it fetches, while
    // the owner may be changing them.
    virtual void RestorePlace(int &original, QString &folder) = 0;
};
