#pragma once

#include "crypto/KeyFile.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/AppSettings.h"
#include "settings/CCommonFunctions.h"
#include "shell/CoreStatus.h"
#include "shell/CrossThreadCalls.h"
#include "shell/IClock.h"
#include "shell/ICorvaneUi.h"
#include "workers/IWorkerOwner.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CCheckBackupThread;
class CCheckRestoreThread;
class CCheckStatsThread;

// The program without its windows: the settings record, the run supervision
// and every operation of the main window that draws nothing. The desktop
// window and the command-line front end each own one for the whole run and
// reach it only through the operations and signals below; what only a front
// end can do goes through ICorvaneUi. DEVELOPERS.md ("The core API") tells
// how a front end uses it.
//
// Runs are driven by two ticks, each first 60 s after StartTimers() and then
// every 300 s: the backup tick starts a due or requested backup, merges a
// finished pass and starts the next, or reports the run complete or partial;
// when nothing runs it refreshes the remote listing. The restore tick does
// the same for a restore. Workers run on their own threads and report through
// calls queued to this object's thread; everything here runs on that thread
// unless said otherwise.
class FtpSession;

class CCorvaneCore : public QObject, private IWorkerOwner
{
    Q_OBJECT
public:
    // ui and clock may be null (no front end; the system clock).
    explicit CCorvaneCore(ICorvaneUi *ui = nullptr, IClock *clock = nullptr,
                          QObject *parent = nullptr);
    ~CCorvaneCore() override;
    CCorvaneCore(const CCorvaneCore &) = delete;
    CCorvaneCore &operator=(const CCorvaneCore &) = delete;

    static constexpr int FirstTick = 60000;
    static constexpr int NextTick = 300000;
    static constexpr int ProgressMs = 1000;

    // ---- Start-up and settings

    // The main window's start-up after the single-instance check: KEY1 and
    // KEY2 made on the first start, then LoadSettings. 0, or the exit code
    // with message the text to show ("Error reading registry name", ...).
    int StartUp(QString &message);
    // Fills the settings from the registry key and the settings file of the
    // user folder (UserPaths::UserFolder() unless a folder was set before)
    // and forms the list-file paths. Unreadable stores give defaults.
    void LoadSettings();
    // Writes the registry values and the settings file; failures are silent.
    void SaveSettings();
    // A copy of the stored settings, for a dialog or a command to change.
    StoredSettings Settings() const;
    // Applies the settings-file values of a changed copy and saves. Each
    // changed value is checked against the settings table; false with error
    // (for the user) when one does not fit, and then nothing changes. The
    // server's values go through StoreServer.
    bool ApplySettings(const StoredSettings &changed, QString &error);
    // The user folder (the settings file and the list files).
    QString UserFolder() const { return settings.userFolder; }
    // "%B %d, %Y %I:%M %p" in local time, English names whatever the locale.
    static QString FormatTime(std::int64_t seconds);

    // ---- Server and keys

    // Logs in and out (no data connection, nothing changes on the server).
    // Safe on any thread: it touches no state of a core. error says why not.
    static bool TestServerLogin(const ServerLogin &login, int timeoutSeconds, QString &error);
    // The same, telling the security the login used (login.security Detect:
    // TLS where the server offers it) and the certificate the user must
    // confirm when it is not trusted.
    static bool TestServerLogin(const ServerLogin &login, int timeoutSeconds,
                                ServerLoginResult &result);
    // The same on a thread of its own; ServerLoginTested reports the result
    // on this object's thread.
    void TestServerLoginAsync(const ServerLogin &login);
    // Stores HOST, PORT, UID, CODE, SECURITY and TLS_FINGERPRINT (the login
    // test is the caller's, as in the server dialog) and takes them into the
    // settings. false with error when the store could not be written.
    bool StoreServer(const ServerLogin &login, QString &error);
    ServerLogin Server() const;
    // The key file (48 bytes, KEY1 then KEY2): message is the text to show.
    KeyFile::Result ExportKeys(const QString &path, QString &message);
    KeyFile::Result ImportKeys(const QString &path, QString &message);

    // ---- Backup

    // The backup set backup.lst; changes are written at once. A path that is
    // an item, or lies inside a folder of the set, is not added again.
    QStringList BackupSetItems() const;
    bool AddToBackupSet(const QStringList &paths, QStringList *added, QString &error);
    bool RemoveFromBackupSet(const QStringList &paths, QStringList *removed, QString &error);
    bool ClearBackupSet(QString &error);
    // Recounts TOTAL_BACKUP_FILES from the backup set. With the count off
    // the thread (SetCountOffThread) the set's folders are walked on a thread
    // of their own and the total arrives with StatusChanged; the latest
    // request wins over earlier ones still under way.
    void CountBackupSet();
    // For a window on this thread: a set holding large trees takes seconds to
    // count. Off by default, so the command line and the step-by-step tests
    // have the total at once.
    void SetCountOffThread(bool offThread) { countOffThread_ = offThread; }

