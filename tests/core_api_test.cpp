// The operations front ends call on the core: settings changed on copies
// through the settings table, and the listing refresh with its result.
#include "settings/LocalFile.h"
#include "settings/SettingsTable.h"
#include "shell/CCorvaneCore.h"
#include "shell/CrossThreadCalls.h"
#include "support/CoreHarness.h"
#include "support/FtpPyServer.h"
#include "support/IsolatedUser.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The raw bytes of the config file in the core's user folder, used to compare the file before and
// after a change.
QByteArray Config(const CCorvaneCore &core)
{
    return TestFiles::Read(core.UserFolder() + u"/config"_s);
}

} // namespace

TEST(CoreApiSettings, ChangesAreCheckedAppliedAndSavedOrNothingChanges)
{
    // The isolated user's folder is created before the core loads. With no config file the
    // defaults apply, such as the 60-second time-out checked next.
    IsolatedUser user;
    ASSERT_TRUE(CCommonFunctions().CreateFolderPath(user.UserFolder()));
    CCorvaneCore core;
    core.LoadSettings();
    EXPECT_EQ(core.Settings().timeoutSeconds, 60);

    struct Case {
        const char *what;
        void (*change)(StoredSettings &);
    };
    // The cases mark the accepted ranges: 1 to 100 workers and 5 to 600 seconds, since 0, 101, 4
    // and 601 are refused here while 100 and 5 pass below. Frequency names are matched with their
    // case.
    const Case refused[] = {
        {"no workers", [](StoredSettings &s) { s.threadsNo = 0; }},
        {"too many workers", [](StoredSettings &s) { s.threadsNo = 101; }},
        {"time-out too short", [](StoredSettings &s) { s.timeoutSeconds = 4; }},
        {"time-out too long", [](StoredSettings &s) { s.timeoutSeconds = 601; }},
        {"a flag that is not 0 or 1", [](StoredSettings &s) { s.backupEncrypt = 2; }},
        {"a frequency in the wrong case",
         [](StoredSettings &s) { s.backupFrequency = u"daily"_s; }},
        {"a line break", [](StoredSettings &s) { s.backupFolder = u"a\nHOST=evil"_s; }},
        {"an equals sign the file cannot read back",
         [](StoredSettings &s) { s.restoreFolder = u"/tmp/a=b"_s; }},
        {"a negative pause", [](StoredSettings &s) { s.blockPauseMs = -1; }},
    };
    const QByteArray before = Config(core);
    for (const Case &c : refused) {
        // Each bad change comes with a good one, which shows the apply is all or nothing: neither
        // the settings in memory nor the file's bytes may change.
        StoredSettings copy = core.Settings();
        copy.backupFolder = u"Changed"_s; // a good change beside the bad one
        c.change(copy);
        QString error;
        EXPECT_FALSE(core.ApplySettings(copy, error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(core.Settings().backupFolder, QString()) << c.what;
        EXPECT_EQ(Config(core), before) << c.what;
    }

    StoredSettings copy = core.Settings();
    copy.timeoutSeconds = 5;
    copy.backupFrequency = u"Weekend"_s;
    copy.threadsNo = 100;
    copy.host = u"not.applied.example"_s; // the server goes through StoreServer
    QString error;
    // An accepted apply is written out at once, as a second core loading the same folder shows.
    ASSERT_TRUE(core.ApplySettings(copy, error)) << error.toStdString();
    CCorvaneCore again;
    again.LoadSettings();
    EXPECT_EQ(again.Settings().timeoutSeconds, 5);
    EXPECT_EQ(again.Settings().backupFrequency, u"Weekend"_s);
    EXPECT_EQ(again.Settings().threadsNo, 100);
    EXPECT_NE(again.Settings().host, u"not.applied.example"_s);
    // BLOCK_PAUSE_MS, left at its loaded value of 100, is written directly before TIMEOUT_SECONDS,
    // so the file's keys come in a fixed order.
    EXPECT_TRUE(Config(again).contains("\nBLOCK_PAUSE_MS=100\nTIMEOUT_SECONDS=5\n"));
}

TEST(CoreApiSettings, TheTimeOutOfAnOlderOrHandEditedFile)
{
    IsolatedUser user;
    ASSERT_TRUE(CCommonFunctions().CreateFolderPath(user.UserFolder()));
    const struct {
        const char *file;
        int timeout;
    } cases[] = {
        {"THREADS_NO=2\n", 60},           // written before the setting
        {"TIMEOUT_SECONDS=0\n", 5},       // never an instant failure
        {"TIMEOUT_SECONDS=99999\n", 600}, // nor a wait of days
        {"TIMEOUT_SECONDS=30\n", 30},
    };
    // Each case loads once, replaces the config file and loads again. A time-out out of range is
    // brought into 5 to 600 rather than refused, and a missing one gets 60.
    for (const auto &c : cases) {
        CCorvaneCore core;
        core.LoadSettings();
        ASSERT_TRUE(LocalFile::WriteAtomically(core.UserFolder() + u"/config"_s, c.file));
        core.LoadSettings();
        EXPECT_EQ(core.Settings().timeoutSeconds, c.timeout) << c.file;
    }
    // Every row of the table has a default its own check accepts.
    for (const SettingRow &row : SettingsTable::Rows()) {
        StoredSettings s;
        QString error;
        // Rows stored elsewhere than the config file are skipped; each other row's default text
        // must pass its own Set on fresh settings.
        if (row.store != SettingRow::ConfigFile)
            continue;
        EXPECT_TRUE(SettingsTable::Set(s, row, QString::fromLatin1(row.defaultText), error))
            << row.name << ": " << error.toStdString();
    }
}

class CoreApiListing : public ::testing::Test
{
protected:
    // Each listing test starts a server of its own, so files written to its root do not reach
    // other tests.
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        harness = std::make_unique<CoreHarness>(server);
        harness->Settings().backupFolder = u"Backup"_s;
        listing = harness->UserFolder() + u"/restore_set.lst"_s;
    }

    // Runs the event loop until ListingEnded arrives or 30 s pass. On a time-out the result stays
    // NotDue, which no test expects.
    CCorvaneCore::ListingResult Refresh()
    {
        QEventLoop loop;
        auto result = CCorvaneCore::ListingResult::NotDue;
        // The slot is connected before the request, so a walk that ends quickly is still seen.
        QObject::connect(&harness->Core(), &CCorvaneCore::ListingEnded, &loop,
                         [&](CCorvaneCore::ListingResult r) {
                             result = r;
                             loop.quit();
                         });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        EXPECT_TRUE(harness->Core().RefreshListingNow());
        // A second request while the walk runs changes nothing.
        EXPECT_FALSE(harness->Core().RefreshListingNow());
        loop.exec();
        return result;
    }

    FtpPyServer server;
    std::unique_ptr<CoreHarness> harness;
    QString listing;
};

TEST_F(CoreApiListing, ReplacedOnlyByAWholeWalkThatFoundFiles)
{
    // A young listing is walked again all the same: the request is "now".
    server.Root().Write(u"Backup/Drive_Root/a.txt"_s, "12345");
    // Each listing line is a backslash path, a comma and the size. The old entry must be gone
    // after the walk.
    ASSERT_TRUE(LocalFile::WriteAtomically(listing, "\\Backup\\old.txt,1\n"));
    EXPECT_EQ(Refresh(), CCorvaneCore::ListingResult::Replaced);
    EXPECT_EQ(TestFiles::Read(listing), "\\Backup\\Drive_Root\\a.txt,5\n");
    QList<RemoteEntry> entries;
    QString error;
    // RemoteSet gives the same entry with forward slashes and its size as text.
    ASSERT_TRUE(harness->Core().RemoteSet(entries, error));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, u"/Backup/Drive_Root/a.txt"_s);
    EXPECT_EQ(entries[0].size, u"5"_s);

    // Nothing on the server, or no session: the listing stays as it was.
    harness->Settings().backupFolder = u"Nothing"_s;
    EXPECT_EQ(Refresh(), CCorvaneCore::ListingResult::NothingFound);
    EXPECT_EQ(TestFiles::Read(listing), "\\Backup\\Drive_Root\\a.txt,5\n");
    harness->Settings().backupFolder = u"Backup"_s;
    // A wrong password loses the session; the problem shows in the status, without the password
    // text.
    harness->Settings().code = u"wrong password"_s;
    EXPECT_EQ(Refresh(), CCorvaneCore::ListingResult::SessionLost);
    EXPECT_EQ(TestFiles::Read(listing), "\\Backup\\Drive_Root\\a.txt,5\n");
    EXPECT_FALSE(harness->Core().Status().restoreProblem.isEmpty());
    EXPECT_FALSE(harness->Core().Status().restoreProblem.contains(u"wrong password"_s));
}

