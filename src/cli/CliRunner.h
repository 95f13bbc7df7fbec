#pragma once

#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Drives the run supervision for the commands that transfer: it owns the
// core, answers for the front end (nothing to click: questions are answered
// Yes, logs and problems are printed) and runs an event loop until the run
// it asked for has ended. The caller holds the instance lock.
class CliRunner : public ICorvaneUi
{
public:
    struct Passes {
        int retryDelaySeconds = 300; // as the desktop's next tick
        int maxPartial = 3;
    };

    CliRunner();
    ~CliRunner() override;

    // The main window's start-up: the keys (made on the first start), then
    // the settings. 0, or the exit code after the message was shown.
    int StartUp(bool needServer);

    int Backup(const Passes &passes);
    // Plans into a copy of the lists and prints what a backup would send.
    int DryRun();
    // restoreTo: "" keeps the restore settings, "/" the original places,
    // else the folder (absolute).
    int Restore(const Passes &passes, const QStringList &remotePaths, const QString &restoreTo);
    // Walks the server now and replaces restore_set.lst.
    // onlyIfMissing: only when there is no listing yet (0 when there is one).
    int RefreshListing(bool onlyIfMissing = false);
    int Daemon();

    CCorvaneCore &Core() { return core_; }
    // The most failures listed one per line before a count stands for the rest.
    static constexpr int FailureLines = 20;

    // ICorvaneUi
    bool AskYesNo(const QString &text) override;
    void ShowMessage(const QString &text) override;
    void ShowLog(const QString &title, bool autoClose) override;
    void SetTray(bool busy, const QString &tip) override;
    void Refresh() override;

private:
    // Runs start (the request) inside the loop's set-up and then the passes
    // until the run completed, stopped partial, failed or was interrupted.
    int DrivePasses(bool restore, const Passes &passes, const std::function<void()> &start);
    // The steps of DrivePasses.
    struct Drive;
    void OnPassEnded(Drive &drive, bool complete);
    void OnPartial(Drive &drive, const QString &status);
    void OnProgress(Drive &drive);
    int NothingToDo(bool restore);

    void ShowProgress(bool restore, bool final);
    // The files the pass could not move, one line each (a count when long).
    void ShowFailures(bool restore);
    // Local names the plan passed over, one line each.
    void ShowSkipped();
    int Interrupted();

    CCorvaneCore core_;
    QString shownBackupProblem_;
    QString shownRestoreProblem_;
    QElapsedTimer passClock_;
    int plainProgressTicks_ = 0;
};