    // The "Start Backup Now" request: a pending run (a plan left by a partial
    // or interrupted run, also of an earlier process) goes on, resuming
    // half-sent files; otherwise the set is planned anew and sent. false when
    // a pass is running already (nothing changes then).
    bool StartBackupNow();
    // What a new plan would send, planned into a private copy of the lists.
    BackupPreview PreviewBackup();
    // Stops the workers of the pass; the run stays pending and goes on with
    // the next StartBackupNow or tick.
    void StopBackup();
    // After a change of the schedule: the backup tick now, so that a backup
    // due at once starts without waiting for the next tick.
    void CheckScheduleNow();

    // ---- Remote listing and restore

    enum class ListingResult {
        Replaced,     // restore_set.lst holds the new walk
        NothingFound, // no file on the server: the old listing stays
        SessionLost,  // the login failed or the session broke: the old listing stays
        Stopped,      // StopListing: the old listing stays
        NotDue,       // the periodic refresh found the listing young enough
        NotWritten,   // the walk could not be stored: the old listing stays
    };
    Q_ENUM(ListingResult)
    // Walks the server now, whatever the listing's age; ListingEnded tells
    // the result. false when a listing is running already (it goes on).
    bool RefreshListingNow();
    // For a front end that restores without a window: walks the server now
    // when there is no listing yet; true when it started (ListingEnded
    // follows), false when a listing is there or one is running already.
    bool RefreshListingIfMissing();
    void StopListing();
    // The remote backup set; false with error (the text the restore page
    // shows) when there is no listing yet.
    bool RemoteSet(QList<RemoteEntry> &entries, QString &error) const;

    // Ticks every remote path given ("/" alone is everything; "/" or "\" as
    // separators) in the listing and confirms the selection as the restore
    // list. false with error when the listing is missing, a path is not in
    // it or the list could not be written.
    bool SelectForRestore(const QStringList &remotePaths, QString &error);
    // The folder a restore writes below now: "" for the places the files
    // came from, else an absolute folder (an empty restore folder is the
    // current folder, a relative one lies in the user folder).
    QString RestoreDestination() const;
    // Starts the restore of the confirmed selection now (or carries on a
    // pending one). false when a pass is running already.
    bool StartRestore();
    // Stops the workers of the pass; what is left stays in the restore list.
    void StopRestore();

    // ---- What is going on

    CoreStatus Status() const;
    // The files the last (or running) pass could not move, with the cause.
    QList<RunFailure> LastFailures(bool restore) const;
    // Local names the last plan passed over, with the cause.
    QList<RunFailure> SkippedNames() const { return skippedNames_; }

    // Arms both ticks for their first run.
    void StartTimers();
    // Stops both ticks for the rest of the run: an update is replacing the
    // program.
    void StopTimers();
    // VERSION as an update left it; stored with the next save.
    void SetVersion(const QString &version);
    // The login test before each pass on a thread of its own, so that a
    // window on this thread never waits for a server: the pass starts when
    // the test has passed (a side is busy meanwhile). Off by default: the
    // tick then waits for the test, as the command line and the tests that
    // drive the ticks step by step expect.
    void SetLoginTestOffThread(bool offThread) { loginOffThread_ = offThread; }
    // The exit: asks when runs are active (false when the user said No),
    // stops every worker and saves the settings.
    bool Exit();

signals:
    // Texts, counts or the run state changed.
    void StatusChanged();
    // Every ProgressMs while a run or the listing is under way, and when a
    // pass starts or ends: Status() has the new figures.
    void ProgressChanged();
    // A backup pass was judged: complete (the run ended) or partially
    // complete (the run stays pending for a later tick).
    void BackupPassEnded(bool complete);
    void RestorePassEnded(bool complete);
    // The listing worker reported its end.
    void ListingEnded(CCorvaneCore::ListingResult result);
    // A login test before a pass failed; the run stays as it was.
    void LoginFailed(bool restore);
    // The result of TestServerLoginAsync.
    void ServerLoginTested(bool ok, const QString &error);

private:
    friend class CoreHarness;

    // TestServerLogin's login, the session left open on success.
    static std::unique_ptr<FtpSession> OpenServerSession(const ServerLogin &login,
                                                         int timeoutSeconds,
                                                         ServerLoginResult &result);

    // The supervision's own steps, driven by the ticks, the worker messages
    // and the operations above; the tests reach them through CoreHarness.

    // The timer handler: backupTimerId runs the backup tick, restoreTimerId
    // the restore tick, any other id nothing.
    void OnTimer(unsigned timerId);
    void BackupTick();
    void RestoreTick();
    // "StartBackup", "TerminateBackup", "StartRestore", "TerminateRestore",
    // "StartStats", "StopStats": 1 for the starts and the stops of the
    // listing, 0 for the terminations and any other text.
    int ExecuteCommand(const QString &command);
    // The six worker messages (lParam is the message's number).
    void OnWorkerMessage(int wParam, int lParam);
    // The number the next worker message gets.
    std::uint64_t PostedSoFar() const;
    bool Stale(int message, std::uint64_t sequence) const;
    void RefreshBackupProgress();
    void RefreshRestoreProgress();
    void PlanBackupRun();
    void MergeBackupResults();