TEST_F(CoreApiListing, NoRestoreListIsTheQuietIdleState)
{
    // One restore step with no restore list on disk must report no problem, nothing active and
    // nothing pending.
    harness->RestoreTick();
    const CoreStatus status = harness->Core().Status();
    EXPECT_TRUE(status.restoreProblem.isEmpty()) << status.restoreProblem.toStdString();
    EXPECT_FALSE(status.restoreActive);
    EXPECT_EQ(status.restoreFilesPending, 0);
}

// Threads report to the core through this queue: every call runs on the
// owner's thread, each poster's in its order, and none after the close.
TEST(CrossThreadCallsQueue, CallsRunOnTheOwnerInOrderAndNoneAfterTheClose)
{
    // Four threads post 2000 calls each. run and seen are touched only inside the calls, which all
    // run on the owner's thread, so they need no lock.
    const auto calls = CrossThreadCalls::Make();
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    std::vector<std::vector<int>> seen(Threads);
    int run = 0;
    bool offThread = false;
    QThread *owner = QThread::currentThread();
    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                calls->Post([&, t, i] {
                    offThread |= QThread::currentThread() != owner;
                    seen[t].push_back(i);
                    ++run;
                });
        });
    QEventLoop loop;
    QTimer poll;
    // A 5 ms poll ends the loop once every call has run, and a 20 s timer caps the wait.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (run == Threads * PerThread)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    for (std::thread &poster : posters)
        poster.join();
    ASSERT_EQ(run, Threads * PerThread);
    EXPECT_FALSE(offThread);
    // Each poster's numbers must come back as 0, 1, 2 and onward, with none lost or reordered.
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "poster " << t;

    // A call that closes the queue: the calls after it in the same batch,
    // and every later post, are dropped, and what they hold is let go.
    const auto held = std::make_shared<int>(0);
    bool closed = false;
    bool lateRan = false;
    // The first call closes the queue from inside its batch; the second holds a copy of held.
    calls->Post([&] {
        calls->Close();
        closed = true;
    });
    calls->Post([&lateRan, held] { lateRan = true; });
    for (int i = 0; i < 1000 && !closed; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_TRUE(closed);
    // A post from another thread after the close is dropped as well.
    std::thread([&calls, held] { calls->Post([held] {}); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(lateRan);
    // A use count of 1 means the queue has let go of every copy of held that the dropped calls
    // carried.
    EXPECT_EQ(held.use_count(), 1);
}

int main(int argc, char **argv)
{
    // The application object exists before any test runs, because the tests use event loops,
    // timers and posted calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
