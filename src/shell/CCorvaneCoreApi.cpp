// The operations the front ends call: start-up, settings on copies, the
// server and the keys, the backup set, runs started and stopped, the listing,
// the restore selection and the status snapshot.
#include "shell/CCorvaneCore.h"

#include "backup/BackupPlanner.h"
#include "backup/BackupRecord.h"
#include "backup/BackupSetEditor.h"
#include "backup/CCheckBackupThread.h"
#include "crypto/StartupKeys.h"
#include "restore/CCheckRestoreThread.h"
#include "restore/CCheckStatsThread.h"
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"
#include "settings/SettingsTable.h"
#include "transfer/FtpSession.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

int CountLines(CCommonFunctions &common, const QString &path)
{
    QStringList lines;
    if (common.ReadLines(lines, path) != 1)
        return 0;
    return static_cast<int>(lines.size());
}

// A private folder for a plan that must not touch the real lists.
class ScratchFolder
{
public:
    // The constructor leaves path_ empty when the folder cannot be made, and PreviewBackup checks
    // for that empty path before planning. The folder is made under TMPDIR, or under /tmp when
    // TMPDIR is unset or empty.
    ScratchFolder()
    {
        QByteArray pattern = QByteArray(qgetenv("TMPDIR").isEmpty() ? "/tmp" : qgetenv("TMPDIR"))
                             + "/larkvault-plan-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so on success pattern holds
        // the name of the folder it created.
        if (::mkdtemp(pattern.data()))
            path_ = QString::fromLatin1(pattern);
    }
    // Only the three files the planner writes are removed, then rmdir is called; rmdir removes
    // only an empty folder, so any other file left inside keeps the folder on disk.
    ~ScratchFolder()
    {
        if (path_.isEmpty())
            return;
        for (const char *name : {"/backup_list.lst", "/status_list.lst", "/backup.log"})
            LocalFile::Remove(path_ + QLatin1String(name));
        ::rmdir(LocalFile::Native(path_).constData());
    }
    // Copying is deleted because two copies would each remove the same folder in their
    // destructors.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const QString &Path() const { return path_; }

private:
    QString path_;
};

} // namespace

// ---- Start-up and settings

int CCorvaneCore::StartUp(QString &message)
{
    // A non-zero code from the key check goes back to the caller unchanged, and the settings are
    // then not loaded.
    const int code = StartupKeys::Ensure(keyCipher, message);
    if (code != 0)
        return code;
    LoadSettings();
    return 0;
}

StoredSettings CCorvaneCore::Settings() const
{
    return settings;
}

bool CCorvaneCore::ApplySettings(const StoredSettings &changed, QString &error)
{
    // The changes are applied to a copy. If one Set fails, the method returns with the live
    // settings untouched. Only rows kept in the config file are taken from changed; its other
    // fields are ignored.
    StoredSettings next = settings;
    for (const SettingRow &row : SettingsTable::Rows()) {
        if (row.store != SettingRow::ConfigFile)
            continue;
        const QString value = SettingsTable::Get(changed, row);
        // Set runs only for values that differ, so a row the caller left alone is not validated
        // again.
        if (value != SettingsTable::Get(next, row) && !SettingsTable::Set(next, row, value, error))
            return false;
    }
    {
        // Restore workers read the restore place from their own threads.
        QMutexLocker lock(&restorePlaceLock_);
        // The cast limits the assignment to the StoredSettings part of settings, so run state kept
        // beside it (counters, byte totals) survives.
        static_cast<StoredSettings &>(settings) = next;
    }
    // The timeout is applied before saving and refreshing, so both see the new values.
    ApplyTimeout();
    SaveSettings();
    Refresh();
    return true;
}

// ---- Server and keys

bool CCorvaneCore::TestServerLogin(const ServerLogin &login, int timeoutSeconds, QString &error)
{
    // This overload keeps only the error text and the ok flag from the full result.
    ServerLoginResult result;
    TestServerLogin(login, timeoutSeconds, result);
    error = result.error;
    return result.ok;
}