    // The settings record and run state; front ends read Status() and
    // Settings() and change through ApplySettings().
    AppSettings settings;

    // IWorkerOwner: what the workers see of the core.
    IWorkerOwner *Owner() { return this; }
    QMutex &StatusListLock(bool restore) override
    {
        return restore ? restoreListLock_ : backupListLock_;
    }
    void AddFailures(bool restore, unsigned score) override;
    void PostWorkerMessage(int message, int wParam) override;
    void PostProblem(bool restore, const QString &text) override;
    void PostFailures(bool restore, const QList<RunFailure> &failures) override;
    void RestorePlace(int &original, QString &folder) override;
    // Queues call to run on this object's thread: what workers report.
    void PostFromWorker(std::function<void()> call);

    // What the two sides of the supervision keep alike.
    struct Side {
        QElapsedTimer passClock;
        std::uint64_t passStartBytes = 0;
        unsigned passStartFailures = 0;
        bool passRan = false;
        unsigned filesTotal = 0;
        unsigned filesDone = 0;
        QList<RunFailure> failures;
        QString problem;
        // A login test before a pass runs on its thread.
        bool loginTesting = false;
        // The session that test logged in, for the pass's first worker.
        std::unique_ptr<FtpSession> tested;
    };
    void PassStarting(Side &side, std::uint64_t bytesFinished, unsigned failures);
    // A pass that moved nothing, completed nothing and added no failure:
    // repeating it at once could go on for ever.
    static bool PassStalled(const Side &side, std::int64_t completed, std::uint64_t bytesFinished,
                            unsigned failures);
    static RunProgress Progress(const Side &side, std::uint64_t done, std::uint64_t total);

    void StartBackupRun(std::int64_t now);
    void BackupDecision(std::int64_t now);
    void BackupComplete(std::int64_t now);
    void ReportPartial(bool restore);
    void RestoreDecision();
    bool PassRunning(bool restore) const;
    // Tests the stored login (on a thread of its own when asked to), then
    // runs started on success; a failure is noted and LoginFailed emitted.
    void WithLogin(bool restore, std::function<void()> started);
    template <typename Workers>
    bool RemoveEndedWorkers(Workers &workers, QTimer &timer);
    template <typename Workers>
    void Terminate(Workers &workers);
    void ArmTimer(QTimer &timer, int milliseconds);
    std::int64_t Now() const;
    void SetTray(bool busy, const QString &tip);
    void Refresh();
    void NoteProblem(bool restore, const QString &text);
    void ProgressTimerCheck();
    void ApplyTimeout();

    ICorvaneUi *ui_;
    CCommonFunctions common;
    // Used for random bytes only: it makes KEY1 and KEY2 on the first start.
    WinAESwithHMAC keyCipher;
    // Workers of the current pass, each under the index it was given.
    std::map<int, std::unique_ptr<CCheckBackupThread>> backupWorkers_;
    std::map<int, std::unique_ptr<CCheckRestoreThread>> restoreWorkers_;
    std::unique_ptr<CCheckStatsThread> listingWorker_;
    Side backup_;
    Side restore_;
    QList<RunFailure> skippedNames_;
    // The next listing walks whatever the listing's age.
    bool forceListing_ = false;
    bool loginOffThread_ = false;
    bool countOffThread_ = false;
    // Bumped by every count and every change that sets the total itself.
    int countGeneration_ = 0;
    // Exit ran: a login test that ends later starts nothing.
    bool exiting_ = false;
    // Compressed backups: no archive of the run planned last reached the
    // server yet (a run carried on from an earlier process is not known to
    // be so).
    bool firstArchiveOfRun_ = false;
    std::int64_t lastMergeCompleted_ = 0;
    SystemClock systemClock_;
    IClock *clock_;
    QTimer backupTimer_;
    QTimer restoreTimer_;
    QTimer progressTimer_;
    std::shared_ptr<CrossThreadCalls> calls_;
    // Worker messages are numbered as they are posted.
    // When a tick finds every worker of a side ended, the pass is judged:
    // that side's start and end messages numbered below the mark are then
    // stale and dropped, or a late "started" would put a finished run back
    // in progress.
    std::atomic<std::uint64_t> postSequence_ = 0;
    std::uint64_t backupJudgedBefore_ = 0;
    std::uint64_t restoreJudgedBefore_ = 0;
    QMutex backupListLock_;
    QMutex restoreListLock_;
    // Held while RESTORE_ORIGINAL and RESTORE_FOLDER change or are read for
    // a restore worker.
    QMutex restorePlaceLock_;

    // CODE is in a keyring that did not answer at load: until the user gives
    // a new password, saving leaves the stored one alone.
    bool codeUnreadable_ = false;
    QString codeAsLoaded_;
};
