/*
 * Drives the core supervision in tests without a real front end. RecordingUi keeps every question,
 * message and log title the core raises, and answers each question with a fixed value. CoreHarness
 * builds an installed per-user state, writes two protected keys, creates the core and points its
 * settings at a test FTP server. Runs move only when a test calls the tick methods: BackupNow and
 * RestoreNow run one tick, and if the pass was not judged during that tick, they spin a local
 * event loop until the core signals the pass end or the time-out passes. RefreshListing and
 * SelectForRestore prepare the restore set file that the restore tick works from.
 */
#include "support/CoreHarness.h"

#include "backup/CCheckBackupThread.h"
#include "restore/CCheckRestoreThread.h"
#include "restore/CCheckStatsThread.h"
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "support/FtpTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

bool RecordingUi::AskYesNo(const QString &text)
{
    questions.append(text);
    return answer;
}

void RecordingUi::ShowLog(const QString &title, bool autoClose)
{
    logs.append(autoClose ? title + u" (auto)"_s : title);
}

CoreHarness::CoreHarness(FtpTestServer &server)
{
    QString error;
    // A failure to install the state or to open the key ends the whole test process, so later
    // steps never run against a half-made user.
    if (!PerUserInstall::Run(u"/usr/bin"_s, error))
        std::abort();
    RegistryKey key;
    if (!key.Open(u"Software\\Larkvault"_s))
        std::abort();
    // Two fixed keys of 32 and 16 bytes, each filled from a counter, so that every harness writes
    // the same keys.
    QByteArray key1(32, '\0'), key2(16, '\0');
    for (int i = 0; i < 32; ++i)
        key1[i] = static_cast<char>(0xA0 + i);
    for (int i = 0; i < 16; ++i)
        key2[i] = static_cast<char>(0x10 + i);
    key.WriteProtected(u"KEY1"_s, key1);
    key.WriteProtected(u"KEY2"_s, key2);

    // The core receives pointers to the harness's ui and clock members, which is why the
    // destructor resets core_ before anything else goes.
    core_ = std::make_unique<CCorvaneCore>(&ui, &clock);
    // Settings are loaded first so that the assignments below override whatever the store held.
    core_->LoadSettings();
    AppSettings &s = core_->settings;
    s.host = u"127.0.0.1"_s;
    s.port = server.Port();
    s.uid = server.User();
    s.code = server.Password();
    s.startDateTime = 1;
    s.blockPauseMs = 0;
    s.threadsNo = 2;
    s.backupAddTimestamp = 0;
    s.backupOnlyNewChanged = 1;
}

CoreHarness::~CoreHarness()
{
    core_.reset();
}

void CoreHarness::SetBackupSet(const QStringList &paths)
{
    QByteArray content;
    // Each path is converted to bytes and ended by LF, so an empty list writes an empty file.
    for (const QString &path : paths)
        content += ByteText::Bytes(path) + '\n';
    LocalFile::WriteAtomically(core_->settings.backupSetFile, content);
}

// outcome stays -2 when the timer quits the loop first; the pass-end signal sets it to 1 for
// complete or 0 for partial. The connection is dropped after the loop, so a later pass end cannot
// write into this frame's outcome or loop.
int CoreHarness::WaitForPass(bool restore, int timeoutMs)
{
    QEventLoop loop;
    int outcome = -2;
    auto ended = [&](bool complete) {
        outcome = complete ? 1 : 0;
        loop.quit();
    };
    const auto c1 =
        restore ? QObject::connect(core_.get(), &CCorvaneCore::RestorePassEnded, &loop, ended)
                : QObject::connect(core_.get(), &CCorvaneCore::BackupPassEnded, &loop, ended);
    // The timer uses loop as its context, so it is dropped when loop goes out of scope and a late
    // time-out cannot reach a dead loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c1);
    return outcome;
}

int CoreHarness::BackupNow(int timeoutMs)
{
    core_->settings.backupNowRequested = 1;
    return NextBackupTick(timeoutMs);
}

// The pass may end inside BackupTick itself, in which case the lambda sets judged during the call
// and the result is returned at once. Otherwise, no started run or no workers means nothing will
// signal, which gives -1; in any other case the method waits for the workers' pass end.
int CoreHarness::NextBackupTick(int timeoutMs)
{
    int outcome = -2;
    bool judged = false;
    QMetaObject::Connection c = QObject::connect(core_.get(), &CCorvaneCore::BackupPassEnded,
                                                 [&](bool complete) {
                                                     outcome = complete ? 1 : 0;
                                                     judged = true;
                                                 });
    core_->BackupTick();
    QObject::disconnect(c);
    if (judged)
        return outcome;
    if (core_->settings.backupRunCount == 0 || core_->backupWorkers_.empty())
        return -1;
    return WaitForPass(false, timeoutMs);
}

bool CoreHarness::RefreshListing(int timeoutMs)
{
    // A listing the core started itself (after a complete backup) ends first.
    QElapsedTimer waited;
    waited.start();
    // Polls in 50 ms event slices until the core's own listing worker is gone, so the listing
    // started below does not overlap it. This wait and the one below each use timeoutMs, so the
    // total can reach twice that value.
    while (core_->listingWorker_ && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    LocalFile::Remove(core_->settings.userFolder + u"/restore_set.lst"_s);
    QEventLoop loop;
    // ListingEnded is connected before StartStats is executed, so the loop is already listening
    // when the listing starts.
    QObject::connect(core_.get(), &CCorvaneCore::ListingEnded, &loop, &QEventLoop::quit);
    bool timedOut = false;
    QTimer::singleShot(timeoutMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    core_->ExecuteCommand(u"StartStats"_s);
    loop.exec();
    // Returns false only when the timer fired; whether the listing itself succeeded is not
    // examined.
    return !timedOut;
}

// Every path must be ticked; the first one that fails returns false without confirming anything.
bool CoreHarness::SelectForRestore(const QStringList &remotePaths)
{
    RestoreSelectionModel model;
    if (!model.Load(core_->settings.userFolder + u"/restore_set.lst"_s))
        return false;
    for (const QString &path : remotePaths)
        if (!model.TickPath(path))
            return false;
    return model.ConfirmInUserFolder(core_->settings.userFolder);
}

// Follows the same pattern as NextBackupTick, but with the restore signal, run count and workers.
int CoreHarness::RestoreNow(int timeoutMs)
{
    int outcome = -2;
    bool judged = false;
    QMetaObject::Connection c = QObject::connect(core_.get(), &CCorvaneCore::RestorePassEnded,
                                                 [&](bool complete) {
                                                     outcome = complete ? 1 : 0;
                                                     judged = true;
                                                 });
    core_->RestoreTick();
    QObject::disconnect(c);
    if (judged)
        return outcome;
    if (core_->settings.restoreRunCount == 0 || core_->restoreWorkers_.empty())
        return -1;
    return WaitForPass(true, timeoutMs);
}

int CoreHarness::WorkerCount(bool restore) const
{
    return static_cast<int>(restore ? core_->restoreWorkers_.size()
                                    : core_->backupWorkers_.size());
}

// One pair per worker, listed in the iteration order of the worker container.
QList<QPair<std::int64_t, std::int64_t>> CoreHarness::Slices(bool restore) const
{
    QList<QPair<std::int64_t, std::int64_t>> slices;
    if (restore) {
        for (const auto &[index, worker] : core_->restoreWorkers_)
            slices.append({worker->first, worker->last});
    } else {
        for (const auto &[index, worker] : core_->backupWorkers_)
            slices.append({worker->first, worker->last});
    }
    return slices;
}
