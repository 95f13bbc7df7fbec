// Whole backup runs through the supervision, its ticks called directly,
// against real FTP servers.
#include "backup/BackupRecord.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/CoreHarness.h"
#include "support/FtpChildProcess.h"
#include "support/FtpPyServer.h"
#include "support/FtpScriptedServer.h"
#include "support/TestFiles.h"
#include "workers/WorkerMessages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <dirent.h>
#include <functional>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where a local file lands on the server without a backup folder or date.
QString RemoteOf(const FtpTestServer &server, const QString &localPath)
{
    return server.Root().Path() + u"/Drive_Root"_s + localPath;
}

// The names in a folder of the server, sorted.
QStringList ServerNames(const FtpTestServer &server, const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(LocalFile::Native(server.Root().File(folder)).constData());
    while (const dirent *e = dir ? ::readdir(dir) : nullptr)
        if (e->d_name[0] != '.')
            names.append(ByteText::Text(QByteArray(e->d_name)));
    if (dir)
        ::closedir(dir);
    names.sort();
    return names;
}

// The entry names of a zip archive, after unzip has tested it whole.
QStringList ArchiveEntries(const QString &archive)
{
    const QByteArray path = LocalFile::Native(archive);
    QByteArray out;
    if (FtpChildProcess::Output({"/usr/bin/unzip", "-tqq", path}, out) != 0)
        return {u"(damaged)"_s};
    FtpChildProcess::Output({"/usr/bin/unzip", "-Z1", path}, out);
    QStringList names = QString::fromLatin1(out).split(u'\n');
    names.removeAll(QString());
    names.sort();
    return names;
}

// Runs the event loop until done() or a minute has passed.
bool WaitFor(const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class BackupRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        harness = std::make_unique<CoreHarness>(server);
        tree = harness->Folder().File(u"tree"_s);
        a = harness->Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(3000, 1));
        b = harness->Folder().Write(u"tree/sub/b.bin"_s, TestFiles::RandomBytes(70000, 2));
        comma = harness->Folder().Write(u"tree/c,d.txt"_s, "a name with a comma\n");
        harness->SetBackupSet({tree});
    }

    FtpPyServer server;
    std::unique_ptr<CoreHarness> harness;
    QString tree, a, b, comma;
};

} // namespace

TEST_F(BackupRun, PlainThenIncrementalThenChangedThenFull)
{
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
    for (const QString &file : {a, b, comma})
        EXPECT_EQ(TestFiles::Read(RemoteOf(server, file)), TestFiles::Read(file))
            << file.toStdString();
    const AppSettings &s = harness->Settings();
    EXPECT_EQ(s.backupStatus, u"Backup Complete"_s);
    EXPECT_EQ(s.totalBackupFiles, 3);
    EXPECT_NE(s.lastBackup, 0);
    EXPECT_TRUE(harness->ui.logs.contains(u"Backup Complete (auto)"_s));
    EXPECT_EQ(TestFiles::Lines(harness->UserFolder() + u"/backup.log"_s).size(), 3);
    EXPECT_EQ(s.backupRunCount, 0);

    // Nothing changed: nothing is planned, no worker starts.
    LocalFile::Remove(RemoteOf(server, a));
    EXPECT_EQ(harness->BackupNow(), -1);
    EXPECT_FALSE(LocalFile::Exists(RemoteOf(server, a)));
    EXPECT_EQ(TestFiles::Lines(harness->UserFolder() + u"/status_list.lst"_s).size(), 3);

    // A changed file goes again, alone.
    harness->Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(3100, 3));
    ASSERT_EQ(harness->BackupNow(), 1);
    EXPECT_EQ(TestFiles::Read(RemoteOf(server, a)), TestFiles::Read(a));
    EXPECT_EQ(TestFiles::Lines(harness->UserFolder() + u"/backup.log"_s), QStringList{a});

    // Not incremental: everything goes.
    harness->Settings().backupOnlyNewChanged = 0;
    ASSERT_EQ(harness->BackupNow(), 1);
    EXPECT_EQ(TestFiles::Lines(harness->UserFolder() + u"/backup.log"_s).size(), 3);
}

