/*
 * Runs the core for the command-line front end. It answers the core's callbacks for messages,
 * progress, logs and failures on the console, and runs the backup, restore, listing and daemon
 * commands by connecting to the core's signals and spinning a local QEventLoop. DrivePasses()
 * keeps each run's state in a Drive on its stack, and its lambdas capture that state by reference.
 * After a partial pass the retry timer starts another one, until a pass completes, the partial
 * limit is reached, login fails or a signal arrives. The exit codes are 0 for done or nothing to
 * do, 1 for an error or an interruption, and 3 for stopping after too many partial passes.
 */
#include "cli/CliRunner.h"

#include "cli/CliConsole.h"
#include "cli/CliSignals.h"
#include "logs/RunLog.h"
#include "settings/LocalFile.h"
#include "settings/UserPaths.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Bytes(std::uint64_t n)
{
    // Binary units with one decimal, and whole bytes below 1024: 1536 gives "1.5 KiB" and 1023
    // gives "1023 B". It stops at TiB, so 5 PiB prints as "5120.0 TiB".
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
    // Minutes and seconds below an hour, otherwise h:mm:ss: 75 gives "1:15" and 3725 gives
    // "1:02:05".
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                 static_cast<long long>(seconds / 60 % 60),
                                 static_cast<long long>(seconds % 60));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

} // namespace

// What one DrivePasses call keeps while its loop runs.
struct CliRunner::Drive {
    bool restore = false;
    // Points at the caller's Passes, which stays valid for the whole DrivePasses() call.
    const Passes *passes = nullptr;
    QEventLoop loop;
    QTimer retry;
    // -1 means no outcome yet; DrivePasses() turns a result that is still -1 into 1.
    int result = -1;
    int partials = 0;
    // false between the end of a pass and its retry, so progress ticks during that wait are
    // ignored.
    bool passRunning = true;
    // Set after a complete backup, so that ListingEnded is what ends the run.
    bool waitListing = false;
    bool interrupted = false;
    bool finished = false;
    // Counts consecutive ticks on which the workers are active but no pass is running.
    int stalledChecks = 0;

    void Finish()
    {
        // finished lets DrivePasses() skip exec() when the run already ended during start().
        finished = true;
        loop.quit();
    }
};

CliRunner::CliRunner() : core_(this)
{ }

CliRunner::~CliRunner() = default;

