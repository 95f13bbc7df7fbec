// Whole backup runs through the supervision, its ticks called directly,
// against real FTP servers.
#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/CoreHarness.h"
#include "support/FtpPyServer.h"
#include "support/FtpScriptedServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where a local file lands on the server without a backup folder or date.
QString RemoteOf(const FtpTestServer &server, const QString &localPath)
{
    return server.Root().Path() + u"/Drive_Root"_s + localPath;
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
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-t"_s, archive});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
    QProcess list;
    list.start(u"unzip"_s, {u"-Z1"_s, archive});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QString names = QString::fromLatin1(list.readAllStandardOutput());
    EXPECT_TRUE(names.contains(b.mid(1))) << names.toStdString();
    // Every planned file is recorded as sent; the local archive is gone.
    EXPECT_EQ(TestFiles::Lines(s.statusListFile).size(), 3);
    EXPECT_FALSE(LocalFile::Exists(s.userFolder + u"/backup"_s + stamp + u".zip"_s));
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
    harness->Core().BackupTick();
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