// A worker may end before the core has handled its "started": the tick that
// finds every worker ended judges the pass, and what those workers posted
// before it changes nothing after. A late "started" once put a finished run
// back "in Progress" with the busy icon, for good.
TEST_F(BackupRun, MessagesLeftFromAJudgedPassChangeNothing)
{
    ASSERT_EQ(harness->BackupNow(), 1);
    const AppSettings &s = harness->Settings();
    ASSERT_EQ(s.backupStatus, u"Backup Complete"_s);
    // Posted by a worker, not yet handled, when the next tick runs.
    harness->WorkerOwner().PostWorkerMessage(WorkerMessages::BackupThreadStarted, 1);
    harness->WorkerOwner().PostWorkerMessage(WorkerMessages::BackupThreadDone, 0);
    harness->BackupTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.backupStatus, u"Backup Complete"_s);
    EXPECT_EQ(s.backupRunCount, 0);
    // (The tray may be busy with the listing a complete run starts.)
    EXPECT_NE(harness->ui.tip, u"Backup in Progress"_s);

    // A new pass's messages still count.
    harness->Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(3100, 5));
    ASSERT_EQ(harness->BackupNow(), 1);
    EXPECT_EQ(TestFiles::Read(RemoteOf(server, a)), TestFiles::Read(a));
}

TEST_F(BackupRun, EncryptedCopiesDecryptToTheOriginals)
{
    harness->Settings().backupEncrypt = 1;
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();

    WinAESwithHMAC cipher;
    unsigned char key1[32], key2[16];
    for (int i = 0; i < 32; ++i)
        key1[i] = static_cast<unsigned char>(0xA0 + i);
    for (int i = 0; i < 16; ++i)
        key2[i] = static_cast<unsigned char>(0x10 + i);
    ASSERT_TRUE(cipher.SetKeyWithIv(key1, key2));
    CCommonFunctions cf;
    for (const QString &file : {a, b}) {
        const QByteArray stored = TestFiles::Read(RemoteOf(server, file));
        const qint64 n = TestFiles::Read(file).size();
        EXPECT_EQ(stored.size(), 4132 * (n / 4096) + (n % 4096 ? n % 4096 - n % 16 + 36 : 0));
        const QString plain = harness->Folder().File(u"plain"_s);
        ASSERT_EQ(cf.DecryptFile(cipher, RemoteOf(server, file), plain), 1);
        EXPECT_EQ(TestFiles::Read(plain), TestFiles::Read(file));
    }

    // Compressed too: the server's size of the encrypted archive is what
    // makes it count as sent.
    harness->Settings().backupCompress = 1;
    harness->Settings().backupOnlyNewChanged = 0;
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
    const QString zip = harness->Folder().File(u"backup.zip"_s);
    ASSERT_EQ(cf.DecryptFile(cipher, server.Root().File(u"backup.zip"_s), zip), 1);
    EXPECT_EQ(ArchiveEntries(zip).size(), 3);
}

TEST_F(BackupRun, CompressedArchiveIsTestedAndInItsPlace)
{
    AppSettings &s = harness->Settings();
    s.backupCompress = 1;
    s.backupAddTimestamp = 1;
    s.backupFolder = u"Backup"_s;
    const std::int64_t start = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();

    const QString stamp = QString::fromLatin1(
        QDateTime::fromSecsSinceEpoch(start).toString(u"MMddyyyy"_s).toLatin1());
    const QString archive = server.Root().File(u"Backup/backup"_s + stamp + u".zip"_s);
    ASSERT_TRUE(LocalFile::Exists(archive)) << archive.toStdString();
    QByteArray out;
    EXPECT_EQ(FtpChildProcess::Output({"/usr/bin/unzip", "-t", LocalFile::Native(archive)}, out), 0)
        << out.toStdString();
    ASSERT_EQ(FtpChildProcess::Output({"/usr/bin/unzip", "-Z1", LocalFile::Native(archive)}, out),
              0);
    const QString names = QString::fromLatin1(out);
    EXPECT_TRUE(names.contains(b.mid(1))) << names.toStdString();
    // Every planned file is recorded as sent; the local archive is gone.
    EXPECT_EQ(TestFiles::Lines(s.statusListFile).size(), 3);
    EXPECT_FALSE(LocalFile::Exists(s.userFolder + u"/backup"_s + stamp + u".zip"_s));
}

