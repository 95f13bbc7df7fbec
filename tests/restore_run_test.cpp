// Whole restores through the supervision, after real backups, against real
// FTP servers: round trips, resumed downloads, the listing and hostile input.
#include "restore/CCheckRestoreThread.h"
#include "restore/CCheckStatsThread.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/CoreHarness.h"
#include "support/FtpChildProcess.h"
#include "support/FtpPyServer.h"
#include "support/FtpScriptedServer.h"
#include "support/TestFiles.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Uses the error_code overload, so a missing path or a failed removal is ignored instead of
// throwing.
void RemoveTree(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove_all(LocalFile::Native(path).toStdString(), ec);
}

// Each test starts its own FtpPyServer and a CoreHarness bound to it. It writes three files below
// "tree", records their hashes, and makes "tree" the backup set.
class RestoreRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        harness = std::make_unique<CoreHarness>(server);
        tree = harness->Folder().File(u"tree"_s);
        // The third name holds a comma, spaces and a hyphen, the characters that separate fields
        // in listing lines and node texts. Write returns the full path, so files holds absolute
        // paths.
        files = {harness->Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(5000, 1)),
                 harness->Folder().Write(u"tree/sub/b.bin"_s, TestFiles::RandomBytes(90000, 2)),
                 harness->Folder().Write(u"tree/sub/deeper/c, d - e.txt"_s, "odd name\n")};
        for (const QString &f : files)
            hashes.append(TestFiles::Hash(f));
        harness->SetBackupSet({tree});
    }

    // Backs up, refreshes the listing and selects everything.
    void BackUpAndSelectAll(qsizetype listed = -1)
    {
        ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
        ASSERT_TRUE(harness->RefreshListing());
        ASSERT_EQ(TestFiles::Lines(harness->UserFolder() + u"/restore_set.lst"_s).size(),
                  listed < 0 ? files.size() : listed);
        ASSERT_TRUE(harness->SelectForRestore({u"\\"_s}));
    }

    // A file restored below a folder is expected at base + "/Drive_Root" + its original absolute
    // path.
    void ExpectRestoredBelow(const QString &base)
    {
        for (qsizetype i = 0; i < files.size(); ++i)
            EXPECT_EQ(TestFiles::Hash(base + u"/Drive_Root"_s + files[i]), hashes[i])
                << files[i].toStdString();
    }

    // server is declared before harness, so harness, which is built on it, is destroyed first.
    FtpPyServer server;
    std::unique_ptr<CoreHarness> harness;
    QString tree;
    QStringList files;
    QList<QByteArray> hashes;
};

} // namespace

TEST_F(RestoreRun, BelowAFolderThenToTheOriginalPlace)
{
    BackUpAndSelectAll();
    AppSettings &s = harness->Settings();
    const QString target = harness->Folder().File(u"restored"_s);
    s.restoreFolder = target;
    // With restoreOriginal at 0, files are placed below restoreFolder.
    s.restoreOriginal = 0;
    ASSERT_EQ(harness->RestoreNow(), 1) << harness->Core().Status().restoreProblem.toStdString();
    ExpectRestoredBelow(target);
    EXPECT_EQ(s.restoreStatus, u"Restore Complete"_s);
    EXPECT_NE(s.lastRestore, 0);
    // The restore log holds one line per restored file.
    EXPECT_EQ(TestFiles::Lines(s.userFolder + u"/restore.log"_s).size(), files.size());
    EXPECT_TRUE(harness->ui.logs.contains(u"Restore Complete (auto)"_s));

    // Removes the originals, so the second restore must recreate them in place.
    RemoveTree(tree);
    ASSERT_TRUE(harness->SelectForRestore({u"\\"_s}));
    // With restoreOriginal at 1, the files are checked by hashing their original paths.
    s.restoreOriginal = 1;
    ASSERT_EQ(harness->RestoreNow(), 1) << harness->Core().Status().restoreProblem.toStdString();
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(TestFiles::Hash(files[i]), hashes[i]) << files[i].toStdString();
}

TEST_F(RestoreRun, EncryptedRoundTrip)
{
    harness->Settings().backupEncrypt = 1;
    BackUpAndSelectAll();
    const QString target = harness->Folder().File(u"restored"_s);
    harness->Settings().restoreFolder = target;
    ASSERT_EQ(harness->RestoreNow(), 1) << harness->Core().Status().restoreProblem.toStdString();
    ExpectRestoredBelow(target);
}