int CliRunner::StartUp(bool needServer)
{
    QString message;
    // A nonzero code from the core ends start-up with its message; a missing store file adds the
    // hint to run init.
    const int code = core_.StartUp(message);
    if (code != 0) {
        CliConsole::Message(message);
        if (!LocalFile::Exists(UserPaths::StoreFile()))
            CliConsole::Message(
                u"Larkvault is not set up for this user yet: run larkvault init first."_s);
        return code;
    }
    const ServerLogin server = core_.Server();
    // Commands that need the server require both a host and a user.
    if (needServer && (server.host.isEmpty() || server.user.isEmpty())) {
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
    // The log is loaded by title from the user's folder; a title starting with "Backup" selects
    // the backup wording, and the count is the log's number of lines.
    const RunLog log = RunLog::Load(title, core_.UserFolder());
    const bool backup = title.startsWith(u"Backup"_s);
    CliConsole::Message(title + u": "_s + QString::number(log.lines.size())
                        + (backup ? u" files sent in full"_s : u" files restored"_s)
                        + u" (larkvault log "_s + (backup ? u"backup"_s : u"restore"_s) + u')');
}

void CliRunner::SetTray(bool, const QString &)
{ }

void CliRunner::Refresh()
{
    // A problem is printed only when it differs from the one last shown, so a problem repeated on
    // every tick appears once. When it clears, nothing is printed, but a later return of the same
    // problem is shown again.
    const CoreStatus status = core_.Status();
    if (status.backupProblem != shownBackupProblem_) {
        shownBackupProblem_ = status.backupProblem;
        if (!shownBackupProblem_.isEmpty())
            CliConsole::Message(u"Backup: "_s + shownBackupProblem_);
    }
    if (status.restoreProblem != shownRestoreProblem_) {
        shownRestoreProblem_ = status.restoreProblem;
        if (!shownRestoreProblem_.isEmpty())
            CliConsole::Message(u"Restore: "_s + shownRestoreProblem_);
    }
}

void CliRunner::ShowProgress(bool restore, bool final)
{
    const CoreStatus status = core_.Status();
    const RunProgress &p = restore ? status.restore : status.backup;
    // A final call with bytesTotal 0 means the run has cleared its counts, so only the time since
    // passClock_ started is reported.
    if (final && p.bytesTotal == 0) {
        // A completed run has cleared its counts: say how long it took.
        if (CliConsole::StderrIsTerminal())
            CliConsole::EndStatus();
        CliConsole::Message(u"Done in "_s + Duration(passClock_.elapsed() / 1000) + u'.');
        return;
    }
    // For example, "Backup: 1.5 MiB of 10.0 MiB, 3 of 20 files, 512.0 KiB/s, 0:17 left", where 8.5
    // MiB left at 0.5 MiB/s gives 17 s.
    QString text = (restore ? u"Restore: "_s : u"Backup: "_s) + Bytes(p.bytesDone) + u" of "_s
                   + Bytes(p.bytesTotal) + u", "_s + QString::number(p.filesDone) + u" of "_s
                   + QString::number(p.filesTotal) + u" files"_s;
    if (p.bytesPerSecond > 0.0) {
        text += u", "_s + Bytes(static_cast<std::uint64_t>(p.bytesPerSecond)) + u"/s"_s;
        if (p.bytesTotal > p.bytesDone)
            text += u", "_s
                    + Duration(static_cast<std::int64_t>(
                        static_cast<double>(p.bytesTotal - p.bytesDone) / p.bytesPerSecond))
                    + u" left"_s;
    }
    // On a terminal every tick redraws the line. Otherwise only every 30th tick and the final one
    // are printed, and plainProgressTicks_ keeps counting across passes.
    if (CliConsole::StderrIsTerminal()) {
        CliConsole::Status(text);
        if (final)
            CliConsole::EndStatus();
    } else if (final || ++plainProgressTicks_ % 30 == 0) {
        CliConsole::Message(text);
    }
}

void CliRunner::ShowFailures(bool restore)
{
    const QList<RunFailure> failures = core_.LastFailures(restore);
    if (failures.isEmpty())
        return;
    // At most FailureLines failures are listed; the rest are summed up by their count.
    const qsizetype shown = std::min<qsizetype>(failures.size(), FailureLines);
    for (qsizetype i = 0; i < shown; ++i)
        CliConsole::Message(u"Failed: "_s + failures[i].name + u": "_s + failures[i].cause);
    if (failures.size() > shown)
        CliConsole::Message(u"... and "_s + QString::number(failures.size() - shown)
                            + u" more files failed in this pass."_s);
}

void CliRunner::ShowSkipped()
{
    // Each name the backup scan refused is listed with its cause.
    for (const RunFailure &skipped : core_.SkippedNames())
        CliConsole::Message(u"Skipped: "_s + skipped.name + u": "_s + skipped.cause);
}

int CliRunner::Interrupted()
{
    CliConsole::Message(u"Interrupted: stopping the workers and saving the settings..."_s);
    // The workers are stopped and the settings saved before the message says the run has stopped.
    core_.Exit();
    CliConsole::Message(u"Stopped. What was sent is recorded; the same command goes on where "
                        "this one stopped."_s);
    return 1;
}

void CliRunner::OnPartial(Drive &d, const QString &status)
{
    // Reaching maxPartial ends the run with code 3; otherwise the retry timer starts the next
    // pass. With maxPartial 3, the first and second partial passes schedule retries and the third
    // ends the run.
    ShowProgress(d.restore, true);
    ShowFailures(d.restore);
    ++d.partials;
    d.passRunning = false;
    if (d.partials >= d.passes->maxPartial) {
        CliConsole::Message(status + u"\nStopped after "_s + QString::number(d.partials)
                            + u" partially complete passes; the rest stays pending: run "
                              "larkvault "_s
                            + (d.restore ? u"restore"_s : u"backup"_s)
                            + u" again, or let larkvault daemon go on."_s);
        d.result = 3;
        d.Finish();
        return;
    }
    CliConsole::Message(status + u"\nNext pass in "_s
                        + QString::number(d.passes->retryDelaySeconds) + u" s."_s);
    // The timer is single-shot, so each partial pass schedules exactly one restart.
    d.retry.start(d.passes->retryDelaySeconds * 1000);
}

void CliRunner::OnPassEnded(Drive &d, bool complete)
{
    // An incomplete pass goes through OnPartial() with the core's status text for that kind of
    // run.
    if (!complete) {
        const CoreStatus status = core_.Status();
        OnPartial(d, d.restore ? status.restoreStatus : status.backupStatus);
        return;
    }
    ShowProgress(d.restore, true);
    ShowFailures(d.restore);
    d.result = 0;
    d.passRunning = false;
    // The completed backup refreshes the remote listing: let it finish, a
    // stopped walk would leave the listing as it was.
    if (!d.restore && core_.Status().listingRunning) {
        d.waitListing = true;
        CliConsole::Message(u"Refreshing the listing of the remote backup set..."_s);
    } else {
        // A restore, or a backup with no listing walk running, ends the run here.
        d.Finish();
    }
}

void CliRunner::OnProgress(Drive &d)
{
    // Ignoring ticks between passes keeps the wait for a retry from showing progress or counting
    // as stalled.
    if (!d.passRunning)
        return;
    ShowProgress(d.restore, false);
    // Workers that end without their done message leave the pass to the
    // next tick, as on the desktop; count such a pass as partial.
    const CoreStatus status = core_.Status();
    const bool active = d.restore ? status.restoreActive : status.backupActive;
    const bool running = d.restore ? status.restorePassRunning : status.backupPassRunning;
    // Any tick that is not stalled resets the count, so three stalled ticks in a row are needed to
    // treat the pass as partial.
    d.stalledChecks = active && !running ? d.stalledChecks + 1 : 0;
    if (d.stalledChecks >= 3) {
        // The count is reset so that a retried pass starts counting from zero.
        d.stalledChecks = 0;
        const QString &problem = d.restore ? status.restoreProblem : status.backupProblem;
        OnPartial(d, u"The workers of this pass ended early"_s
                         + (problem.isEmpty() ? QString() : u": "_s + problem) + u'.');
    }
}

int CliRunner::NothingToDo(bool restore)
{
    CliConsole::Message(restore ? u"Nothing to restore."_s
                                : u"Nothing to send: every file of the backup set is on "
                                  "the server unchanged ("_s
                                      + QString::number(core_.Status().totalBackupFiles)
                                      + u" files)."_s);
    return 0;
}

int CliRunner::DrivePasses(bool restore, const Passes &passes, const std::function<void()> &start)
{
    // Each connection below uses d.loop as its context object, so Qt drops the connections when d
    // is destroyed on return, before the by-reference captures could dangle.
    Drive d;
    d.restore = restore;
    d.passes = &passes;
    d.retry.setSingleShot(true);

    // A retry marks a pass as running again, clears the stall count and starts the same kind of
    // pass.
    QObject::connect(&d.retry, &QTimer::timeout, &d.loop, [&] {
        d.passRunning = true;
        d.stalledChecks = 0;
        if (restore)
            core_.StartRestore();
        else
            core_.StartBackupNow();
    });
    QObject::connect(&core_, &CCorvaneCore::ProgressChanged, &d.loop, [&] { OnProgress(d); });
    QObject::connect(&core_, restore ? &CCorvaneCore::RestorePassEnded
                                     : &CCorvaneCore::BackupPassEnded,
                     &d.loop, [&](bool complete) { OnPassEnded(d, complete); });
    QObject::connect(&core_, &CCorvaneCore::ListingEnded, &d.loop, [&] {
        if (d.waitListing)
            d.Finish();
    });
    QObject::connect(&core_, &CCorvaneCore::LoginFailed, &d.loop, [&](bool onRestore) {
        // A login failure of the other kind of run is ignored.
        if (onRestore != restore)
            return;
        CliConsole::Message(
            u"Login Unsuccessful. Please check the info and try again."_s
            + u"\nThe run stays pending: the same command goes on where it stopped."_s);
        d.result = 1;
        d.Finish();
    });
    // A signal only marks the run as interrupted and ends the loop; the workers are stopped
    // afterwards in Interrupted().
    CliSignals signalPipe([&](int) {
        d.interrupted = true;
        d.Finish();
    });

    // The clock starts before start(), so "Done in" covers the whole run, including retries.
    passClock_.start();
    start();
    if (!restore)
        ShowSkipped();
    const CoreStatus status = core_.Status();
    // If start() left no active run and no handler has ended the run, there was nothing to do, and
    // setting finished skips exec().
    if (!d.finished && !(restore ? status.restoreActive : status.backupActive) && d.result < 0) {
        d.result = NothingToDo(restore);
        d.finished = true;
    }
    if (!d.finished)
        d.loop.exec();
    // Stopping the timer keeps a pending retry from firing after the loop has ended.
    d.retry.stop();
    if (d.interrupted)
        return Interrupted();
    if (!restore && !core_.SkippedNames().isEmpty())
        CliConsole::Message(QString::number(core_.SkippedNames().size())
                            + u" local names were skipped: the list files cannot carry them."_s);
    // Reached on every outcome except an interruption, whose Exit() call happens inside
    // Interrupted().
    core_.Exit();
    return d.result < 0 ? 1 : d.result;
}

int CliRunner::Backup(const Passes &passes)
{
    const StoredSettings s = core_.Settings();
    // A zero START_DATE_TIME is refused before anything starts, as the message tells the user.
    if (s.startDateTime == 0) {
        CliConsole::Message(u"Please use Schedule Manager to schedule this backup.\n"
                            "Without a schedule start the backup workers do no work: set one "
                            "with\n  larkvault config START_DATE_TIME 2026-12-15T02:00\n(and "
                            "larkvault config BACKUP_FREQUENCY Daily for scheduled backups)."_s);
        return 1;
    }
    if (core_.BackupSetItems().isEmpty()) {
        CliConsole::Message(
            u"The backup set is empty: add files and folders with larkvault set add PATH."_s);
        return 1;
    }
    // With files still pending, the message says the earlier backup goes on instead of announcing
    // a new one.
    const int pending = core_.Status().backupFilesPending;
    if (pending > 0)
        CliConsole::Message(u"Going on with the pending backup: "_s + QString::number(pending)
                            + u" files left to send to "_s + s.host + u'.');
    else
        CliConsole::Message(u"Backup to "_s + s.host + u" started."_s);
    return DrivePasses(false, passes, [this] { core_.StartBackupNow(); });
}

int CliRunner::DryRun()
{
    const BackupPreview preview = core_.PreviewBackup();
    if (!preview.ok) {
        CliConsole::Message(preview.error);
        return 1;
    }
    // stdout gets only tab-separated data lines, while skipped names and the summary go to stderr.
    // sendFrom is indexed in parallel with send, and "from N" is added only when its value is
    // above 0.
    for (qsizetype i = 0; i < preview.send.size(); ++i)
        CliConsole::Data(u"send\t"_s + preview.send[i].path + u'\t' + preview.send[i].size
                         + (preview.sendFrom[i] > 0
                                ? u"\tfrom "_s + QString::number(preview.sendFrom[i])
                                : QString()));
    for (const RemoteEntry &e : preview.unchanged)
        CliConsole::Data(u"unchanged\t"_s + e.path + u'\t' + e.size);
    for (const RunFailure &skipped : preview.skipped)
        CliConsole::Message(u"Skipped: "_s + skipped.name + u": "_s + skipped.cause);
    CliConsole::Message(QString::number(preview.send.size()) + u" files would be sent ("_s
                        + Bytes(preview.bytes) + u"), "_s
                        + QString::number(preview.unchanged.size())
                        + u" are on the server unchanged"_s
                        + (preview.skipped.isEmpty()
                               ? QString()
                               : u", "_s + QString::number(preview.skipped.size())
                                     + u" names skipped"_s)
                        + u'.');
    return 0;
}

int CliRunner::Restore(const Passes &passes, const QStringList &remotePaths,
                       const QString &restoreTo)
{
    QString error;
    if (!remotePaths.isEmpty()) {
        // Nothing to pick from yet: the listing is fetched first.
        const int listed = RefreshListing(true);
        if (listed != 0)
            return listed;
        QList<RemoteEntry> entries;
        if (!core_.RemoteSet(entries, error)) {
            CliConsole::Message(error + u"\n(larkvault list --refresh walks the server now)"_s);
            return 1;
        }
    }
    // An empty restoreTo leaves the restore settings as they are. The new settings are applied
    // before the selection, so the destination shown below already reflects them.
    if (!restoreTo.isEmpty()) {
        StoredSettings s = core_.Settings();
        s.restoreOriginal = restoreTo == u"/"_s ? 1 : 0;
        if (restoreTo != u"/"_s)
            s.restoreFolder = restoreTo;
        if (!core_.ApplySettings(s, error)) {
            CliConsole::Message(error);
            return 1;
        }
    }
    if (!remotePaths.isEmpty() && !core_.SelectForRestore(remotePaths, error)) {
        CliConsole::Message(error
                            + (error.startsWith(u"Not in the remote backup set"_s)
                                   ? u" (larkvault list shows what is there)"_s
                                   : QString()));
        return 1;
    }
    const QString destination = core_.RestoreDestination();
    CliConsole::Message(u"Restore of "_s + QString::number(core_.Status().restoreFilesPending)
                        + u" files "_s
                        + (destination.isEmpty() ? u"to the places they came from"_s
                                                 : u"below "_s + destination)
                        + u" started."_s);
    return DrivePasses(true, passes, [this] { core_.StartRestore(); });
}

// With onlyIfMissing, an existing listing means success with no walk. The login is tested first,
// so bad credentials fail before the walk starts. The handler is connected before the walk begins,
// and the loop waits for ListingEnded.
int CliRunner::RefreshListing(bool onlyIfMissing)
{
    QString error;
    if (onlyIfMissing) {
        QList<RemoteEntry> entries;
        if (core_.RemoteSet(entries, error))
            return 0;
        CliConsole::Message(u"There is no listing of the server yet: fetching it first."_s);
    }
    const ServerLogin server = core_.Server();
    if (!CCorvaneCore::TestServerLogin(server, core_.Settings().timeoutSeconds, error)) {
        CliConsole::Message(u"Login Unsuccessful. Please check the info and try again.\n("_s
                            + error + u')');
        return 1;
    }
    QEventLoop loop;
    auto result = CCorvaneCore::ListingResult::Stopped;
    QObject::connect(&core_, &CCorvaneCore::ListingEnded, &loop,
                     [&](CCorvaneCore::ListingResult r) {
                         result = r;
                         loop.quit();
                     });
    // A signal only asks the core to stop the walk; the loop keeps running until ListingEnded
    // reports the result.
    CliSignals signalPipe([&](int) { core_.StopListing(); });
    const QString folder = core_.Settings().backupFolder;
    CliConsole::Message(u"Walking the server "_s + server.host + u" from /"_s + folder + u"..."_s);
    if (!(onlyIfMissing ? core_.RefreshListingIfMissing() : core_.RefreshListingNow()))
        return 1;
    loop.exec();
    QList<RemoteEntry> entries;
    // had tells whether a listing exists after the walk, which chooses between the two wordings
    // about the earlier listing.
    const bool had = core_.RemoteSet(entries, error);
    // Only Replaced counts as success; every other result returns 1.
    switch (result) {
    case CCorvaneCore::ListingResult::Replaced:
        return 0;
    case CCorvaneCore::ListingResult::NothingFound:
        CliConsole::Message(u"No files were found on the server below /"_s + folder
                            + (had ? u"; the earlier listing stays."_s : u"."_s));
        return 1;
    case CCorvaneCore::ListingResult::Stopped:
        CliConsole::Message(u"Interrupted; the listing is as it was."_s);
        return 1;
    default:
        // The problem itself was printed as it came (Refresh).
        CliConsole::Message(u"The walk of the server did not finish"_s
                            + (had ? u"; the earlier listing stays."_s : u"."_s));
        return 1;
    }
}

// Runs until a signal arrives: the core's timers start the passes, and each pass end and each
// login failure is printed. The handler quits the loop only once, ignoring later signals while
// stopping.
int CliRunner::Daemon()
{
    QEventLoop loop;
    QObject::connect(&core_, &CCorvaneCore::BackupPassEnded, &loop, [&](bool complete) {
        CliConsole::Message(complete ? u"Backup Complete"_s : core_.Status().backupStatus);
        ShowFailures(false);
    });
    QObject::connect(&core_, &CCorvaneCore::RestorePassEnded, &loop, [&](bool complete) {
        CliConsole::Message(complete ? u"Restore Complete"_s : core_.Status().restoreStatus);
        ShowFailures(true);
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
    // Only the signal handler quits this loop, so without signal watching the daemon could not be
    // stopped, and it refuses to run.
    if (!signalPipe.IsReady()) {
        CliConsole::Message(u"Cannot watch for signals"_s);
        return 1;
    }
    core_.CountBackupSet();
    const StoredSettings s = core_.Settings();
    // A missing schedule is reported but does not stop the daemon.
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
