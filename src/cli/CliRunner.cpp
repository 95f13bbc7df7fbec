#include "cli/CliRunner.h"

#include "backup/BackupPlanner.h"
#include "backup/BackupRecord.h"
#include "backup/BackupSetEditor.h"
#include "backup/CCheckBackupThread.h"
#include "cli/CliConsole.h"
#include "cli/CliSignals.h"
#include "crypto/StartupKeys.h"
#include "logs/RunLog.h"
#include "restore/CCheckRestoreThread.h"
#include "restore/CCheckStatsThread.h"
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/UserPaths.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Bytes(std::uint64_t n)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(n);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QString::number(n) + u" B"_s;
    return QString::number(value, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

QString Duration(std::int64_t seconds)
{
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                 static_cast<long long>(seconds / 60 % 60),
                                 static_cast<long long>(seconds % 60));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

template <typename Workers>
bool AllEnded(const Workers &workers)
{
    for (const auto &entry : workers)
        if (!entry.second->Ended())
            return false;
    return true;
}

int CountNonEmpty(CCommonFunctions &common, const QString &path)
{
    QStringList lines;
    if (common.ReadLines(lines, path) != 1)
        return 0;
    int n = 0;
    for (const QString &line : std::as_const(lines))
        n += line.isEmpty() ? 0 : 1;
    return n;
}

} // namespace

CliRunner::CliRunner() : core_(this)
{ }

CliRunner::~CliRunner() = default;

int CliRunner::StartUp(bool needServer)
{
    QString message;
    const int code = StartupKeys::Ensure(core_.keyCipher, message);
    if (code != 0) {
        CliConsole::Message(message);
        if (!LocalFile::Exists(UserPaths::StoreFile()))
            CliConsole::Message(
                u"Larkvault is not set up for this user yet: run larkvault init first."_s);
        return code;
    }
    core_.LoadSettings();
    if (needServer && (core_.settings.host.isEmpty() || core_.settings.uid.isEmpty())) {
        CliConsole::Message(u"No FTP server is set: larkvault server --host HOST --user USER"_s);
        return 1;
    }
    return 0;
}

bool CliRunner::AskYesNo(const QString &)
{
    // Nobody to ask: the command itself was the answer.
    return true;
}

void CliRunner::ShowMessage(const QString &text)
{
    CliConsole::Message(text);
}

void CliRunner::ShowLog(const QString &title, bool)
{
    const RunLog log = RunLog::Load(title, core_.settings.userFolder);
    const bool backup = title.startsWith(u"Backup"_s);
    CliConsole::Message(title + u": "_s + QString::number(log.lines.size())
                        + (backup ? u" files sent in full"_s : u" files restored"_s)
                        + u" (larkvault log "_s + (backup ? u"backup"_s : u"restore"_s) + u')');
}

void CliRunner::SetTray(bool, const QString &)
{ }

void CliRunner::Refresh()
{
    if (core_.backupProblem != shownBackupProblem_) {
        shownBackupProblem_ = core_.backupProblem;
        if (!shownBackupProblem_.isEmpty())
            CliConsole::Message(u"Backup: "_s + shownBackupProblem_);
    }
    if (core_.restoreProblem != shownRestoreProblem_) {
        shownRestoreProblem_ = core_.restoreProblem;
        if (!shownRestoreProblem_.isEmpty())
            CliConsole::Message(u"Restore: "_s + shownRestoreProblem_);
    }
}

