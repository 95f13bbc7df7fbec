// The run supervision: the backup and restore ticks, the worker commands and
// messages, the progress sums and the exit. Everything here runs on the
// owner's thread; workers reach it only through queued messages.
#include "shell/CCorvaneCore.h"

#include "backup/BackupPlanner.h"
#include "backup/BackupRecord.h"
#include "backup/BackupSlices.h"
#include "backup/CCheckBackupThread.h"
#include "restore/CCheckRestoreThread.h"
#include "restore/CCheckStatsThread.h"
#include "restore/RestoreListLine.h"
#include "restore/RestoreMerge.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"
#include "shell/BackupSchedule.h"
#include "transfer/FtpSession.h"
#include "workers/WorkerMessages.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <utility>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The result is true when the file exists and is at least one byte long. A file that cannot be
// stat'ed counts as empty.
bool LogHasLines(const QString &path)
{
    struct stat st = {};
    return ::stat(LocalFile::Native(path).constData(), &st) == 0 && st.st_size >= 1;
}

template <typename Workers>
int NextIndex(const Workers &workers)
{
    // The search starts at the map size and steps up to the first unused key. With keys {0, 1, 3}
    // the size is 3, which is taken, so 4 is returned.
    int index = static_cast<int>(workers.size());
    while (workers.count(index) != 0)
        ++index;
    return index;
}

} // namespace

// A null clock falls back to the built-in system clock.
CCorvaneCore::CCorvaneCore(ICorvaneUi *ui, IClock *clock, QObject *parent)
    : QObject(parent), ui_(ui), clock_(clock ? clock : &systemClock_),
      calls_(CrossThreadCalls::Make())
{
    backupTimer_.setSingleShot(true);
    restoreTimer_.setSingleShot(true);
    // Each timeout passes the timer id from settings to OnTimer, which chooses the tick by
    // comparing ids.
    connect(&backupTimer_, &QTimer::timeout, this, [this] { OnTimer(settings.backupTimerId); });
    connect(&restoreTimer_, &QTimer::timeout, this, [this] { OnTimer(settings.restoreTimerId); });
    progressTimer_.setInterval(ProgressMs);
    // Every ProgressMs the byte sums are refreshed and announced; ProgressTimerCheck then stops
    // the timer once nothing is busy.
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        RefreshBackupProgress();
        RefreshRestoreProgress();
        emit ProgressChanged();
        ProgressTimerCheck();
    });
}

CCorvaneCore::~CCorvaneCore()
{
    // What threads still report is for a core that is gone.
    calls_->Close();
    backupTimer_.stop();
    restoreTimer_.stop();
    // A thread object must not outlive its thread: stop whatever still runs.
    progressTimer_.stop();
    // Terminate and the listing wait block until those threads end. The listing wait has no time
    // limit.
    Terminate(backupWorkers_);
    Terminate(restoreWorkers_);
    if (listingWorker_) {
        listingWorker_->stopFlag = 1;
        listingWorker_->wait();
        listingWorker_.reset();
    }
}

void CCorvaneCore::StartTimers()
{
    ArmTimer(backupTimer_, FirstTick);
    ArmTimer(restoreTimer_, FirstTick);
}

void CCorvaneCore::StopTimers()
{
    backupTimer_.stop();
    restoreTimer_.stop();
}

void CCorvaneCore::SetVersion(const QString &version)
{
    settings.version = version;
}

void CCorvaneCore::ArmTimer(QTimer &timer, int milliseconds)
{
    // start restarts the timer when it is already active, so a re-arm replaces the pending
    // timeout.
    timer.setSingleShot(true);
    timer.start(milliseconds);
}

std::int64_t CCorvaneCore::Now() const
{
    return clock_->Now();
}

template <typename Workers>
bool CCorvaneCore::RemoveEndedWorkers(Workers &workers, QTimer &timer)
{
    // The timer is stopped here, and every caller arms it again. The method may block the owner
    // thread for up to four 100 ms sleeps.
    timer.stop();
    bool running = false;
    for (int pass = 0; pass < 4; ++pass) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->second->Ended()) {
                it = workers.erase(it);
            } else {
                running = true;
                ++it;
            }
        }
        // The method returns true once the map is empty, and false when a worker is still running
        // after the fourth pass.
        if (workers.empty())
            return true;
        QThread::msleep(100);
    }
    return !running;
}

