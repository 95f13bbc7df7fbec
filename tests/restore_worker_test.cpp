// One restore worker against a real server, with an owner of its own: where
// each folder's files go is asked per folder, and a folder checked once is
// the folder written to, whatever becomes of its path meanwhile.
#include "restore/CCheckRestoreThread.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpPyServer.h"
#include "support/IsolatedUser.h"
#include "support/TempFolder.h"
#include "workers/IWorkerOwner.h"
#include "workers/WorkerSettings.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The owner of one worker: hands out the restore places given, one per
// question (the last one again when they run out).
class PlaceOwner : public IWorkerOwner
{
public:
    QMutex &StatusListLock(bool) override { return lock; }
    void AddFailures(bool, unsigned score) override { failures += score; }
    void PostWorkerMessage(int, int) override { }
    void PostProblem(bool, const QString &text) override
    {
        QMutexLocker hold(&lock);
        problems.append(text);
    }
    void PostFailures(bool, const QList<CCommonFunctions::TransferFailure> &files) override
    {
        QMutexLocker hold(&lock);
        for (const auto &f : files)
            problems.append(f.name + u": "_s + f.cause);
    }
    void RestorePlace(int &original, QString &folder) override
    {
        QMutexLocker hold(&lock);
        const qsizetype at = std::min<qsizetype>(asked++, places.size() - 1);
        original = 0;
        folder = places.at(at);
    }

    std::atomic<unsigned> failures{0};
    QMutex lock;
    QStringList places;
    qsizetype asked = 0;
    QStringList problems;
};

// A worker that lets the test act between the check of a folder and the
// download into it.
class HookedWorker : public CCheckRestoreThread
{
public:
    using CCheckRestoreThread::CCheckRestoreThread;
    std::function<void(const QString &)> onChecked;

protected:
    void FolderChecked(const QString &localFolder) override
    {
        if (onChecked)
            onChecked(localFolder);
    }
};

class RestoreWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        server.Root().Write(u"Backup/Drive_Root/a/x.txt"_s, "x from the server");
        server.Root().Write(u"Backup/Drive_Root/b/y.txt"_s, "y from the server");
        userFolder = user.UserFolder();
        ASSERT_TRUE(std::filesystem::create_directories(
            LocalFile::Native(userFolder + u"/data"_s).toStdString()));
        ASSERT_TRUE(LocalFile::WriteAtomically(userFolder + u"/restore_list.lst"_s,
                                               "\\Backup\\Drive_Root\\a\\x.txt,17,0\n"
                                               "\\Backup\\Drive_Root\\b\\y.txt,17,0\n"));
        settings.userFolder = userFolder;
        settings.host = u"127.0.0.1"_s;
        settings.port = server.Port();
        settings.user = server.User();
        settings.password = server.Password();
        settings.blockPauseMs = 0;
        settings.timeoutSeconds = 10;
        // What the worker was started with; the owner's answers win.
        settings.restoreFolder = places.File(u"at start"_s);
    }

    // Runs one worker over the whole list and waits for its end.
    void Run(CCheckRestoreThread &worker)
    {
        worker.first = 1;
        worker.last = 2;
        worker.index = 0;
        worker.start();
        ASSERT_TRUE(worker.wait(60000));
        EXPECT_EQ(worker.ExitCode(), 0);
    }

    IsolatedUser user;
    FtpPyServer server;
    TempFolder places;
    QString userFolder;
    WorkerSettings settings;
    PlaceOwner owner;
};

} // namespace

TEST_F(RestoreWorker, AsksWhereToRestoreBeforeEachFolder)
{
    owner.places = {places.File(u"first"_s), places.File(u"second"_s)};
    CCheckRestoreThread worker(&owner, settings);
    Run(worker);
    EXPECT_EQ(owner.asked, 2);
    EXPECT_EQ(places.Read(u"first/Backup/Drive_Root/a/x.txt"_s), "x from the server");
    EXPECT_EQ(places.Read(u"second/Backup/Drive_Root/b/y.txt"_s), "y from the server");
    EXPECT_FALSE(LocalFile::Exists(places.File(u"at start"_s)));
    EXPECT_EQ(owner.failures.load(), 0u);
    EXPECT_TRUE(owner.problems.isEmpty()) << owner.problems.join(u'\n').toStdString();
}

TEST_F(RestoreWorker, TheCheckedFolderIsTheOneWrittenTo)
{
    // Between the check and the download the folder's path is made to lead
    // elsewhere: a link in its place, the folder itself moved aside.
    TempFolder outside;
    owner.places = {places.File(u"target"_s)};
    HookedWorker worker(&owner, settings);
    worker.onChecked = [&](const QString &localFolder) {
        QByteArray path = LocalFile::Native(localFolder);
        while (path.endsWith('/'))
            path.chop(1);
        ASSERT_EQ(::rename(path.constData(), QByteArray(path + ".checked").constData()), 0);
        ASSERT_EQ(::symlink(LocalFile::Native(outside.Path()).constData(), path.constData()), 0);
    };
    Run(worker);
    EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(outside.Path()).toStdString()));
    EXPECT_EQ(places.Read(u"target/Backup/Drive_Root/a.checked/x.txt"_s), "x from the server");
    EXPECT_EQ(places.Read(u"target/Backup/Drive_Root/b.checked/y.txt"_s), "y from the server");
    EXPECT_TRUE(owner.problems.isEmpty()) << owner.problems.join(u'\n').toStdString();
}