void CliRunner::ShowProgress(bool restore, bool final)
{
    AppSettings &s = core_.settings;
    if (restore)
        core_.RefreshRestoreProgress();
    else
        core_.RefreshBackupProgress();
    const std::uint64_t done = restore ? s.restoreBytesDone : s.backupBytesDone;
    std::uint64_t total = restore ? s.restoreBytesTotal : s.backupBytesTotal;
    if (total < done)
        total = done;
    const unsigned files = restore ? s.restoreFileCount : s.backupFileCount;
    if (final && total == 0) {
        // A completed run has cleared its counts: say how long it took.
        if (CliConsole::StderrIsTerminal())
            CliConsole::EndStatus();
        CliConsole::Message(u"Done in "_s + Duration(passClock_.elapsed() / 1000) + u'.');
        return;
    }
    const double seconds = static_cast<double>(passClock_.elapsed()) / 1000.0;
    const double rate = seconds > 0.5
                            ? static_cast<double>(done - std::min(done, passStartBytes_)) / seconds
                            : 0.0;
    QString text = (restore ? u"Restore: "_s : u"Backup: "_s) + Bytes(done) + u" of "_s
                   + Bytes(total) + u", "_s + QString::number(files) + u" files in this pass"_s;
    if (rate > 0.0) {
        text += u", "_s + Bytes(static_cast<std::uint64_t>(rate)) + u"/s"_s;
        if (total > done)
            text += u", "_s
                    + Duration(static_cast<std::int64_t>(static_cast<double>(total - done) / rate))
                    + u" left"_s;
    }
    if (CliConsole::StderrIsTerminal()) {
        CliConsole::Status(text);
        if (final)
            CliConsole::EndStatus();
    } else if (final || ++plainProgressTicks_ % 30 == 0) {
        CliConsole::Message(text);
    }
}

int CliRunner::Interrupted()
{
    CliConsole::Message(u"Interrupted: stopping the workers and saving the settings..."_s);
    core_.Exit();
    CliConsole::Message(u"Stopped. What was sent is recorded; the same command goes on where "
                        "this one stopped."_s);
    return 1;
}

int CliRunner::DrivePasses(bool restore, const Passes &passes, const std::function<void()> &start)
{
    AppSettings &s = core_.settings;
    QEventLoop loop;
    QTimer retry;
    retry.setSingleShot(true);
    QTimer progress;
    progress.setInterval(1000);
    int result = -1;
    int partials = 0;
    bool passRunning = true;
    bool waitListing = false;
    bool interrupted = false;
    int stalledChecks = 0;
    bool finished = false;
    auto finish = [&] {
        finished = true;
        loop.quit();
    };

    auto tick = [&] {
        if (restore)
            core_.RestoreTick();
        else
            core_.BackupTick();
    };
    auto partial = [&](const QString &status) {
        ShowProgress(restore, true);
        ++partials;
        passRunning = false;
        if (partials >= passes.maxPartial) {
            CliConsole::Message(status + u"\nStopped after "_s + QString::number(partials)
                                + u" partially complete passes; the rest stays pending: run "
                                  "larkvault "_s
                                + (restore ? u"restore"_s : u"backup"_s)
                                + u" again, or let larkvault daemon go on."_s);
            result = 3;
            finish();
            return;
        }
        CliConsole::Message(status + u"\nNext pass in "_s
                            + QString::number(passes.retryDelaySeconds) + u" s."_s);
        retry.start(passes.retryDelaySeconds * 1000);
    };

    QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
        passRunning = true;
        stalledChecks = 0;
        tick();
    });
    QObject::connect(&progress, &QTimer::timeout, &loop, [&] {
        if (!passRunning)
            return;
        ShowProgress(restore, false);
        // Workers that end without their done message leave the pass to the
        // next tick, as on the desktop; count such a pass as partial.
        const bool ended = restore ? AllEnded(core_.restoreWorkers) : AllEnded(core_.backupWorkers);
        const int runCount = restore ? s.restoreRunCount : s.backupRunCount;
        stalledChecks = ended && runCount >= 1 ? stalledChecks + 1 : 0;
        if (stalledChecks >= 3) {
            stalledChecks = 0;
            const QString &problem = restore ? core_.restoreProblem : core_.backupProblem;
            partial(u"The workers of this pass ended early"_s
                    + (problem.isEmpty() ? QString() : u": "_s + problem) + u'.');
        }
    });
    if (restore) {
        QObject::connect(&core_, &CCorvaneCore::RestorePassEnded, &loop, [&](bool complete) {
            if (complete) {
                ShowProgress(true, true);
                result = 0;
                finish();
            } else {
                partial(s.restoreStatus);
            }
        });
    } else {
        QObject::connect(&core_, &CCorvaneCore::BackupPassEnded, &loop, [&](bool complete) {
            if (complete) {
                ShowProgress(false, true);
                result = 0;
                passRunning = false;
                // The completed backup refreshes the remote listing: let it finish,
                // a stopped walk would leave a partial one.
                if (core_.listingWorker) {
                    waitListing = true;
                    CliConsole::Message(u"Refreshing the listing of the remote backup set..."_s);
                } else {
                    finish();
                }
            } else {
                partial(s.backupStatus);
            }
        });
        QObject::connect(&core_, &CCorvaneCore::ListingEnded, &loop, [&] {
            if (waitListing)
                finish();
        });
    }
    QObject::connect(&core_, &CCorvaneCore::LoginFailed, &loop, [&](bool onRestore) {
        if (onRestore != restore)
            return;
        CliConsole::Message(
            u"Login Unsuccessful. Please check the info and try again."_s
            + u"\nThe run stays pending: the same command goes on where it stopped."_s);
        result = 1;
        finish();
    });
    CliSignals signalPipe([&](int) {
        interrupted = true;
        finish();
    });

    passClock_.start();
    passStartBytes_ = 0;
    progress.start();
    start();
    const int runCount = restore ? s.restoreRunCount : s.backupRunCount;
    if (!finished && runCount == 0 && result < 0) {
        // The tick found nothing to do.
        CliConsole::Message(restore ? u"Nothing to restore."_s
                                    : u"Nothing to send: every file of the backup set is on "
                                      "the server unchanged ("_s
                                          + QString::number(s.totalBackupFiles) + u" files)."_s);
        result = 0;
        finished = true;
    }
    if (!finished)
        loop.exec();
    progress.stop();
    retry.stop();
    if (interrupted)
        return Interrupted();
    core_.Exit();
    return result < 0 ? 1 : result;
}