TEST_F(BackupRun, ACompressedRunAfterAnotherKeepsOrReplacesTheArchive)
{
    // Incremental: the second archive holds only the changed file and takes
    // a name of its own. Not incremental: the whole set replaces backup.zip.
    for (const int incremental : {1, 0}) {
        SCOPED_TRACE(incremental ? "incremental" : "not incremental");
        AppSettings &s = harness->Settings();
        s.backupCompress = 1;
        s.backupFolder = u"Backup"_s;
        s.backupOnlyNewChanged = incremental;
        ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
        const QString first = server.Root().File(u"Backup/backup.zip"_s);
        QStringList all = {a.mid(1), b.mid(1), comma.mid(1)};
        all.sort();
        EXPECT_EQ(ArchiveEntries(first), all);
        const QByteArray firstBytes = TestFiles::Read(first);

        harness->Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(2900, 11 + incremental));
        ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
        if (incremental) {
            EXPECT_EQ(ServerNames(server, u"Backup"_s),
                      (QStringList{u"backup-2.zip"_s, u"backup.zip"_s}));
            EXPECT_EQ(TestFiles::Read(first), firstBytes);
            EXPECT_EQ(ArchiveEntries(server.Root().File(u"Backup/backup-2.zip"_s)),
                      QStringList{a.mid(1)});
        } else {
            EXPECT_EQ(ServerNames(server, u"Backup"_s), QStringList{u"backup.zip"_s});
            EXPECT_NE(TestFiles::Read(first), firstBytes);
            EXPECT_EQ(ArchiveEntries(first), all);
        }
        LocalFile::Remove(server.Root().File(u"Backup/backup.zip"_s));
        LocalFile::Remove(server.Root().File(u"Backup/backup-2.zip"_s));
    }
}

TEST_F(BackupRun, APendingCompressedPassInANewProcessTakesTheNextFreeName)
{
    AppSettings &s = harness->Settings();
    s.backupCompress = 1;
    s.backupFolder = u"Backup"_s;
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();
    const QString first = server.Root().File(u"Backup/backup.zip"_s);
    const QByteArray firstBytes = TestFiles::Read(first);
    ASSERT_FALSE(firstBytes.isEmpty());

    // What a pass left pending: a file still in the plan, not in the status.
    const QString late = harness->Folder().Write(u"tree/late.txt"_s, "left for the next pass");
    ASSERT_TRUE(LocalFile::WriteAtomically(
        s.backupListFile, ByteText::Bytes(BackupRecord::Format(late, 22, 1700000000, 0)) + '\n'));
    harness->Core().SaveSettings();

    // Another process: a core that knows nothing of the first pass.
    CCorvaneCore later;
    later.LoadSettings();
    StoredSettings changed = later.Settings();
    changed.startDateTime = 1;
    changed.blockPauseMs = 0;
    QString error;
    ASSERT_TRUE(later.ApplySettings(changed, error)) << error.toStdString();
    ASSERT_EQ(later.Server().port, server.Port());
    bool complete = false, judged = false;
    QObject::connect(&later, &CCorvaneCore::BackupPassEnded, [&](bool c) {
        complete = c;
        judged = true;
    });
    ASSERT_TRUE(later.StartBackupNow());
    ASSERT_TRUE(WaitFor([&] { return judged; }));
    EXPECT_TRUE(complete) << later.Status().backupProblem.toStdString();

    EXPECT_EQ(ServerNames(server, u"Backup"_s), (QStringList{u"backup-2.zip"_s, u"backup.zip"_s}));
    EXPECT_EQ(TestFiles::Read(first), firstBytes);
    EXPECT_EQ(ArchiveEntries(server.Root().File(u"Backup/backup-2.zip"_s)),
              QStringList{late.mid(1)});
}

TEST_F(BackupRun, ADueDailyScheduleStartsARun)
{
    AppSettings &s = harness->Settings();
    harness->clock.now = static_cast<std::int64_t>(std::time(nullptr));
    s.backupFrequency = u"Daily"_s;
    s.startDateTime = harness->clock.now - 3600;
    s.lastBackup = 0;
    ASSERT_EQ(harness->NextBackupTick(), 1);
    EXPECT_EQ(s.lastBackup, harness->clock.now);
    // Done for today: the next tick only refreshes the listing.
    EXPECT_EQ(harness->NextBackupTick(), -1);
}