TEST_F(RestoreRun, CompressedBackupRestoresItsArchive)
{
    harness->Settings().backupCompress = 1;
    // A compressed backup lists only its archive, so one listing line is expected.
    BackUpAndSelectAll(1);
    const QString target = harness->Folder().File(u"restored"_s);
    harness->Settings().restoreFolder = target;
    ASSERT_EQ(harness->RestoreNow(), 1) << harness->Core().Status().restoreProblem.toStdString();
    const QString archive = target + u"/backup.zip"_s;
    ASSERT_TRUE(LocalFile::Exists(archive));
    const QString unpacked = harness->Folder().File(u"unpacked"_s);
    // The archive holds each file under its absolute path without the leading slash, so it unpacks
    // to unpacked + files[i].
    ASSERT_EQ(FtpChildProcess::Run({"/usr/bin/unzip", "-q", LocalFile::Native(archive), "-d",
                                    LocalFile::Native(unpacked)}),
              0);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(TestFiles::Hash(unpacked + files[i]), hashes[i]) << files[i].toStdString();
}

TEST_F(RestoreRun, ALinkPlantedInTheTargetIsNotFollowed)
{
    BackUpAndSelectAll();
    const QString target = harness->Folder().File(u"restored"_s);
    const QString outside = harness->Folder().File(u"outside"_s);
    ::mkdir(LocalFile::Native(target).constData(), 0700);
    ::mkdir(LocalFile::Native(outside).constData(), 0700);
    // lchown to another owner needs root, so the test skips without it. Both folders are already
    // created at this point.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user can only be planted by root";
    // Drive_Root inside the target becomes a link to "outside", owned by a different user.
    const QByteArray link = LocalFile::Native(target + u"/Drive_Root"_s);
    ASSERT_EQ(::symlink(LocalFile::Native(outside).constData(), link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
    harness->Settings().restoreFolder = target;
    harness->Settings().threadsNo = 1;
    // The restore must not succeed, must leave "outside" empty, and must report a restore problem.
    EXPECT_NE(harness->RestoreNow(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(outside).toStdString()));
    EXPECT_FALSE(harness->Core().Status().restoreProblem.isEmpty());
}

TEST_F(RestoreRun, HostileRestoreLinesWriteNothingOutsideTheTarget)
{
    BackUpAndSelectAll();
    const QString target = harness->Folder().File(u"restored"_s);
    harness->Settings().restoreFolder = target;
    // Lines as a hostile listing could have produced them.
    const QByteArray list = "\\..\\..\\escape.txt,5,0\n"
                            "\\Drive_Root\\..\\x\\a.txt,5,0\n"
                            "\\Drive_Root\\a\x01z\\b.txt,5,0\n";
    // The list is written directly, bypassing the selection. The status list is removed, so the
    // run sees a first pass over exactly these lines.
    ASSERT_TRUE(LocalFile::WriteAtomically(harness->Settings().restoreListFile, list));
    LocalFile::Remove(harness->Settings().rstatusListFile);
    harness->Settings().threadsNo = 1;
    // Beyond not succeeding, nothing may appear outside the target, and the target folder itself
    // must not be created.
    EXPECT_NE(harness->RestoreNow(), 1);
    EXPECT_FALSE(LocalFile::Exists(harness->Folder().File(u"escape.txt"_s)));
    EXPECT_FALSE(LocalFile::Exists(target));
}

TEST(RestoreDownloadFaults, ACutDownloadResumesFromTheLocalSize)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    harness.Settings().threadsNo = 1;
    const QString file = harness.Folder().Write(u"tree/big.bin"_s,
                                                TestFiles::RandomBytes(80000, 9));
    const QByteArray hash = TestFiles::Hash(file);
    harness.SetBackupSet({file});
    ASSERT_EQ(harness.BackupNow(), 1);
    ASSERT_TRUE(harness.RefreshListing());
    ASSERT_TRUE(harness.SelectForRestore({u"\\"_s}));
    const QString target = harness.Folder().File(u"restored"_s);
    harness.Settings().restoreFolder = target;

    // The server cuts each download after 20000 bytes, so the first restore must report 0 with
    // part of the file on disk.
    server.SetScript(R"({"rules": [{"command": "RETR", "cut_after": 20000}]})");
    ASSERT_EQ(harness.RestoreNow(), 0);
    server.SetScript(R"({"rules": []})");
    // Clears the transcript, so only the second run's commands are searched.
    server.ClearTranscript();
    ASSERT_EQ(harness.RestoreNow(), 1);
    // The resumed download must start at the local size, which is 20000 bytes, and the final file
    // must hash like the original.
    EXPECT_TRUE(server.Transcript().contains(u"REST 20000"_s))
        << server.Transcript().join(u" | "_s).toStdString();
    EXPECT_EQ(TestFiles::Hash(target + u"/Drive_Root"_s + file), hash);
}

// The login test before a pass leaves its session to the pass's first
// worker: a one-worker pass logs in once, not twice (a PAM login on some
// servers costs as much as a large file's transfer).
TEST(RunLogins, AOneWorkerPassLogsInOnce)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    harness.Settings().threadsNo = 1;
    const QString file = harness.Folder().Write(u"tree/one.bin"_s, TestFiles::RandomBytes(5000, 3));
    harness.SetBackupSet({file});
    // Counts USER lines before the first line that starts with command. Returns -1 if the command
    // never appears.
    const auto loginsBefore = [&](const QString &command) {
        const QStringList transcript = server.Transcript();
        qsizetype logins = 0;
        for (const QString &line : transcript) {
            if (line.startsWith(command))
                return logins;
            logins += line.startsWith(u"USER "_s) ? 1 : 0;
        }
        return qsizetype{-1};
    };

    ASSERT_EQ(harness.BackupNow(), 1);
    // The backup must log in once before its first upload, and the restore once before its first
    // download.
    EXPECT_EQ(loginsBefore(u"STOR "_s), 1) << server.Transcript().join(u" | "_s).toStdString();
    ASSERT_TRUE(harness.RefreshListing());
    ASSERT_TRUE(harness.SelectForRestore({u"\\"_s}));
    harness.Settings().restoreFolder = harness.Folder().File(u"restored"_s);
    server.ClearTranscript();
    ASSERT_EQ(harness.RestoreNow(), 1);
    EXPECT_EQ(loginsBefore(u"RETR "_s), 1) << server.Transcript().join(u" | "_s).toStdString();
}

