#pragma once

#include "crypto/WinAESwithHMAC.h"
#include "settings/AppSettings.h"
#include "settings/CCommonFunctions.h"
#include "shell/IClock.h"
#include "shell/ICorvaneUi.h"
#include "workers/IWorkerOwner.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

class CCheckBackupThread;
class CCheckRestoreThread;
class CCheckStatsThread;

// The program without its windows: the settings record, the run supervision
// and every operation of the main window that draws nothing. The desktop
// window and the command-line front end each own one for the whole run and
// drive it the same way; what only a front end can do goes through ICorvaneUi.
//
// Runs are driven by two ticks, each first 60 s after StartTimers() and then
// every 300 s: the backup tick starts a due or requested backup, merges a
// finished pass and starts the next, or reports the run complete or partial;
// when nothing runs it refreshes the remote listing. The restore tick does
// the same for a restore. Workers run on their own threads and report through
// messages queued to this object's thread; everything here runs on that
// thread.
class CCorvaneCore : public QObject, public IWorkerOwner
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

    // Fills the settings from the registry key and the settings file of the
    // user folder (settings.userFolder, or UserPaths::UserFolder() when it is
    // empty) and forms the list-file paths. Unreadable stores give defaults.
    void LoadSettings();
    // Writes the registry values and the settings file; failures are silent.
    void SaveSettings();
    // "%B %d, %Y %I:%M %p" in local time, English names whatever the locale.
    static QString FormatTime(std::int64_t seconds);

    // Arms both ticks for their first run.
    void StartTimers();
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
    void RefreshBackupProgress();
    void RefreshRestoreProgress();
    // The exit: asks when runs are active (false when the user said No),
    // stops every worker and saves the settings.
    bool Exit();

    void PlanBackupRun();
    void CountBackupSet();
    void MergeBackupResults();

    // IWorkerOwner
    AppSettings &Settings() override { return settings; }
    QMutex &StatusListLock(bool restore) override
    {
        return restore ? restoreListLock_ : backupListLock_;
    }
    void PostWorkerMessage(int message, int wParam) override;
    void PostProblem(bool restore, const QString &text) override;
    void RestorePlace(int &original, QString &folder) override;
    // Changes RESTORE_ORIGINAL and RESTORE_FOLDER while restore workers may
    // be reading them; they take the new place from their next folder on.
    void SetRestorePlace(int original, const QString &folder);

    AppSettings settings;
    CCommonFunctions common;
    // Used for random bytes only: it makes KEY1 and KEY2 on the first start.
    WinAESwithHMAC keyCipher;
    // Workers of the current pass, each under the index it was given.
    std::map<int, std::unique_ptr<CCheckBackupThread>> backupWorkers;
    std::map<int, std::unique_ptr<CCheckRestoreThread>> restoreWorkers;
    std::unique_ptr<CCheckStatsThread> listingWorker;
    // The last problem of each side the user should hear of (a failed login
    // test, a list that could not be written, a refused remote folder).
    QString backupProblem;
    QString restoreProblem;

signals:
    // A backup pass was judged: complete (the run ended) or partially
    // complete (the run stays pending for a later tick).
    void BackupPassEnded(bool complete);
    void RestorePassEnded(bool complete);
    // The listing worker reported its end.
    void ListingEnded();
    // A login test before a pass failed; the run stays as it was.
    void LoginFailed(bool restore);

private:
    void RestoreDecision();
    template <typename Workers>
    bool RemoveEndedWorkers(Workers &workers, QTimer &timer);
    template <typename Workers>
    void Terminate(Workers &workers);
    void ArmTimer(QTimer &timer, int milliseconds);
    std::int64_t Now() const;
    void SetTray(bool busy, const QString &tip);
    void Refresh();
    void NoteProblem(bool restore, const QString &text);

    ICorvaneUi *ui_;
    // Compressed backups: the number of the run's next archive.
    int backupArchiveSequence_ = 1;
    // Whether a pass ran since the last decision, and what had been moved
    // before it: a pass that moved nothing waits for a later tick.
    bool backupPassRan_ = false;
    bool restorePassRan_ = false;
    std::uint64_t backupPassStartBytes_ = 0;
    std::uint64_t restorePassStartBytes_ = 0;
    std::int64_t lastMergeCompleted_ = 0;
    SystemClock systemClock_;
    IClock *clock_;
    QTimer backupTimer_;
    QTimer restoreTimer_;
    QMutex backupListLock_;
    QMutex restoreListLock_;
    QMutex restorePlaceLock_;

    // CODE is in a keyring that did not answer at load: until the user gives
    // a new password, saving leaves the stored one alone.
    bool codeUnreadable_ = false;
    QString codeAsLoaded_;
};