void CCorvaneCore::OnTimer(unsigned timerId)
{
    if (timerId == settings.backupTimerId)
        BackupTick();
    else if (timerId == settings.restoreTimerId)
        RestoreTick();
}

void CCorvaneCore::WithLogin(bool restore, std::function<void()> started)
{
    const AppSettings &s = settings;
    Side &side = restore ? restore_ : backup_;
    // Without an off-thread login, the session opens on the owner thread. It is parked in
    // side.tested so the started callback can hand it to a worker, and reset afterwards in case no
    // worker took it. On failure nothing starts.
    if (!loginOffThread_) {
        ServerLoginResult result;
        side.tested = OpenServerSession(Server(), s.timeoutSeconds, result);
        if (result.ok) {
            started();
            side.tested.reset();
        } else {
            NoteProblem(restore, result.error);
            emit LoginFailed(restore);
        }
        return;
    }
    // While loginTesting is set, ticks only re-arm their timers and PassRunning reports the side
    // as busy.
    side.loginTesting = true;
    const ServerLogin login = Server();
    const int timeout = s.timeoutSeconds;
    // The queue runs the answer only while this core lives.
    QThread *thread = QThread::create([this, calls = calls_, login, timeout, restore, started] {
        ServerLoginResult result;
        // The logged-in session goes to the pass's first worker, which then
        // needs no login of its own; it travels with the posted call.
        const auto session = std::make_shared<std::unique_ptr<FtpSession>>(
            OpenServerSession(login, timeout, result));
        const bool ok = result.ok;
        const QString error = result.error;
        calls->Post([this, ok, error, restore, started, session] {
            Side &side = restore ? restore_ : backup_;
            side.loginTesting = false;
            // Once Exit has run, the answer starts nothing, and the session is dropped with the
            // lambda.
            if (exiting_)
                return;
            if (ok) {
                side.tested = std::move(*session);
                started();
                // Not taken (nothing to send): ended without a word.
                side.tested.reset();
            } else {
                NoteProblem(restore, error);
                emit LoginFailed(restore);
            }
            Refresh();
        });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CCorvaneCore::BackupTick()
{
    AppSettings &s = settings;
    if (backup_.loginTesting) {
        // The pass starts when the test ends.
        ArmTimer(backupTimer_, NextTick);
        return;
    }
    // No decision is made while a worker of the last pass still runs.
    if (!RemoveEndedWorkers(backupWorkers_, backupTimer_)) {
        ArmTimer(backupTimer_, NextTick);
        return;
    }
    // Every worker has ended: whatever they posted is in the queue already.
    backupJudgedBefore_ = PostedSoFar();
    const std::int64_t now = Now();
    bool due = false;
    // The schedule is consulted only when no run is pending, and a request from StartBackupNow
    // forces the run whatever the schedule says.
    if (s.backupRunCount == 0)
        due = BackupSchedule::IsDue(s.startDateTime, s.lastBackup, now, s.backupFrequency);
    if (s.backupNowRequested == 1)
        due = true;

    // When restore is busy and no backup is pending or due, this tick does nothing but re-arm.
    if (due)
        StartBackupRun(now);
    else if (s.backupRunCount == 0 && s.restoreRunCount == 0)
        ExecuteCommand(u"StartStats"_s);
    else if (s.backupRunCount != 0)
        BackupDecision(now);
    ArmTimer(backupTimer_, NextTick);
}

// A due or requested run: a new plan, its byte total, the login test and
// the first pass.
void CCorvaneCore::StartBackupRun(std::int64_t now)
{
    AppSettings &s = settings;
    // Outside only-new-or-changed mode, the status list is dropped so every file in the set is
    // planned again.
    if (s.backupOnlyNewChanged == 0)
        LocalFile::Remove(s.statusListFile);
    s.backupNowRequested = 0;
    // ExecuteCommand uses this flag to let only the first archive of a run replace the remote one.
    firstArchiveOfRun_ = true;
    PlanBackupRun();
    QStringList lines;
    common.ReadLines(lines, s.backupListFile);
    s.backupFileCount = static_cast<unsigned>(lines.size());
    std::uint64_t total = 0;
    for (const QString &line : std::as_const(lines)) {
        BackupRecord record;
        if (BackupRecord::Parse(line, record) && record.size > record.count)
            total += static_cast<std::uint64_t>(record.size - record.count);
    }
    if (s.backupEncrypt != 0)
        total = static_cast<std::uint64_t>(static_cast<double>(total) * 1.1);
    // The new bytes are added to the current total. BackupComplete is where it returns to 0.
    s.backupBytesTotal += total;
    backup_.filesTotal = s.backupFileCount;
    backup_.filesDone = 0;
    // An empty plan completes the run at once, with no login and no pass.
    if (s.backupFileCount == 0) {
        s.lastBackup = now;
        s.lastBackupText = FormatTime(now);
        Refresh();
        return;
    }
    WithLogin(false, [this] {
        // The run is counted only after the login has worked, so a failed login leaves no pending
        // run.
        settings.backupRunCount = 1;
        settings.backupFailures = 0;
        ExecuteCommand(u"StartBackup"_s);
    });
}

// A pending run: merge the pass and start the next, complete the run, or
// report it partial (10 failures or more, or a pass that got nowhere).
void CCorvaneCore::BackupDecision(std::int64_t now)
{
    AppSettings &s = settings;
    // At 10 or more failures the run is reported partial before any merge. ReportPartial zeroes
    // the failure total, so the next tick merges and carries on.
    if (s.backupFailures >= 10) {
        ReportPartial(false);
        return;
    }
    MergeBackupResults();
    // MergeBackupResults has just set lastMergeCompleted_, which is 0 unless the merge succeeded.
    backup_.filesDone += static_cast<unsigned>(lastMergeCompleted_);
    QStringList lines;
    common.ReadLines(lines, s.backupListFile);
    s.backupFileCount = static_cast<unsigned>(lines.size());
    const bool stalled = PassStalled(backup_, lastMergeCompleted_, s.backupBytesFinished,
                                     s.backupFailures);
    // Clearing passRan keeps a later decision with no new pass from counting as stalled.
    backup_.passRan = false;
    if (lines.isEmpty())
        BackupComplete(now);
    else if (stalled)
        ReportPartial(false);
    else
        // The failure total carries on into the next pass.
        WithLogin(false, [this] {
            settings.backupRunCount = 1;
            ExecuteCommand(u"StartBackup"_s);
        });
}

void CCorvaneCore::BackupComplete(std::int64_t now)
{
    AppSettings &s = settings;
    s.backupFailures = 0;
    s.backupRunCount = 0;
    s.backupBytesTotal = 0;
    s.backupBytesDone = 0;
    s.backupBytesFinished = 0;
    s.backupProgress.clear();
    s.backupStatus = u"Backup Complete"_s;
    s.lastBackup = now;
    s.lastBackupText = FormatTime(now);
    SetTray(false, u"Larkvault"_s);
    Refresh();
    emit BackupPassEnded(true);
    if (ui_)
        ui_->ShowLog(u"Backup Complete"_s, true);
    // The listing is renewed only when no restore run is pending.
    if (s.restoreRunCount == 0)
        ExecuteCommand(u"StartStats"_s);
}

// A partially complete pass: the run stays pending for a later tick.
void CCorvaneCore::ReportPartial(bool restore)
{
    AppSettings &s = settings;
    const QString side = restore ? u"Restore"_s : u"Backup"_s;
    QString &status = restore ? s.restoreStatus : s.backupStatus;
    (restore ? s.restoreFailures : s.backupFailures) = 0;
    // A non-empty log shows the short text in the log dialog, then leaves the longer retry text as
    // the status. With an empty log, the backup side always goes to Idle, and the restore side
    // goes to Idle only when no backup run is pending.
    if (LogHasLines(s.userFolder + (restore ? u"/restore.log"_s : u"/backup.log"_s))) {
        status = side + u" Partially Complete"_s;
        if (ui_)
            ui_->ShowLog(side + u" Partially Complete"_s, true);
        status = side + u" Partially Complete, will retry after few minutes."_s;
    } else if (!restore || s.backupRunCount == 0) {
        status = u"Idle"_s;
    }
    SetTray(false, u"Larkvault"_s);
    Refresh();
    if (restore)
        emit RestorePassEnded(false);
    else
        emit BackupPassEnded(false);
}

void CCorvaneCore::PassStarting(Side &side, std::uint64_t bytesFinished, unsigned failures)
{
    side.passRan = true;
    side.passStartBytes = bytesFinished;
    side.passStartFailures = failures;
    side.passClock.start();
    side.failures.clear();
    // What went wrong before is told until a pass gets under way again.
    side.problem.clear();
}

// A pass counts as stalled only when it ran and finished no file, added no finished bytes and no
// failures. For example, a start at 5000 bytes and 2 failures, with 0 completed, 5000 bytes and 2
// failures after, is stalled; one more failure would not be.
bool CCorvaneCore::PassStalled(const Side &side, std::int64_t completed,
                               std::uint64_t bytesFinished, unsigned failures)
{
    return side.passRan && completed == 0 && bytesFinished == side.passStartBytes
           && failures == side.passStartFailures;
}

void CCorvaneCore::RestoreTick()
{
    if (restore_.loginTesting) {
        ArmTimer(restoreTimer_, NextTick);
        return;
    }
    if (!RemoveEndedWorkers(restoreWorkers_, restoreTimer_)) {
        ArmTimer(restoreTimer_, NextTick);
        return;
    }
    restoreJudgedBefore_ = PostedSoFar();
    RestoreDecision();
    ArmTimer(restoreTimer_, NextTick);
}

void CCorvaneCore::RestoreDecision()
{
    AppSettings &s = settings;
    // Partial is reported only for a pending run; with no run pending the method just returns.
    if (s.restoreFailures >= 10) {
        if (s.restoreRunCount != 0)
            ReportPartial(true);
        return;
    }
    const std::int64_t now = Now();
    // No restore list and no status list is the idle state: nothing to say.
    const bool idle = !LocalFile::Exists(s.restoreListFile)
                      && !LocalFile::Exists(s.rstatusListFile);
    QString error;
    const RestoreMerge::Result merged = RestoreMerge::MergeInUserFolder(s.userFolder, error);
    // A merge failure is noted only when it carries text and a restore list or status list exists.
    if (merged.outcome == RestoreMerge::NotMerged && !error.isEmpty() && !idle)
        NoteProblem(true, error);
    QStringList lines;
    common.ReadLines(lines, s.restoreListFile);
    s.restoreFileCount = static_cast<unsigned>(lines.size());
    std::uint64_t total = 0;
    for (const QString &line : std::as_const(lines)) {
        QString path, size, have;
        if (RestoreListLine::SplitRecord(line, path, size, have)) {
            const std::uint64_t all = RestoreListLine::ParseCount(size);
            const std::uint64_t got = RestoreListLine::ParseCount(have);
            // Only what is still missing is counted. Size 800 with 300 already had adds 500.
            if (all > got)
                total += all - got;
        }
    }
    s.restoreBytesTotal += total;
    // A new run takes its file total from the list, and a pending run adds the files the merge
    // completed.
    if (s.restoreRunCount == 0) {
        restore_.filesTotal = s.restoreFileCount;
        restore_.filesDone = 0;
    } else {
        restore_.filesDone += static_cast<unsigned>(merged.completed);
    }
    const bool stalled = PassStalled(restore_, merged.completed, s.restoreBytesFinished,
                                     s.restoreFailures);
    restore_.passRan = false;
    // A non-empty list starts a pass behind a login whether or not a run is pending yet. A pending
    // run whose last pass stalled is reported partial instead.
    if (!lines.isEmpty() && stalled && s.restoreRunCount != 0) {
        ReportPartial(true);
    } else if (!lines.isEmpty()) {
        WithLogin(true, [this] {
            settings.restoreRunCount = 1;
            ExecuteCommand(u"StartRestore"_s);
        });
    } else {
        s.restoreFailures = 0;
        if (s.restoreRunCount != 0) {
            s.restoreRunCount = 0;
            s.restoreBytesTotal = 0;
            s.restoreBytesDone = 0;
            s.restoreBytesFinished = 0;
            s.restoreProgress.clear();
            s.restoreStatus = u"Restore Complete"_s;
            s.lastRestore = now;
            s.lastRestoreText = FormatTime(now);
            SetTray(false, u"Larkvault"_s);
            Refresh();
            emit RestorePassEnded(true);
            if (ui_)
                ui_->ShowLog(u"Restore Complete"_s, true);
        } else if (s.backupRunCount == 0) {
            s.restoreStatus = u"Idle"_s;
        }
    }
}

int CCorvaneCore::ExecuteCommand(const QString &command)
{
    AppSettings &s = settings;
    if (command == u"StartBackup"_s) {
        // With no files planned, nothing starts, but 1 is still returned.
        if (s.backupFileCount == 0)
            return 1;
        PassStarting(backup_, s.backupBytesFinished, s.backupFailures);
        WorkerSettings snapshot = WorkerSettings::From(s);
        // Only the first archive of a run with a full plan replaces the remote archive;
        // BackupThreadDone clears the flag once a worker has sent one.
        snapshot.replaceArchive = firstArchiveOfRun_ && s.backupOnlyNewChanged == 0;
        for (const BackupSlices::Slice &slice :
             BackupSlices::Divide(s.backupFileCount, s.threadsNo, s.backupCompress != 0)) {
            auto worker = std::make_unique<CCheckBackupThread>(Owner(), snapshot);
            worker->first = slice.first;
            worker->last = slice.last;
            worker->index = NextIndex(backupWorkers_);
            if (backup_.tested)
                worker->HandSession(std::move(backup_.tested));
            // The progress entry exists before the worker starts, so the sum in
            // RefreshBackupProgress includes it from the first tick.
            s.backupProgress[worker->index] = 0;
            CCheckBackupThread *started = worker.get();
            backupWorkers_[worker->index] = std::move(worker);
            started->start();
        }
        return 1;
    }
    if (command == u"TerminateBackup"_s) {
        Terminate(backupWorkers_);
        return 0;
    }
    if (command == u"StartRestore"_s) {
        const std::int64_t n = s.restoreFileCount;
        if (n == 0)
            return 1;
        PassStarting(restore_, s.restoreBytesFinished, s.restoreFailures);
        // The threads figure is at least 1, there are at most n workers, and each range holds g
        // files with the last taking the remainder. For example, n=10, t=3 gives ranges 1–3, 4–6
        // and 7–10, while n=2, t=4 gives 1–1 and 2–2.
        const std::int64_t t = s.threadsNo > 0 ? s.threadsNo : 1;
        const std::int64_t w = n > t ? t : n;
        const std::int64_t g = n > t ? n / t : 1;
        const WorkerSettings snapshot = WorkerSettings::From(s);
        for (std::int64_t k = 0; k < w; ++k) {
            auto worker = std::make_unique<CCheckRestoreThread>(Owner(), snapshot);
            worker->first = 1 + k * g;
            worker->last = k == w - 1 ? n : (k + 1) * g;
            worker->index = NextIndex(restoreWorkers_);
            if (restore_.tested)
                worker->HandSession(std::move(restore_.tested));
            s.restoreProgress[worker->index] = 0;
            CCheckRestoreThread *started = worker.get();
            restoreWorkers_[worker->index] = std::move(worker);
            started->start();
        }
        return 1;
    }
    if (command == u"TerminateRestore"_s) {
        Terminate(restoreWorkers_);
        return 0;
    }
    if (command == u"StartStats"_s) {
        if (listingWorker_)
            return 1;
        listingWorker_ = std::make_unique<CCheckStatsThread>(Owner(), WorkerSettings::From(s),
                                                             [this] { return Now(); });
        // The force flag moves to the worker and is cleared in one step, so it applies to this
        // listing only.
        listingWorker_->force = std::exchange(forceListing_, false);
        listingWorker_->start();
        ProgressTimerCheck();
        return 1;
    }
    if (command == u"StopStats"_s) {
        if (listingWorker_) {
            // The flag is raised again on each second of waiting, and the owner thread blocks
            // until the worker has ended.
            while (!listingWorker_->Ended()) {
                listingWorker_->stopFlag = 1;
                listingWorker_->wait(1000);
            }
            listingWorker_.reset();
        }
        return 1;
    }
    return 0;
}

template <typename Workers>
void CCorvaneCore::Terminate(Workers &workers)
{
    // Each sweep waits up to a second on each running worker and erases the ended ones. The loop
    // blocks the owner thread until the map is empty.
    while (!workers.empty()) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (!it->second->Ended()) {
                it->second->stopFlag = 1;
                it->second->wait(1000);
                ++it;
            } else {
                it = workers.erase(it);
            }
        }
    }
}

void CCorvaneCore::PostFromWorker(std::function<void()> call)
{
    calls_->Post(std::move(call));
}

void CCorvaneCore::PostWorkerMessage(int message, int wParam)
{
    // The sequence is taken when the message is posted, not when it runs, so Stale can compare it
    // with the mark a tick set.
    const std::uint64_t sequence = postSequence_++;
    PostFromWorker([this, message, wParam, sequence] {
        if (!Stale(message, sequence))
            OnWorkerMessage(wParam, message);
    });
}

std::uint64_t CCorvaneCore::PostedSoFar() const
{
    return postSequence_.load();
}

bool CCorvaneCore::Stale(int message, std::uint64_t sequence) const
{
    // Only thread start and done messages can be stale. With backupJudgedBefore_ at 40, a
    // BackupThreadDone posted as 37 is dropped.
    switch (message) {
    case WorkerMessages::BackupThreadStarted:
    case WorkerMessages::BackupThreadDone:
        return sequence < backupJudgedBefore_;
    case WorkerMessages::RestoreThreadStarted:
    case WorkerMessages::RestoreThreadDone:
        return sequence < restoreJudgedBefore_;
    default:
        return false;
    }
}

void CCorvaneCore::OnWorkerMessage(int wParam, int lParam)
{
    AppSettings &s = settings;
    switch (lParam) {
    case WorkerMessages::BackupThreadStarted:
        // The started callback sets the count to 1, and each worker adds 1 on start and takes 1
        // away when done. Three workers take it from 1 to 4, and three done messages bring it back
        // to 1, which triggers the tick.
        ++s.backupRunCount;
        SetTray(true, u"Backup in Progress"_s);
        s.backupStatus = u"Backup in Progress"_s;
        break;
    case WorkerMessages::RestoreThreadStarted:
        ++s.restoreRunCount;
        SetTray(true, u"Restore in Progress"_s);
        s.restoreStatus = u"Restore in Progress"_s;
        break;
    case WorkerMessages::ListingStarted:
        SetTray(true, u"Downloading New Restore Set"_s);
        s.restoreStatus = u"Downloading New Restore Set"_s;
        break;
    case WorkerMessages::BackupThreadDone: {
        --s.backupRunCount;
        const auto it = backupWorkers_.find(wParam);
        if (it != backupWorkers_.end()) {
            // After an archive has gone out, later passes of the same run no longer replace it.
            if (it->second->archiveSent)
                firstArchiveOfRun_ = false;
            // The worker's bytes move from its own progress entry into the finished total, so the
            // sum does not count them twice.
            s.backupBytesFinished += it->second->byteCounter.load();
            s.backupProgress.remove(wParam);
        }
        if (s.backupRunCount <= 1)
            BackupTick();
        break;
    }
    case WorkerMessages::RestoreThreadDone: {
        --s.restoreRunCount;
        const auto it = restoreWorkers_.find(wParam);
        if (it != restoreWorkers_.end()) {
            s.restoreBytesFinished += it->second->byteCounter.load();
            s.restoreProgress.remove(wParam);
        }
        if (s.restoreRunCount <= 1)
            RestoreTick();
        break;
    }
    case WorkerMessages::ListingDone: {
        auto result = ListingResult::NotDue;
        if (listingWorker_) {
            // The wait makes sure the outcome and error text are read after the thread has ended.
            listingWorker_->wait();
            result = static_cast<ListingResult>(listingWorker_->outcome.load());
            if (result == ListingResult::SessionLost || result == ListingResult::NotWritten)
                NoteProblem(true, u"The listing of the remote backup set was not renewed: "_s
                                      + listingWorker_->errorText);
        }
        // StopStats releases the finished worker so a later StartStats can create a new one.
        ExecuteCommand(u"StopStats"_s);
        if (s.backupRunCount == 0 && s.restoreRunCount == 0) {
            SetTray(false, u"Larkvault"_s);
            s.restoreStatus = u"Idle"_s;
        }
        emit ListingEnded(result);
        break;
    }
    default:
        // Any other message kind resets both sides to Ready and rewrites the last-run texts, which
        // show "None" for a zero time.
        s.lastBackupText = s.lastBackup == 0 ? u"None"_s : FormatTime(s.lastBackup);
        s.lastRestoreText = s.lastRestore == 0 ? u"None"_s : FormatTime(s.lastRestore);
        s.backupStatus = u"Ready"_s;
        s.restoreStatus = u"Ready"_s;
        SetTray(false, u"Larkvault"_s);
        break;
    }
    Refresh();
}

void CCorvaneCore::RefreshBackupProgress()
{
    AppSettings &s = settings;
    for (const auto &[index, worker] : backupWorkers_) {
        // A worker with a non-zero archive size sets the byte total to that size.
        if (worker->archiveSize != 0)
            s.backupBytesTotal = worker->archiveSize;
        // An ended worker keeps its last value until its done message removes the entry.
        if (!worker->Ended())
            s.backupProgress[index] = worker->byteCounter.load();
    }
    std::uint64_t sum = s.backupBytesFinished;
    for (const std::uint64_t bytes : std::as_const(s.backupProgress))
        sum += bytes;
    s.backupBytesDone = sum;
}

void CCorvaneCore::RefreshRestoreProgress()
{
    AppSettings &s = settings;
    for (const auto &[index, worker] : restoreWorkers_)
        if (!worker->Ended())
            s.restoreProgress[index] = worker->byteCounter.load();
    std::uint64_t sum = s.restoreBytesFinished;
    for (const std::uint64_t bytes : std::as_const(s.restoreProgress))
        sum += bytes;
    s.restoreBytesDone = sum;
}

bool CCorvaneCore::Exit()
{
    AppSettings &s = settings;
    // Without a UI no question is asked, and exit goes ahead.
    if (s.backupRunCount != 0 && ui_
        && !ui_->AskYesNo(
            u"One or more Backup(s) are not finished yet? Do you still want to exit?"_s))
        return false;
    if (s.restoreRunCount != 0 && ui_
        && !ui_->AskYesNo(
            u"One or more Restore(s) are not finished yet? Do you still want to exit?"_s))
        return false;
    // exiting_ stops pending login answers from starting passes. The terminate commands below
    // block until the workers end, and the settings are saved afterwards.
    exiting_ = true;
    s.backupStatus = u"Closing Application. Please wait.."_s;
    s.restoreStatus = u"Closing Application. Please wait.."_s;
    Refresh();
    ExecuteCommand(u"TerminateBackup"_s);
    ExecuteCommand(u"TerminateRestore"_s);
    SaveSettings();
    backupTimer_.stop();
    restoreTimer_.stop();
    return true;
}

void CCorvaneCore::SetTray(bool busy, const QString &tip)
{
    if (ui_)
        ui_->SetTray(busy, tip);
}

void CCorvaneCore::Refresh()
{
    ProgressTimerCheck();
    if (ui_)
        ui_->Refresh();
    emit StatusChanged();
}

// The progress timer runs while a run or the listing is under way.
void CCorvaneCore::ProgressTimerCheck()
{
    // The timer runs while either run is counted or a listing worker exists.
    const bool busy = settings.backupRunCount != 0 || settings.restoreRunCount != 0
                      || listingWorker_;
    if (busy && !progressTimer_.isActive())
        progressTimer_.start();
    else if (!busy && progressTimer_.isActive())
        progressTimer_.stop();
}

void CCorvaneCore::NoteProblem(bool restore, const QString &text)
{
    // Empty text is ignored; the problem text is cleared only by PassStarting.
    if (text.isEmpty())
        return;
    (restore ? restore_ : backup_).problem = text;
    Refresh();
}

void CCorvaneCore::AddFailures(bool restore, unsigned score)
{
    (restore ? settings.restoreFailures : settings.backupFailures) += score;
}

void CCorvaneCore::PostFailures(bool restore, const QList<RunFailure> &failures)
{
    // The list is appended on the owner thread through the queue, and PassStarting clears it.
    PostFromWorker([this, restore, failures] {
        (restore ? restore_ : backup_).failures.append(failures);
        Refresh();
    });
}

void CCorvaneCore::PostProblem(bool restore, const QString &text)
{
    PostFromWorker([this, restore, text] { NoteProblem(restore, text); });
}

void CCorvaneCore::RestorePlace(int &original, QString &folder)
{
    // The same lock guards ApplySettings' assignment, so a worker reads the flag and the folder as
    // a matching pair.
    QMutexLocker lock(&restorePlaceLock_);
    original = settings.restoreOriginal;
    folder = settings.restoreFolder;
}

void CCorvaneCore::PlanBackupRun()
{
    AppSettings &s = settings;
    // Unlike PreviewBackup, this writes the real plan and status lists in the user folder.
    BackupPlanner planner(BackupPlanner::Files::In(s.userFolder), &common);
    skippedNames_.clear();
    const int total = planner.PlanBackupRun(s.backupOnlyNewChanged);
    for (const SkippedName &skipped : std::as_const(planner.skipped))
        skippedNames_.append({LocalName::Printable(skipped.path), skipped.reason});
    // On failure the earlier total is kept and the planner's error is noted.
    if (total >= 0)
        s.totalBackupFiles = total;
    else
        NoteProblem(false, planner.lastError);
}

void CCorvaneCore::CountBackupSet()
{
    AppSettings &s = settings;
    // Each count takes a new generation, and only an answer that carries the latest generation is
    // applied.
    const int generation = ++countGeneration_;
    if (!countOffThread_) {
        BackupPlanner planner(BackupPlanner::Files::In(s.userFolder), &common);
        const int total = planner.CountBackupSet();
        if (total >= 0)
            s.totalBackupFiles = total;
        return;
    }
    const BackupPlanner::Files files = BackupPlanner::Files::In(s.userFolder);
    QThread *thread = QThread::create([this, calls = calls_, files, generation] {
        // The off-thread planner is built without common, so the thread does not share it with the
        // owner.
        BackupPlanner planner(files);
        const int total = planner.CountBackupSet();
        calls->Post([this, total, generation] {
            // A later count, or a cleared set, has the newer total.
            if (generation != countGeneration_ || total < 0)
                return;
            settings.totalBackupFiles = total;
            Refresh();
        });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CCorvaneCore::MergeBackupResults()
{
    AppSettings &s = settings;
    BackupPlanner planner(BackupPlanner::Files::In(s.userFolder), &common);
    const BackupPlanner::MergeResult result = planner.MergeBackupResults();
    // Any result other than Merged counts no completed files, and only Failed notes a problem.
    lastMergeCompleted_ = result == BackupPlanner::Merged ? planner.completedFiles : 0;
    if (result == BackupPlanner::Failed)
        NoteProblem(false, planner.lastError);
}