TEST(Listing, AgeRule)
{
    TempFolder dir;
    const QString file = dir.Write(u"restore_set.lst"_s, "\\a,1\n");
    const std::int64_t modified = 1'800'000'000;
    // utimes sets both the access and the modification time to the same fixed moment.
    struct timeval times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimes(LocalFile::Native(file).constData(), times), 0);
    // A refresh is due only when the clock is more than 7200 seconds past the file's time: +7200
    // is not due, +7201 is. A clock before the file's time is not due, and a missing file is
    // always due.
    EXPECT_FALSE(CCheckStatsThread::RefreshDue(file, modified + 7200));
    EXPECT_TRUE(CCheckStatsThread::RefreshDue(file, modified + 7201));
    EXPECT_FALSE(CCheckStatsThread::RefreshDue(file, modified - 100));
    EXPECT_TRUE(CCheckStatsThread::RefreshDue(dir.File(u"missing"_s), modified));
}

TEST(Listing, BreadthFirstAndAnEmptyWalkKeepsTheOldListing)
{
    FtpPyServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.Root().Write(u"Backup/x.txt"_s, "12345");
    server.Root().Write(u"Backup/Drive_Root/deep/z.txt"_s, "1");
    server.Root().Write(u"Backup/Drive_Root/y.txt"_s, "12");
    // Writing this file creates the Empty/Drive_Root folders; removing it later leaves them with
    // no file.
    server.Root().Write(u"Empty/Drive_Root/.keep-no"_s, "");
    CoreHarness harness(server);
    harness.Settings().backupFolder = u"Backup"_s;
    ASSERT_TRUE(harness.RefreshListing());
    const QString listing = harness.UserFolder() + u"/restore_set.lst"_s;
    // Breadth first: the top-level x.txt comes before Drive_Root's y.txt, which comes before
    // deep/z.txt. Each line is path,size.
    EXPECT_EQ(TestFiles::Lines(listing),
              (QStringList{u"\\Backup\\x.txt,5"_s, u"\\Backup\\Drive_Root\\y.txt,2"_s,
                           u"\\Backup\\Drive_Root\\deep\\z.txt,1"_s}));

    // A backup folder with no file leaves the listing as it was.
    LocalFile::Remove(server.Root().File(u"Empty/Drive_Root/.keep-no"_s));
    harness.Settings().backupFolder = u"Empty"_s;
    const QByteArray before = "\\Backup\\x.txt,5\n";
    ASSERT_TRUE(LocalFile::WriteAtomically(listing, before));
    // RefreshListing removes the file to make the walk due; put it back after
    // the walk started is not possible, so make it old instead.
    struct timeval old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimes(LocalFile::Native(listing).constData(), old);
    QEventLoop loop;
    // The event loop runs until the core reports that the listing ended, so the file is read only
    // after the walk.
    QObject::connect(&harness.Core(), &CCorvaneCore::ListingEnded, &loop, &QEventLoop::quit);
    harness.ExecuteCommand(u"StartStats"_s);
    loop.exec();
    QByteArray after;
    LocalFile::ReadAll(listing, after);
    EXPECT_EQ(after, before);
}