TEST_F(BackupRun, ExitStopsRunningWorkersAndSavesTheSettings)
{
    AppSettings &s = harness->Settings();
    s.blockPauseMs = 100; // about 10 s per worker: still running at the exit
    s.backupNowRequested = 1;
    harness->BackupTick();
    ASSERT_FALSE((harness->WorkerCount(false) == 0));
    QCoreApplication::processEvents();

    harness->ui.answer = false;
    EXPECT_FALSE(harness->Core().Exit());
    EXPECT_FALSE((harness->WorkerCount(false) == 0));

    harness->ui.answer = true;
    EXPECT_TRUE(harness->Core().Exit());
    EXPECT_TRUE((harness->WorkerCount(false) == 0));
    EXPECT_EQ(harness->ui.questions.size(), 2);
    EXPECT_TRUE(harness->ui.questions[0].startsWith(u"One or more Backup(s)"_s));
    EXPECT_TRUE(TestFiles::Read(s.settingsFile).contains("BLOCK_PAUSE_MS=100\n"));
}

TEST_F(BackupRun, ANameWithALineFeedPlantsNoLineAndSendsNothingOutsideTheSet)
{
    // "evil<LF>" + the path of a file outside the set, as a folder tree: its
    // record, written as it is, would be a plan line for that outside file.
    const QString outside = harness->Folder().Write(u"secret/target.txt"_s, "keep me home");
    harness->Folder().Write(u"tree/evil\n"_s + outside, "planted");
    ASSERT_EQ(harness->BackupNow(), 1) << harness->Core().Status().backupProblem.toStdString();

    const AppSettings &s = harness->Settings();
    EXPECT_EQ(s.backupStatus, u"Backup Complete"_s);
    EXPECT_EQ(s.totalBackupFiles, 3);
    for (const QString &file : {a, b, comma})
        EXPECT_EQ(TestFiles::Read(RemoteOf(server, file)), TestFiles::Read(file));
    EXPECT_FALSE(LocalFile::Exists(RemoteOf(server, outside)));
    EXPECT_FALSE(LocalFile::Exists(server.Root().File(u"Drive_Root"_s + tree + u"/evil\n"_s)));
    for (const QString &list : QStringList{s.statusListFile, s.userFolder + u"/backup.log"_s})
        for (const QString &line : TestFiles::Lines(list))
            EXPECT_TRUE(line.startsWith(tree + u'/')) << line.toStdString();
    const QList<RunFailure> skipped = harness->Core().SkippedNames();
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].name, tree + u"/evil?"_s); // printable
    EXPECT_FALSE(skipped[0].cause.isEmpty());
}

TEST(BackupRunFaults, ACutTransferIsPartialThenResumedAtTheNextTick)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.SetScript(R"({"rules": [{"command": "STOR", "cut_after": 9000, "times": 1}]})");
    CoreHarness harness(server);
    harness.Settings().threadsNo = 1;
    const QString file = harness.Folder().Write(u"tree/big.bin"_s,
                                                TestFiles::RandomBytes(60000, 7));
    harness.SetBackupSet({file});

    ASSERT_EQ(harness.BackupNow(), 0);
    EXPECT_TRUE(harness.Settings().backupStatus == u"Idle"_s
                || harness.Settings().backupStatus.startsWith(u"Backup Partially Complete"_s))
        << harness.Settings().backupStatus.toStdString();
    EXPECT_NE(harness.Settings().backupRunCount, 0);

    // Scripts are read per connection: the next pass meets a server that behaves.
    server.SetScript(R"({"rules": []})");
    server.ClearTranscript();
    ASSERT_EQ(harness.NextBackupTick(), 1);
    const QStringList transcript = server.Transcript();
    EXPECT_TRUE(std::any_of(transcript.cbegin(), transcript.cend(), [](const QString &line) {
        return line.startsWith(u"REST "_s) && line != u"REST 0"_s;
    })) << transcript.join(u" | "_s).toStdString();
    EXPECT_EQ(TestFiles::Read(server.Root().Path() + u"/Drive_Root"_s + file),
              TestFiles::Read(file));
}