bool CCorvaneCore::TestServerLogin(const ServerLogin &login, int timeoutSeconds,
                                   ServerLoginResult &result)
{
    // The session is opened only to prove the login. Quit is sent when it connected, and the
    // unique_ptr closes it when the method returns.
    const std::unique_ptr<FtpSession> session = OpenServerSession(login, timeoutSeconds, result);
    if (session)
        session->Quit();
    return result.ok;
}

std::unique_ptr<FtpSession> CCorvaneCore::OpenServerSession(const ServerLogin &login,
                                                            int timeoutSeconds,
                                                            ServerLoginResult &result)
{
    // The result is cleared first so nothing from an earlier attempt stays in it.
    result = {};
    auto session = std::make_unique<FtpSession>();
    // Seconds become milliseconds, so 30 gives 30000. Zero or a negative value falls back to
    // 60000.
    session->SetTimeout(timeoutSeconds > 0 ? timeoutSeconds * 1000 : 60000);
    session->SetSecurity(login.security, login.fingerprint);
    if (!session->Connect(login.host, login.port, login.user, login.password)) {
        result.error = session->LastError();
        // changed is set only for an untrusted failure. The certificate is filled in even on
        // failure so a caller can show what the server presented.
        result.untrusted = session->LastFailure() == FtpSession::Failure::Untrusted;
        result.changed = result.untrusted && session->CertificateChanged();
        result.certificate = session->Certificate();
        return nullptr;
    }
    result.security = session->SecurityInUse();
    result.certificate = session->Certificate();
    result.ok = true;
    return session;
}