namespace {

// An owner for a listing worker run on its own.
class QuietOwner : public IWorkerOwner
{
public:
    QMutex &StatusListLock(bool) override { return lock; }
    void AddFailures(bool, unsigned) override { }
    void PostWorkerMessage(int, int) override { }
    void PostProblem(bool, const QString &) override { }
    void PostFailures(bool, const QList<CCommonFunctions::TransferFailure> &) override { }
    void RestorePlace(int &, QString &) override { }
    QMutex lock;
};

} // namespace

TEST(Listing, AFolderOrLineThatFailsIsSkippedAloneALostSessionKeepsTheOldListing)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.Root().Write(u"B/a.txt"_s, "1");
    server.Root().Write(u"B/P/p.txt"_s, "22");
    server.Root().Write(u"B/Q/q.txt"_s, "333");
    // The first listing (of /B) comes from the script, in this order.
    const QByteArray root =
        R"({"command": "MLSD", "times": 1, "listing": ["type=file;size=1; a.txt",)"
        R"( LONG "type=dir; P", "type=dir; Q"]})";
    // A single 300 KB entry line: it is expected to be skipped on its own, counting one skipped
    // entry, while all three real files are still listed.
    const QByteArray longLine = "\"type=file;size=9; " + QByteArray(300 * 1024, 'n') + "\",";
    const QStringList all{u"\\B\\a.txt,1"_s, u"\\B\\P\\p.txt,2"_s, u"\\B\\Q\\q.txt,3"_s};
    const QStringList withoutP{u"\\B\\a.txt,1"_s, u"\\B\\Q\\q.txt,3"_s};
    using O = CCheckStatsThread::Outcome;
    struct Case {
        const char *name;
        QByteArray rootRule;
        const char *rule; // after the root's listing
        O outcome;
        QStringList lines; // empty: the old listing stays
        int skippedFolders, skippedEntries;
    };
    // A refused listing or a refused CWD into P skips that folder alone. A 421, a closed
    // connection or silence past the one-second timeout counts as a lost session, and the old
    // listing must stay.
    const Case cases[] = {
        {"300 KB name", QByteArray(root).replace("LONG", longLine), "", O::Replaced, all, 0, 1},
        {"listing refused", QByteArray(root).replace("LONG", ""),
         R"({"command": "MLSD", "times": 1, "reply": "425 No data connection."})", O::Replaced,
         withoutP, 1, 0},
        {"folder refused", QByteArray(root).replace("LONG", ""),
         R"({"command": "CWD", "arg": "/B/P", "reply": "550 No."})", O::Replaced, withoutP, 1, 0},
        {"421",
         QByteArray(root).replace("LONG", ""),
         R"({"command": "MLSD", "times": 1, "reply": "421 Closing.", "close": true})",
         O::SessionLost,
         {},
         0,
         0},
        {"connection gone",
         QByteArray(root).replace("LONG", ""),
         R"({"command": "CWD", "arg": "/B/P", "close": true})",
         O::SessionLost,
         {},
         0,
         0},
        {"time-out",
         QByteArray(root).replace("LONG", ""),
         R"({"command": "MLSD", "times": 1, "silent": true})",
         O::SessionLost,
         {},
         0,
         0},
    };
    TempFolder user;
    const QString listing = user.Write(u"restore_set.lst"_s, "\\B\\old.txt,1\n");
    WorkerSettings settings;
    settings.userFolder = user.Path();
    settings.backupFolder = u"B"_s;
    settings.host = u"127.0.0.1"_s;
    settings.port = server.Port();
    settings.user = server.User();
    settings.password = server.Password();
    settings.timeoutSeconds = 1;
    for (const Case &c : cases) {
        // The comma is added only when the case has a second rule.
        server.SetScript("{\"rules\": [" + c.rootRule + (*c.rule ? "," : "") + c.rule + "]}");
        QuietOwner owner;
        // On the heap, as the core keeps its workers.
        const auto made = std::make_unique<CCheckStatsThread>(&owner, settings,
                                                              [] { return std::int64_t(0); });
        CCheckStatsThread &worker = *made;
        worker.force = true;
        worker.start();
        // Waiting at most 60000 ms keeps a hung worker from blocking the test run.
        ASSERT_TRUE(worker.wait(60000)) << c.name;
        EXPECT_EQ(worker.outcome.load(), c.outcome) << c.name;
        EXPECT_EQ(worker.skippedFolders, c.skippedFolders) << c.name;
        EXPECT_EQ(worker.skippedEntries, c.skippedEntries) << c.name;
        EXPECT_EQ(TestFiles::Lines(listing),
                  c.lines.isEmpty() ? QStringList{u"\\B\\old.txt,1"_s} : c.lines)
            << c.name;
        // Restores the old listing, since a Replaced case overwrote it.
        LocalFile::WriteAtomically(listing, "\\B\\old.txt,1\n");
    }
}