TEST(BackupRunFaults, AFailedFileIsTriedAgainAtOnceUntilTheTotalReachesTen)
{
    // One refused file is a failure score of 1 per pass: the next pass starts
    // at once, the total carrying on, and the tenth failure makes the run
    // partial.
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.SetScript(R"({"rules": [{"command": "STOR", "reply": "553 Not allowed."}]})");
    CoreHarness harness(server);
    const QString file = harness.Folder().Write(u"tree/refused.txt"_s, "no way in");
    harness.SetBackupSet({file});
    ASSERT_EQ(harness.BackupNow(), 0);
    EXPECT_EQ(server.Transcript().filter(u"STOR "_s).size(), 10);
    EXPECT_NE(harness.Settings().backupRunCount, 0);

    server.SetScript(R"({"rules": []})");
    ASSERT_EQ(harness.NextBackupTick(), 1);
    EXPECT_EQ(TestFiles::Read(server.Root().Path() + u"/Drive_Root"_s + file), "no way in");
}

TEST(BackupRunFaults, AStopBeforeTheArchivesFirstByteRecordsNothing)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    AppSettings &s = harness.Settings();
    s.backupCompress = 1;
    const QString file = harness.Folder().Write(u"tree/a.bin"_s, TestFiles::RandomBytes(20000, 4));
    harness.SetBackupSet({harness.Folder().File(u"tree"_s)});
    // Logged in, the worker's first word about the archive is never answered.
    server.SetScript(R"({"rules": [{"command": "CWD", "silent": true}]})");
    s.backupNowRequested = 1;
    harness.BackupTick();
    ASSERT_TRUE(WaitFor([&] { return !server.Transcript().filter(u"CWD"_s).isEmpty(); }));
    harness.Core().StopBackup();

    EXPECT_TRUE(TestFiles::Lines(s.statusListFile).isEmpty());
    EXPECT_EQ(TestFiles::Lines(s.backupListFile).size(), 1);
    EXPECT_TRUE(server.Transcript().filter(u"STOR"_s).isEmpty());
    EXPECT_FALSE(LocalFile::Exists(server.Root().File(u"backup.zip"_s)));

    // The next pass sends it. (The stopped worker's last messages may start
    // that pass by themselves.)
    server.SetScript(R"({"rules": []})");
    bool judged = false, complete = false;
    QObject::connect(&harness.Core(), &CCorvaneCore::BackupPassEnded, [&](bool c) {
        judged = true;
        complete = c;
    });
    QCoreApplication::processEvents();
    if (harness.WorkerCount(false) == 0 && !judged)
        harness.BackupTick();
    ASSERT_TRUE(WaitFor([&] { return judged; }));
    EXPECT_TRUE(complete) << s.backupStatus.toStdString();
    EXPECT_EQ(ArchiveEntries(server.Root().File(u"backup.zip"_s)), QStringList{file.mid(1)});
    EXPECT_EQ(TestFiles::Lines(s.statusListFile).size(), 1);
}

TEST(BackupRunFaults, ACutArchiveSendResumesUnderItsOwnName)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.Root().Write(u"backup.zip"_s, "an earlier run's archive");
    CoreHarness harness(server);
    AppSettings &s = harness.Settings();
    s.backupCompress = 1;
    const QString file = harness.Folder().Write(u"tree/a.bin"_s, TestFiles::RandomBytes(60000, 6));
    harness.SetBackupSet({file});
    // Every session cuts its upload after 9000 bytes: a failed archive adds
    // only 1 to the total, so the passes follow one another, each going on
    // where the last stopped, until the archive is whole.
    server.SetScript(R"({"rules": [{"command": "STOR", "cut_after": 9000, "times": 1}]})");
    ASSERT_EQ(harness.BackupNow(), 1) << s.backupStatus.toStdString();
    EXPECT_TRUE(server.Transcript().contains(u"REST 9000"_s))
        << server.Transcript().join(u" | "_s).toStdString();
    EXPECT_EQ(ServerNames(server, QString()), (QStringList{u"backup-2.zip"_s, u"backup.zip"_s}));
    EXPECT_EQ(ArchiveEntries(server.Root().File(u"backup-2.zip"_s)), QStringList{file.mid(1)});
    EXPECT_EQ(server.Root().Read(u"backup.zip"_s), "an earlier run's archive");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