void CCorvaneCore::TestServerLoginAsync(const ServerLogin &login)
{
    const int timeout = settings.timeoutSeconds;
    // The login, the timeout and calls_ are captured by value so the thread needs nothing else
    // from the core. The answer is posted through calls rather than emitted from the thread, so
    // the signal fires where posted calls run.
    QThread *thread = QThread::create([this, calls = calls_, login, timeout] {
        QString error;
        const bool ok = TestServerLogin(login, timeout, error);
        calls->Post([this, ok, error] { emit ServerLoginTested(ok, error); });
    });
    // The QThread object deletes itself once its thread finishes.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool CCorvaneCore::StoreServer(const ServerLogin &login, QString &error)
{
    // names and values are parallel lists, so the order of the two must match entry for entry.
    const QStringList names{u"HOST"_s,           u"PORT"_s,        u"UID"_s,
                            u"CODE"_s,           u"INSTALL_DIR"_s, u"SECURITY"_s,
                            u"TLS_FINGERPRINT"_s};
    // Any security mode other than Plain is stored as 1, and Server() reads 1 back as TlsRequired.
    const int security = login.security == FtpSecurity::Plain ? 0 : 1;
    QString fingerprint;
    // An empty fingerprint skips normalizing and is stored empty. A given one must normalize, or
    // nothing is written.
    if (!login.fingerprint.isEmpty()
        && !FtpTls::NormalizeFingerprint(login.fingerprint, fingerprint)) {
        error = u"The certificate fingerprint is not 64 hex digits (SHA-256)."_s;
        return false;
    }
    const QStringList values{login.host,     QString::number(login.port), login.user,
                             login.password, settings.installDir,         QString::number(security),
                             fingerprint};
    // A return of 2 means the write worked; any other code is a failure, reported with
    // common.lastError when that is set. installDir is written back from the current setting
    // unchanged.
    if (common.WriteRegistryStrings(u"Software\\Larkvault"_s, names, values) != 2) {
        error = common.lastError.isEmpty() ? u"The server settings could not be stored."_s
                                           : common.lastError;
        return false;
    }
    // The in-memory values change only after the write has succeeded.
    settings.host = login.host;
    settings.port = login.port;
    settings.uid = login.user;
    settings.code = login.password;
    settings.security = security;
    settings.tlsFingerprint = fingerprint;
    Refresh();
    return true;
}

ServerLogin CCorvaneCore::Server() const
{
    return ServerLogin{settings.host,
                       settings.port,
                       settings.uid,
                       settings.code,
                       settings.security != 0 ? FtpSecurity::TlsRequired : FtpSecurity::Plain,
                       settings.tlsFingerprint};
}

KeyFile::Result CCorvaneCore::ExportKeys(const QString &path, QString &message)
{
    return KeyFile::Export(path, message);
}

KeyFile::Result CCorvaneCore::ImportKeys(const QString &path, QString &message)
{
    return KeyFile::Import(path, message);
}

// ---- Backup

QStringList CCorvaneCore::BackupSetItems() const
{
    // A fresh editor rereads the set file on each call.
    return BackupSetEditor(settings.backupSetFile).Items();
}

bool CCorvaneCore::AddToBackupSet(const QStringList &paths, QStringList *added, QString &error)
{
    BackupSetEditor editor(settings.backupSetFile);
    if (!editor.Add(paths, added)) {
        error = editor.ErrorText();
        return false;
    }
    // The new total may arrive later when counting runs off the owner thread.
    CountBackupSet();
    Refresh();
    return true;
}

bool CCorvaneCore::RemoveFromBackupSet(const QStringList &paths, QStringList *removed,
                                       QString &error)
{
    BackupSetEditor editor(settings.backupSetFile);
    if (!editor.Remove(paths, removed)) {
        error = editor.ErrorText();
        return false;
    }
    CountBackupSet();
    Refresh();
    return true;
}

bool CCorvaneCore::ClearBackupSet(QString &error)
{
    BackupSetEditor editor(settings.backupSetFile);
    if (!editor.Clear()) {
        error = u"Could not delete Backup Set (may be busy). Please try after some time."_s;
        return false;
    }
    // The total is set to zero here. Bumping countGeneration_ makes any count still running
    // off-thread discard its answer.
    settings.totalBackupFiles = 0;
    ++countGeneration_;
    Refresh();
    return true;
}

// A pass counts as running while its login test is in flight or while any worker in the map has
// not ended. Ended workers still in the map do not count.
bool CCorvaneCore::PassRunning(bool restore) const
{
    if ((restore ? restore_ : backup_).loginTesting)
        return true;
    if (restore)
        return std::any_of(restoreWorkers_.begin(), restoreWorkers_.end(),
                           [](const auto &w) { return !w.second->Ended(); });
    return std::any_of(backupWorkers_.begin(), backupWorkers_.end(),
                       [](const auto &w) { return !w.second->Ended(); });
}

bool CCorvaneCore::StartBackupNow()
{
    AppSettings &s = settings;
    if (PassRunning(false))
        return false;
    QStringList plan;
    // The plan left by an earlier pass is read here. If it cannot be read, the list stays empty
    // and pending stays 0.
    common.ReadLines(plan, s.backupListFile);
    std::uint64_t left = 0;
    unsigned pending = 0;
    for (const QString &line : std::as_const(plan)) {
        BackupRecord r;
        if (!BackupRecord::Parse(line, r))
            continue;
        ++pending;
        // The bytes still to send are size minus count. For example, size 1000 with count 400 adds
        // 600.
        if (r.size > r.count)
            left += static_cast<std::uint64_t>(r.size - r.count);
    }
    // With nothing planned, the request flag makes the next BackupTick treat a run as due and plan
    // it fresh.
    if (pending == 0) {
        s.backupNowRequested = 1;
        BackupTick();
        return true;
    }
    // A pending run, of this process or an earlier one: the next tick merges
    // what got through and sends the rest, resuming half-sent files.
    if (s.backupRunCount == 0) {
        // Encryption adds a 10 % allowance, so 1000 bytes left becomes 1100.
        s.backupBytesTotal = s.backupEncrypt != 0
                                 ? static_cast<std::uint64_t>(static_cast<double>(left) * 1.1)
                                 : left;
        s.backupBytesFinished = 0;
        s.backupFileCount = pending;
        backup_.filesTotal = pending;
        backup_.filesDone = 0;
        s.backupRunCount = 1;
    }
    // Clearing the failure total keeps BackupDecision from calling the resumed run partial
    // straight away on 10 or more earlier failures.
    s.backupFailures = 0;
    BackupTick();
    return true;
}

BackupPreview CCorvaneCore::PreviewBackup()
{
    const AppSettings &s = settings;
    BackupPreview preview;
    // Planning into a scratch folder leaves the real plan and status lists alone. The destructor
    // removes the scratch files on every return path, including errors.
    ScratchFolder scratch;
    if (scratch.Path().isEmpty()) {
        preview.error = u"Cannot make a temporary folder for the plan"_s;
        return preview;
    }
    BackupPlanner::Files files;
    files.backupSet = s.backupSetFile;
    files.plan = scratch.Path() + u"/backup_list.lst"_s;
    files.status = scratch.Path() + u"/status_list.lst"_s;
    files.log = scratch.Path() + u"/backup.log"_s;
    QByteArray status;
    // In only-new-or-changed mode, the real status list is copied in so the planner compares
    // against it. Otherwise the scratch folder starts with no status list.
    if (s.backupOnlyNewChanged != 0 && LocalFile::ReadAll(s.statusListFile, status))
        LocalFile::WriteAtomically(files.status, status, 0600);
    BackupPlanner planner(files, &common);
    // A negative result from the planner means planning failed.
    if (planner.PlanBackupRun(s.backupOnlyNewChanged) < 0) {
        preview.error = planner.lastError;
        return preview;
    }
    for (const SkippedName &skipped : std::as_const(planner.skipped))
        preview.skipped.append({LocalName::Printable(skipped.path), skipped.reason});
    QStringList plan;
    QStringList kept;
    common.ReadLines(plan, files.plan);
    // After planning, the scratch status list holds the entries shown as unchanged.
    common.ReadLines(kept, files.status);
    for (const QString &line : std::as_const(plan)) {
        BackupRecord r;
        if (!BackupRecord::Parse(line, r))
            continue;
        preview.send.append({r.path, r.sizeText});
        // A negative count is shown as a start offset of 0.
        preview.sendFrom.append(r.count > 0 ? r.count : 0);
        // min keeps a count above the size from wrapping. Size 500 with count 700 adds 0, while
        // size 500 with count 200 adds 300.
        preview.bytes += static_cast<std::uint64_t>(r.size - std::min(r.size, r.count));
    }
    for (const QString &line : std::as_const(kept)) {
        BackupRecord r;
        if (BackupRecord::Parse(line, r))
            preview.unchanged.append({r.path, r.sizeText});
    }
    preview.ok = true;
    return preview;
}

void CCorvaneCore::StopBackup()
{
    // Terminating blocks until every backup worker has ended.
    ExecuteCommand(u"TerminateBackup"_s);
    Refresh();
}

void CCorvaneCore::CheckScheduleNow()
{
    BackupTick();
}

// ---- Listing and restore

bool CCorvaneCore::RefreshListingNow()
{
    // Only one listing worker runs at a time; a second request returns false.
    if (listingWorker_)
        return false;
    // ExecuteCommand reads this flag into the worker and resets it in the same step.
    forceListing_ = true;
    ExecuteCommand(u"StartStats"_s);
    return true;
}

bool CCorvaneCore::RefreshListingIfMissing()
{
    QList<RemoteEntry> entries;
    QString error;
    // A refresh starts only when restore_set.lst cannot be read. An existing listing, or a listing
    // already running, gives false.
    return !RemoteSet(entries, error) && RefreshListingNow();
}

void CCorvaneCore::StopListing()
{
    // This only raises the flag. The worker ends on its own, and its ListingDone message releases
    // it.
    if (listingWorker_)
        listingWorker_->stopFlag = 1;
}

bool CCorvaneCore::RemoteSet(QList<RemoteEntry> &entries, QString &error) const
{
    // A local reader lets this const method avoid the shared common object.
    CCommonFunctions reader;
    QStringList lines;
    entries.clear();
    if (reader.ReadLines(lines, settings.userFolder + u"/restore_set.lst"_s) != 1) {
        error = RestoreSelectionModel::NotAvailableText();
        return false;
    }
    for (const QString &line : std::as_const(lines)) {
        // "\folder\name,size"; a line of another form is shown as it is.
        const qsizetype comma = line.indexOf(u',');
        // A line with no comma, or with more than one, is kept whole with an empty size. For
        // example, "\docs\a.txt,120" becomes "/docs/a.txt" and "120", while "a,b,c" stays as it
        // is.
        if (comma < 0 || line.indexOf(u',', comma + 1) >= 0) {
            entries.append({line, QString()});
            continue;
        }
        QString path = line.left(comma);
        path.replace(u'\\', u'/');
        entries.append({path, line.mid(comma + 1)});
    }
    return true;
}

bool CCorvaneCore::SelectForRestore(const QStringList &remotePaths, QString &error)
{
    // The whole listing is loaded and each path is ticked. The first unknown path stops the method
    // before anything is confirmed.
    RestoreSelectionModel model;
    if (!model.Load(settings.userFolder + u"/restore_set.lst"_s)) {
        error = model.lastError;
        return false;
    }
    for (const QString &path : remotePaths) {
        if (!model.TickPath(path)) {
            error = u"Not in the remote backup set: "_s + path;
            return false;
        }
    }
    if (!model.ConfirmInUserFolder(settings.userFolder)) {
        error = model.lastError;
        return false;
    }
    return true;
}

// An empty string stands for restoring to the original places. An absolute folder is returned as
// it is. A relative one goes under the user folder, so "out" becomes userFolder + "/out". An empty
// folder uses the process's working directory, or "." when getcwd fails.
QString CCorvaneCore::RestoreDestination() const
{
    const AppSettings &s = settings;
    if (s.restoreOriginal != 0)
        return QString();
    if (s.restoreFolder.startsWith(u'/'))
        return s.restoreFolder;
    if (!s.restoreFolder.isEmpty())
        return s.userFolder + u'/' + s.restoreFolder;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? ByteText::Text(QByteArray(cwd)) : u"."_s;
}

bool CCorvaneCore::StartRestore()
{
    if (PassRunning(true))
        return false;
    // RestoreTick decides from the restore list whether a pass is actually started.
    RestoreTick();
    return true;
}

void CCorvaneCore::StopRestore()
{
    ExecuteCommand(u"TerminateRestore"_s);
    Refresh();
}

// ---- Status

RunProgress CCorvaneCore::Progress(const Side &side, std::uint64_t done, std::uint64_t total)
{
    RunProgress p;
    p.bytesDone = done;
    // The total is raised to at least the bytes done so the fraction never passes 1, and files
    // done is capped at files total.
    p.bytesTotal = std::max(total, done);
    p.filesTotal = side.filesTotal;
    p.filesDone = std::min(side.filesDone, side.filesTotal);
    const double seconds = side.passClock.isValid()
                               ? static_cast<double>(side.passClock.elapsed()) / 1000.0
                               : 0.0;
    // The rate counts only bytes sent since the pass began, and only after half a second. For
    // example, a start at 1000, 6000 done and 2.5 s elapsed give 2000 bytes per second.
    if (seconds > 0.5 && done > side.passStartBytes)
        p.bytesPerSecond = static_cast<double>(done - side.passStartBytes) / seconds;
    return p;
}

CoreStatus CCorvaneCore::Status() const
{
    const AppSettings &s = settings;
    CoreStatus st;
    st.totalBackupFiles = static_cast<unsigned>(s.totalBackupFiles);
    st.lastBackupText = s.lastBackupText;
    st.lastRestoreText = s.lastRestoreText;
    st.backupStatus = s.backupStatus;
    st.restoreStatus = s.restoreStatus;
    st.backupProblem = backup_.problem;
    st.restoreProblem = restore_.problem;
    st.backupActive = s.backupRunCount != 0;
    st.restoreActive = s.restoreRunCount != 0;
    st.backupPassRunning = PassRunning(false);
    st.restorePassRunning = PassRunning(true);
    st.listingRunning = listingWorker_ != nullptr;
    // A separate reader keeps this const method off the shared common object.
    CCommonFunctions reader;
    st.backupFilesPending = CountLines(reader, s.backupListFile);
    st.restoreFilesPending = CountLines(reader, s.restoreListFile);
    // Progress is filled only for an active run; otherwise the default RunProgress is returned.
    if (st.backupActive)
        st.backup = Progress(backup_, s.backupBytesDone, s.backupBytesTotal);
    if (st.restoreActive)
        st.restore = Progress(restore_, s.restoreBytesDone, s.restoreBytesTotal);
    return st;
}

QList<RunFailure> CCorvaneCore::LastFailures(bool restore) const
{
    // The list holds failures since the last PassStarting, which clears it.
    return (restore ? restore_ : backup_).failures;
}