// A walk stopped as the program ends (after a backup, say) prints nothing:
// a stop is not an error.
TEST(Listing, AStoppedWalkPrintsNoError)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TempFolder user;
    WorkerSettings settings;
    settings.userFolder = user.Path();
    settings.host = u"127.0.0.1"_s;
    settings.port = server.Port();
    settings.user = server.User();
    settings.password = server.Password();
    QuietOwner owner;
    const auto worker = std::make_unique<CCheckStatsThread>(&owner, settings,
                                                            [] { return std::int64_t(0); });
    worker->force = true;
    // Setting stopFlag before start makes the walk stop at once. stdout is captured so the test
    // can check that no "ERROR!" was printed.
    worker->stopFlag = 1;
    ::testing::internal::CaptureStdout();
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(worker->outcome.load(), CCheckStatsThread::Stopped);
    EXPECT_EQ(printed.find("ERROR!"), std::string::npos) << printed;
}

TEST(RestoreSupervision, SlicesAndAListingEndDuringABackup)
{
    FtpPyServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    AppSettings &s = harness.Settings();
    s.threadsNo = 3;
    // None of the ten files exists on the server, so nothing is downloaded. Only the split of the
    // lines is checked.
    s.restoreFileCount = 10;
    s.restoreFolder = harness.Folder().File(u"r"_s);
    QByteArray list;
    for (int i = 0; i < 10; ++i)
        list += "\\Drive_Root\\missing" + QByteArray::number(i) + ".txt,1,0\n";
    LocalFile::WriteAtomically(s.restoreListFile, list);
    harness.ExecuteCommand(u"StartRestore"_s);
    const QList<QPair<std::int64_t, std::int64_t>> slices = harness.Slices(true);
    // Ten lines over three workers give 1–3, 4–6 and 7–10, with the last slice taking the
    // remainder.
    EXPECT_EQ(slices, (QList<QPair<std::int64_t, std::int64_t>>{{1, 3}, {4, 6}, {7, 10}}));
    harness.ExecuteCommand(u"TerminateRestore"_s);

    // While a backup runs, this worker message must leave the restore status alone. With no backup
    // running, the same message sets it to Idle.
    s.backupRunCount = 1;
    s.restoreStatus = u"Downloading New Restore Set"_s;
    harness.OnWorkerMessage(1, 1130);
    EXPECT_EQ(s.restoreStatus, u"Downloading New Restore Set"_s);
    s.backupRunCount = 0;
    harness.OnWorkerMessage(1, 1130);
    EXPECT_EQ(s.restoreStatus, u"Idle"_s);
}

int main(int argc, char **argv)
{
    // Created before the tests run, because they use Qt event loops, signal connections and
    // threads.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
