#pragma once

#include "shell/CCorvaneCore.h"
#include "shell/IClock.h"
#include "shell/ICorvaneUi.h"
#include "support/IsolatedUser.h"
#include "support/TempFolder.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

class FtpTestServer;

// What the supervision asked of its front end, for the tests to look at.
class RecordingUi : public ICorvaneUi
{
public:
    bool AskYesNo(const QString &text) override;
    void ShowMessage(const QString &text) override { messages.append(text); }
    void ShowLog(const QString &title, bool autoClose) override;
    void SetTray(bool busy_, const QString &tip_) override
    {
        busy = busy_;
        tip = tip_;
    }
    void Refresh() override { ++refreshes; }

    bool answer = true;
    QStringList questions;
    QStringList messages;
    QStringList logs; // titles, "(auto)" appended when it closes by itself
    bool busy = false;
    QString tip;
    int refreshes = 0;
};

class SettableClock : public IClock
{
public:
    std::int64_t Now() const override
    {
        return now ? now : static_cast<std::int64_t>(std::time(nullptr));
    }
    std::int64_t now = 0;
};

// A user with an installed, isolated state (store, user folder, keys) whose
// core points at a test FTP server; runs driven by calling the ticks.
class CoreHarness
{
public:
    explicit CoreHarness(FtpTestServer &server);
    ~CoreHarness();

    // The core as a front end would set it up: installed state, KEY1/KEY2,
    // settings loaded, then HOST/PORT/UID/CODE of the server, a schedule
    // start (so workers do work), no block pause, two workers.
    CCorvaneCore &Core() { return *core_; }
    // The core as its workers see it.
    IWorkerOwner &WorkerOwner() { return *core_; }
    // The core's settings record and run state, which front ends never see.
    AppSettings &Settings() { return core_->settings; }
    static AppSettings &Record(CCorvaneCore &core) { return core.settings; }
    const TempFolder &Folder() const { return user_.Folder(); }
    QString UserFolder() const { return user_.UserFolder(); }

    // Writes the backup set (one path per line).
    void SetBackupSet(const QStringList &paths);
    // A backup now: requests it, runs the tick and waits for the pass to be
    // judged. Returns 1 complete, 0 partial, -1 nothing started (empty plan
    // or a failed login), -2 timed out.
    int BackupNow(int timeoutMs = 60000);
    // The next tick of a pending backup (merge and the next pass).
    int NextBackupTick(int timeoutMs = 60000);
    // Runs the listing worker now (the listing file is removed first so the
    // refresh is due) and waits for its end.
    bool RefreshListing(int timeoutMs = 30000);
    // Ticks every remote path given ("\" for everything) and confirms.
    bool SelectForRestore(const QStringList &remotePaths);
    // The restore tick, then waits for the pass to be judged (as BackupNow).
    int RestoreNow(int timeoutMs = 60000);

    // The supervision's own steps, for tests that drive it step by step.
    void BackupTick() { core_->BackupTick(); }
    void RestoreTick() { core_->RestoreTick(); }
    int ExecuteCommand(const QString &command) { return core_->ExecuteCommand(command); }
    void OnWorkerMessage(int wParam, int lParam) { core_->OnWorkerMessage(wParam, lParam); }

    // The supervision's workers, which front ends never see: how many the
    // pass holds, and their slices of the list (first and last line).
    int WorkerCount(bool restore) const;
    QList<QPair<std::int64_t, std::int64_t>> Slices(bool restore) const;

    RecordingUi ui;
    SettableClock clock;

private:
    int WaitForPass(bool restore, int timeoutMs);

    IsolatedUser user_;
    std::unique_ptr<CCorvaneCore> core_;
};