int CliRunner::Backup(const Passes &passes)
{
    AppSettings &s = core_.settings;
    if (s.startDateTime == 0) {
        CliConsole::Message(u"Please use Schedule Manager to schedule this backup.\n"
                            "Without a schedule start the backup workers do no work: set one "
                            "with\n  larkvault config START_DATE_TIME 2026-12-15T02:00\n(and "
                            "larkvault config BACKUP_FREQUENCY Daily for scheduled backups)."_s);
        return 1;
    }
    if (BackupSetEditor(s.backupSetFile).Items().isEmpty()) {
        CliConsole::Message(
            u"The backup set is empty: add files and folders with larkvault set add PATH."_s);
        return 1;
    }
    QStringList plan;
    core_.common.ReadLines(plan, s.backupListFile);
    std::uint64_t left = 0;
    int pending = 0;
    for (const QString &line : std::as_const(plan)) {
        BackupRecord r;
        if (!BackupRecord::Parse(line, r))
            continue;
        ++pending;
        if (r.size > r.count)
            left += static_cast<std::uint64_t>(r.size - r.count);
    }
    if (pending > 0) {
        // An interrupted or partial run: merge what got through and send the
        // rest, resuming half-sent files, as the next tick would.
        CliConsole::Message(u"Going on with the pending backup: "_s + QString::number(pending)
                            + u" files left to send to "_s + s.host + u'.');
        s.backupBytesTotal = s.backupEncrypt != 0
                                 ? static_cast<std::uint64_t>(static_cast<double>(left) * 1.1)
                                 : left;
        return DrivePasses(false, passes, [this] {
            core_.settings.backupRunCount = 1;
            core_.settings.backupFailures = 0;
            core_.BackupTick();
        });
    }
    CliConsole::Message(u"Backup to "_s + s.host + u" started."_s);
    return DrivePasses(false, passes, [this] {
        core_.settings.backupNowRequested = 1;
        core_.BackupTick();
    });
}

