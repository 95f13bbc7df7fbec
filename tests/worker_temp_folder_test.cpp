/*
 * Tests how a worker derives, claims, empties and releases its temporary folder under the user
 * folder's data directory. Each kind and index gets its own folder, such as data/backup-0/.
 * PrepareTempFolder empties leftovers from an earlier run, refuses a missing data directory or a
 * symbolic link, and refuses a folder another worker still holds until that worker calls
 * RemoveTempFolder. A last test drives a real backup and a restore against an FTP test server to
 * show that workers of the same index but different kinds run side by side without touching each
 * other's folder.
 */
#include "backup/CCheckBackupThread.h"
#include "restore/CCheckRestoreThread.h"
#include "settings/LocalFile.h"
#include "support/CoreHarness.h"
#include "support/FtpPyServer.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "workers/CWorkerThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A worker that only holds its temporary folder.
class FolderHolder : public CWorkerThread
{
public:
    // A worker whose Work returns at once. The tests never start it and use only its
    // temporary-folder methods.
    FolderHolder() : CWorkerThread(nullptr) { }

protected:
    int Work() override { return 0; }
};

// Runs the event loop until done() or a minute has passed.
bool WaitFor(const std::function<bool()> &done)
{
    // Handles pending events in 20 ms slices until done() holds. Returns false after 60 s so a
    // stuck wait fails instead of hanging.
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(WorkerTempFolder, LeftoversOfAnInterruptedRunAreRemoved)
{
    TempFolder dir;
    const QString folder =
        CWorkerThread::TempFolderOf(dir.Path(), CWorkerThread::TempKind::Backup, 0);
    EXPECT_EQ(folder, dir.File(u"data/backup-0/"_s));
    dir.Write(u"data/backup-0/stale.enc"_s, "old copy");
    FolderHolder worker;
    // Claiming the folder removes the stale file left from an interrupted run. RemoveTempFolder
    // then deletes the folder itself.
    ASSERT_TRUE(worker.PrepareTempFolder(folder));
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"data/backup-0/stale.enc"_s)));
    worker.RemoveTempFolder(folder);
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"data/backup-0"_s)));
}

TEST(WorkerTempFolder, MissingDataFolderOrSymlinkIsRefused)
{
    TempFolder dir;
    FolderHolder worker;
    // Refused while the data directory does not exist yet.
    EXPECT_FALSE(worker.PrepareTempFolder(dir.File(u"data/1/"_s)));

    dir.Write(u"elsewhere/keep.txt"_s, "keep");
    ::mkdir(dir.File(u"data"_s).toLatin1().constData(), 0700);
    ASSERT_EQ(::symlink(dir.File(u"elsewhere"_s).toLatin1().constData(),
                        dir.File(u"data/2"_s).toLatin1().constData()),
              0);
    // data/2 is a link to another folder. Claiming it is refused, and that folder's file is
    // untouched.
    EXPECT_FALSE(worker.PrepareTempFolder(dir.File(u"data/2/"_s)));
    EXPECT_EQ(dir.Read(u"elsewhere/keep.txt"_s), "keep");
}

TEST(WorkerTempFolder, AFolderInUseIsNeverEmptiedByAnother)
{
    TempFolder dir;
    ::mkdir(dir.File(u"data"_s).toLatin1().constData(), 0700);
    using Kind = CWorkerThread::TempKind;
    const QString backup0 = CWorkerThread::TempFolderOf(dir.Path(), Kind::Backup, 0);
    const QString restore0 = CWorkerThread::TempFolderOf(dir.Path(), Kind::Restore, 0);
    EXPECT_NE(backup0, restore0);

    FolderHolder backup, restore, second;
    ASSERT_TRUE(backup.PrepareTempFolder(backup0));
    dir.Write(u"data/backup-0/a.txt"_s, "encrypted copy on its way");
    ASSERT_TRUE(restore.PrepareTempFolder(restore0));
    restore.RemoveTempFolder(restore0);
    // The same folder twice (a worker that outlived its pass, another process).
    EXPECT_FALSE(second.PrepareTempFolder(backup0));
    second.RemoveTempFolder(backup0);
    EXPECT_EQ(dir.Read(u"data/backup-0/a.txt"_s), "encrypted copy on its way");

    // Let go, it is anybody's again, and emptied for its next holder.
    backup.RemoveTempFolder(backup0);
    // Once backup has released it, a new claim succeeds and empties it.
    ASSERT_TRUE(second.PrepareTempFolder(backup0));
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"data/backup-0/a.txt"_s)));
}

TEST(WorkerTempFolder, BackupAndRestoreWorkersOfOneIndexRunAtOnce)
{
    FtpPyServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    AppSettings &s = harness.Settings();
    s.threadsNo = 1;
    s.backupEncrypt = 1;
    // 400 blocks of 4096 bytes at 50 ms each is about 20 s of sending.
    s.blockPauseMs = 50; // about 20 s: still running when the restore ends
    const int size = 400 * 4096;
    const QString big = harness.Folder().Write(u"tree/big.bin"_s, TestFiles::RandomBytes(size, 5));
    harness.SetBackupSet({big});
    s.backupNowRequested = 1;
    harness.BackupTick();
    ASSERT_EQ(harness.WorkerCount(false), 1);
    // Backup worker 0 is sending and holds its temporary folder (the
    // encrypted records go straight to the server, so a file of its own
    // stands for what a worker keeps there).
    const QString kept = s.userFolder + u"/data/backup-0/kept.bin"_s;
    const QString onServer = server.Root().Path() + u"/Drive_Root"_s + big;
    // Waits until the server has received some bytes, proving the backup worker is sending.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(onServer).size() > 0; }));
    ASSERT_TRUE(LocalFile::WriteAtomically(kept, "kept while the backup runs"));

    // Restore worker 0 starts and ends beside it.
    ASSERT_TRUE(LocalFile::WriteAtomically(s.restoreListFile, "\\Drive_Root\\missing.txt,1,0\n"));
    s.restoreFileCount = 1;
    s.restoreFolder = harness.Folder().File(u"restored"_s);
    harness.ExecuteCommand(u"StartRestore"_s);
    ASSERT_EQ(harness.WorkerCount(true), 1);
    ASSERT_TRUE(WaitFor([&] { return harness.WorkerCount(true) == 0; }));

    // A partial file on the server shows the backup was still running when the restore ended. The
    // file kept in backup-0 must have survived the restore worker.
    ASSERT_LT(QFileInfo(onServer).size(), size) << "the backup ended before the check";
    EXPECT_TRUE(LocalFile::Exists(kept));
    harness.ExecuteCommand(u"TerminateBackup"_s);
}

int main(int argc, char **argv)
{
    // The application object exists before any test runs, so WaitFor's processEvents calls have
    // one to work on.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