int CliRunner::DryRun()
{
    AppSettings &s = core_.settings;
    char pattern[] = "/tmp/larkvault-plan-XXXXXX";
    if (!::mkdtemp(pattern)) {
        CliConsole::Message(u"Cannot make a temporary folder for the plan"_s);
        return 1;
    }
    const QString temp = ByteText::Text(QByteArray(pattern));
    BackupPlanner::Files files;
    files.backupSet = s.backupSetFile;
    files.plan = temp + u"/backup_list.lst"_s;
    files.status = temp + u"/status_list.lst"_s;
    files.log = temp + u"/backup.log"_s;
    QByteArray status;
    if (s.backupOnlyNewChanged != 0 && LocalFile::ReadAll(s.statusListFile, status))
        LocalFile::WriteAtomically(files.status, status, 0600);
    int result = 0;
    {
        BackupPlanner planner(files, &core_.common);
        const int total = planner.PlanBackupRun(s.backupOnlyNewChanged);
        if (total < 0) {
            CliConsole::Message(planner.lastError);
            result = 1;
        } else {
            QStringList plan;
            QStringList kept;
            core_.common.ReadLines(plan, files.plan);
            core_.common.ReadLines(kept, files.status);
            std::uint64_t bytes = 0;
            int sends = 0;
            for (const QString &line : std::as_const(plan)) {
                BackupRecord r;
                if (!BackupRecord::Parse(line, r))
                    continue;
                ++sends;
                bytes += static_cast<std::uint64_t>(r.size - std::min(r.size, r.count));
                CliConsole::Data(u"send\t"_s + r.path + u'\t' + r.sizeText
                                 + (r.count > 0 ? u"\tfrom "_s + r.countText : QString()));
            }
            int unchanged = 0;
            for (const QString &line : std::as_const(kept)) {
                BackupRecord r;
                if (!BackupRecord::Parse(line, r))
                    continue;
                ++unchanged;
                CliConsole::Data(u"unchanged\t"_s + r.path + u'\t' + r.sizeText);
            }
            CliConsole::Message(QString::number(sends) + u" files would be sent ("_s + Bytes(bytes)
                                + u"), "_s + QString::number(unchanged)
                                + u" are on the server unchanged."_s);
        }
    }
    for (const QString &f : {files.plan, files.status, files.log})
        LocalFile::Remove(f);
    ::rmdir(pattern);
    return result;
}

int CliRunner::Restore(const Passes &passes, const QStringList &remotePaths,
                       const QString &restoreTo)
{
    AppSettings &s = core_.settings;
    if (!remotePaths.isEmpty()) {
        RestoreSelectionModel model;
        if (!model.Load(s.userFolder + u"/restore_set.lst"_s)) {
            CliConsole::Message(model.lastError
                                + u"\n(larkvault list --refresh walks the server now)"_s);
            return 1;
        }
        for (const QString &path : remotePaths) {
            if (!model.TickPath(path)) {
                CliConsole::Message(u"Not in the remote backup set: "_s + path
                                    + u" (larkvault list shows what is there)"_s);
                return 1;
            }
        }
        if (!restoreTo.isEmpty()) {
            s.restoreOriginal = restoreTo == u"/"_s ? 1 : 0;
            if (restoreTo != u"/"_s)
                s.restoreFolder = restoreTo;
            core_.SaveSettings();
        }
        if (!model.ConfirmInUserFolder(s.userFolder)) {
            CliConsole::Message(model.lastError);
            return 1;
        }
    } else if (!restoreTo.isEmpty()) {
        s.restoreOriginal = restoreTo == u"/"_s ? 1 : 0;
        if (restoreTo != u"/"_s)
            s.restoreFolder = restoreTo;
        core_.SaveSettings();
    }
    const int files = CountNonEmpty(core_.common, s.restoreListFile);
    CliConsole::Message(
        u"Restore of "_s + QString::number(files) + u" files "_s
        + (s.restoreOriginal != 0
               ? u"to the places they came from"_s
               : u"below "_s + (s.restoreFolder.isEmpty() ? s.userFolder : s.restoreFolder))
        + u" started."_s);
    return DrivePasses(true, passes, [this] { core_.RestoreTick(); });
}

int CliRunner::RefreshListing()
{
    AppSettings &s = core_.settings;
    if (core_.common.TestFtpLogin(s.host, s.port, s.uid, s.code) != 1) {
        CliConsole::Message(u"Login Unsuccessful. Please check the info and try again.\n("_s
                            + core_.common.lastError + u')');
        return 1;
    }
    // The listing worker walks the server only for a listing older than its
    // limit: date the present one back so that it is due now.
    const QByteArray listing = LocalFile::Native(s.userFolder + u"/restore_set.lst"_s);
    struct stat before = {};
    const bool had = ::stat(listing.constData(), &before) == 0;
    // A stopped walk writes what it found so far; an interrupt puts the
    // earlier listing back instead.
    QByteArray earlier;
    const bool kept = had && LocalFile::ReadAll(ByteText::Text(listing), earlier);
    if (had) {
        const struct timespec past[2] = {{0, 0}, {0, 0}};
        ::utimensat(AT_FDCWD, listing.constData(), past, 0);
    }
    QEventLoop loop;
    bool interrupted = false;
    QObject::connect(&core_, &CCorvaneCore::ListingEnded, &loop, &QEventLoop::quit);
    CliSignals signalPipe([&](int) {
        interrupted = true;
        if (core_.listingWorker)
            core_.listingWorker->stopFlag = 1;
    });
    CliConsole::Message(u"Walking the server "_s + s.host + u" from /"_s + s.backupFolder
                        + u"..."_s);
    core_.ExecuteCommand(u"StartStats"_s);
    if (core_.listingWorker)
        loop.exec();
    struct stat after = {};
    const bool replaced = ::stat(listing.constData(), &after) == 0
                          && (!had || after.st_ino != before.st_ino || after.st_mtime != 0);
    if (had && !replaced) {
        const struct timespec old[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, listing.constData(), old, 0);
    }
    if (interrupted) {
        if (kept && replaced) {
            LocalFile::WriteAtomically(ByteText::Text(listing), earlier);
            const struct timespec old[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, listing.constData(), old, 0);
        } else if (!had) {
            LocalFile::Remove(ByteText::Text(listing));
        }
        CliConsole::Message(u"Interrupted; the listing is as it was."_s);
        return 1;
    }
    if (!replaced) {
        CliConsole::Message(u"No files were found on the server below /"_s + s.backupFolder
                            + (had ? u"; the earlier listing stays."_s : u"."_s));
        return 1;
    }
    return 0;
}

int CliRunner::Daemon()
{
    AppSettings &s = core_.settings;
    QEventLoop loop;
    QObject::connect(&core_, &CCorvaneCore::BackupPassEnded, &loop, [&](bool complete) {
        CliConsole::Message(complete ? u"Backup Complete"_s : s.backupStatus);
    });
    QObject::connect(&core_, &CCorvaneCore::RestorePassEnded, &loop, [&](bool complete) {
        CliConsole::Message(complete ? u"Restore Complete"_s : s.restoreStatus);
    });
    QObject::connect(&core_, &CCorvaneCore::LoginFailed, &loop, [&](bool restore) {
        CliConsole::Message((restore ? u"Restore"_s : u"Backup"_s)
                            + u": Login Unsuccessful; tried again at the next tick."_s);
    });
    bool stopping = false;
    CliSignals signalPipe([&](int signal) {
        if (stopping)
            return;
        stopping = true;
        CliConsole::Message(u"Signal "_s + QString::number(signal)
                            + u": stopping the workers and saving the settings."_s);
        core_.Exit();
        loop.quit();
    });
    if (!signalPipe.IsReady()) {
        CliConsole::Message(u"Cannot watch for signals"_s);
        return 1;
    }
    core_.CountBackupSet();
    if (s.startDateTime == 0 || s.backupFrequency.isEmpty())
        CliConsole::Message(
            u"No backup schedule is set (larkvault config START_DATE_TIME and "
            "BACKUP_FREQUENCY): only pending runs and the listing are looked after."_s);
    CliConsole::Message(u"larkvault daemon: running for "_s + s.uid + u'@' + s.host
                        + u"; SIGTERM or SIGINT stops it."_s);
    core_.StartTimers();
    loop.exec();
    return 0;
}
