// StartCorvane in a throwaway installation folder: the registry store, the
// pending program's check and swap, the timer by command line, and the start
// of a stand-in "Corvane" that records its arguments and working folder.
#include "launcher/CStartCorvaneDlg.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "settings/UserPaths.h"
#include "shell/InstanceLock.h"
#include "support/IsolatedUser.h"
#include "support/QtTestApp.h"
#include "support/ReleaseKeys.h"
#include "support/TestFiles.h"
#include "update/UpdateTexts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Registered during static initialisation, so the QApplication exists before any test builds a
// dialog widget.
[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QApplication>("launcher_start_test"));

std::string S(const QString &text)
{
    return text.toStdString();
}

// Polls done while running the event loop, so the dialog's timer can fire; each wait for events
// returns within 50 ms and the whole wait ends after 20 s, and the last check decides, so a
// success right at the deadline still counts.
bool WaitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Each test gets its own isolated user whose install folder holds a shell script standing as
// Corvane, the publisher's public key and the per-user install; the hooks set by Dialog record
// warnings, starts and waits instead of acting.
class Launcher : public ::testing::Test
{
protected:
    // Two key pairs made once per suite: keys_ is the publisher whose public key is installed,
    // forger_ signs with a key the installation does not know.
    static void SetUpTestSuite()
    {
        keys_ = new ReleaseKeys;
        forger_ = new ReleaseKeys;
        ASSERT_TRUE(keys_->Make());
        ASSERT_TRUE(forger_->Make());
    }
    static void TearDownTestSuite()
    {
        delete keys_;
        delete forger_;
    }
    void SetUp() override
    {
        install_ = user_.Folder().File(u"install"_s);
        record_ = user_.Folder().File(u"started.txt"_s);
        // The script writes "$*|$(pwd)", its arguments after the program name and its working
        // folder, into started.txt, so a real start can be checked after the fact.
        user_.Folder().Write(u"install/Corvane"_s, "#!/bin/sh\necho \"$*|$(pwd)\" > '"
                                                       + LocalFile::Native(record_) + "'\n");
        ::chmod(LocalFile::Native(install_ + u"/Corvane"_s).constData(), 0755);
        // The default place of the publisher key; TheKeyFileSettingNamesAnotherPublisherKey
        // removes it to show the config entry is read instead.
        LocalFile::WriteAtomically(install_ + u"/larkvault-publisher.pem"_s,
                                   TestFiles::Read(keys_->PublicKey()));
        QString error;
        ASSERT_TRUE(PerUserInstall::Run(install_, error)) << S(error);
    }

    // A new program with a signature from signer (none: no signature file).
    QByteArray Stage(ReleaseKeys *signer)
    {
        // The "new" prefix in what it records tells the swapped program from the old one.
        const QByteArray program = "#!/bin/sh\necho \"new $*|$(pwd)\" > '"
                                   + LocalFile::Native(record_) + "'\n";
        user_.Folder().Write(u"install/CorvaneNew"_s, program);
        // Removed first so that a null signer leaves no signature even when an earlier Stage in
        // the same test wrote one, as the forged-program loop does.
        LocalFile::Remove(install_ + u"/CorvaneNew.sig"_s);
        if (signer)
            user_.Folder().Write(u"install/CorvaneNew.sig"_s, signer->Sign(program));
        return program;
    }

    // The dialog with its message box and its exec recorded.
    std::unique_ptr<CStartCorvaneDlg> Dialog(const QString &commandLine)
    {
        // The three hooks replace the message box, the process start and the pause, so a test sees
        // what would happen without a process being run.
        auto dialog = std::make_unique<CStartCorvaneDlg>(commandLine);
        dialog->warn = [this](const QString &text) { warnings_.append(text); };
        dialog->startProgram = [this](const QString &folder, const QString &program,
                                      const QStringList &args) {
            started_.append(folder + u" | "_s + program + u" | "_s + args.join(u' '));
        };
        dialog->wait = [this](int ms) { waits_.append(ms); };
        return dialog;
    }

    // The start every successful test expects: folder, program, then arguments with the program
    // name first; for install /t/install it reads "/t/install | /t/install/Corvane | Corvane
    // Start".
    QString Expected() const
    {
        return install_ + u" | "_s + install_ + u"/Corvane | Corvane Start"_s;
    }

    static ReleaseKeys *keys_;
    static ReleaseKeys *forger_;
    IsolatedUser user_;
    QString install_;
    QString record_;
    QStringList warnings_;
    QStringList started_;
    QList<int> waits_;
};
ReleaseKeys *Launcher::keys_ = nullptr;
ReleaseKeys *Launcher::forger_ = nullptr;

TEST_F(Launcher, NoPendingProgramStartsTheMainProgramAfterTheShortTimer)
{
    const QByteArray before = TestFiles::Read(install_ + u"/Corvane"_s);
    auto dialog = Dialog(QString());
    ASSERT_TRUE(dialog->Initialise());
    EXPECT_EQ(dialog->TimerPeriod(), 100);
    EXPECT_TRUE(dialog->TimerActive());
    EXPECT_TRUE(started_.isEmpty());
    // Nothing starts inside Initialise; the start comes from the timer, hence the event loop wait.
    ASSERT_TRUE(WaitUntil([this] { return !started_.isEmpty(); }));
    EXPECT_EQ(started_, QStringList{Expected()});
    EXPECT_EQ(TestFiles::Read(install_ + u"/Corvane"_s), before);
    EXPECT_TRUE(warnings_.isEmpty());
}

TEST_F(Launcher, OnlyExactlyRestartWaitsTheLongTimer)
{
    // The comparison is exact: a change of case, a trailing blank or an extra word each fall back
    // to the short period.
    const struct {
        const char *commandLine;
        int period;
    } cases[] = {{"restart", 1000}, {"Restart", 100}, {"restart now", 100},
                 {"restart ", 100}, {"", 100},        {"Start", 100}};
    for (const auto &c : cases) {
        auto dialog = Dialog(QString::fromLatin1(c.commandLine));
        ASSERT_TRUE(dialog->Initialise());
        EXPECT_EQ(dialog->TimerPeriod(), c.period) << c.commandLine;
    }
}

// "restart" comes from a program that is closing: the new one is started
// only once the old one has let go of the single-instance lock.
TEST_F(Launcher, RestartWaitsForTheClosingProgramToEnd)
{
    // Holding the lock on the config folder plays the part of an instance still running.
    InstanceLock closing;
    ASSERT_EQ(closing.Acquire(UserPaths::ConfigFolder()), InstanceLock::Acquired);
    auto plain = Dialog(QString());
    ASSERT_TRUE(plain->Initialise());
    // OnTimer is called directly rather than waited for; without "restart" the held lock does not
    // delay the start.
    plain->OnTimer();
    EXPECT_EQ(started_, QStringList{Expected()}); // only "restart" waits

    started_.clear();
    auto dialog = Dialog(u"restart"_s);
    ASSERT_TRUE(dialog->Initialise());
    dialog->OnTimer();
    // With "restart" and the lock held, the tick starts nothing and keeps the timer running to try
    // again.
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(dialog->TimerActive());
    closing.Release();
    ASSERT_TRUE(WaitUntil([this] { return !started_.isEmpty(); }));
    EXPECT_EQ(started_, QStringList{Expected()});
}

TEST_F(Launcher, AVerifiedPendingProgramIsPutInPlaceAndStarted)
{
    // Signed by the installed key, the new program replaces Corvane inside Initialise, before any
    // timer tick, and both staged files are gone.
    const QByteArray program = Stage(keys_);
    auto dialog = Dialog(u"restart"_s);
    ASSERT_TRUE(dialog->Initialise());
    EXPECT_EQ(TestFiles::Read(install_ + u"/Corvane"_s), program);
    EXPECT_FALSE(LocalFile::Exists(install_ + u"/CorvaneNew"_s));
    EXPECT_FALSE(LocalFile::Exists(install_ + u"/CorvaneNew.sig"_s));
    ASSERT_TRUE(WaitUntil([this] { return !started_.isEmpty(); }));
    EXPECT_EQ(started_, QStringList{Expected()});
}

TEST_F(Launcher, AForgedPendingProgramIsLeftAndTheOldOneStarted)
{
    const QByteArray before = TestFiles::Read(install_ + u"/Corvane"_s);
    // A forged signature and no signature at all; the cast gives the list one element type.
    for (ReleaseKeys *signer : {forger_, static_cast<ReleaseKeys *>(nullptr)}) {
        started_.clear();
        const QByteArray program = Stage(signer);
        auto dialog = Dialog(QString());
        ASSERT_TRUE(dialog->Initialise());
        EXPECT_EQ(TestFiles::Read(install_ + u"/Corvane"_s), before);
        EXPECT_EQ(TestFiles::Read(install_ + u"/CorvaneNew"_s), program);
        ASSERT_TRUE(WaitUntil([this] { return !started_.isEmpty(); }));
        EXPECT_EQ(started_, QStringList{Expected()});
    }
}

TEST_F(Launcher, TheKeyFileSettingNamesAnotherPublisherKey)
{
    LocalFile::Remove(install_ + u"/larkvault-publisher.pem"_s);
    // With the default key file gone, only the PUBLISHER_KEY_FILE entry in the user's config can
    // lead to the publisher key, and the swap still happens.
    user_.Folder().Write(u"data/Larkvault/config"_s,
                         "THREADS_NO=5\nPUBLISHER_KEY_FILE=" + LocalFile::Native(keys_->PublicKey())
                             + "\n");
    const QByteArray program = Stage(keys_);
    auto dialog = Dialog(QString());
    ASSERT_TRUE(dialog->Initialise());
    EXPECT_EQ(TestFiles::Read(install_ + u"/Corvane"_s), program);
}

TEST_F(Launcher, AnUnusableInstallationTouchesNothingAndStartsNothing)
{
    const QByteArray program = Stage(keys_);
    // The store is opened once; the cases run in order against the same file, the last one
    // removing it.
    RegistryKey key;
    ASSERT_TRUE(key.OpenFile(user_.StoreFile()));
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"empty INSTALL_DIR", [&] { ASSERT_TRUE(key.WriteText(u"INSTALL_DIR"_s, QString())); }},
        {"relative INSTALL_DIR",
         [&] { ASSERT_TRUE(key.WriteText(u"INSTALL_DIR"_s, u"install"_s)); }},
        {"no store", [&] { LocalFile::Remove(user_.StoreFile()); }},
    };
    for (const auto &c : cases) {
        warnings_.clear();
        c.make();
        auto dialog = Dialog(QString());
        EXPECT_FALSE(dialog->Initialise()) << c.what;
        EXPECT_EQ(warnings_, QStringList{UpdateTexts::InvalidInstallation()}) << c.what;
        EXPECT_FALSE(dialog->TimerActive()) << c.what;
        // The staged program stays as it was, so a failed Initialise swaps nothing.
        EXPECT_EQ(TestFiles::Read(install_ + u"/CorvaneNew"_s), program) << c.what;
    }
    EXPECT_TRUE(started_.isEmpty());
}

TEST_F(Launcher, AProgramThatCannotStartLeavesTheWindowOpen)
{
    // No execute bit: exec fails even for root and returns to us.
    ::chmod(LocalFile::Native(install_ + u"/Corvane"_s).constData(), 0644);
    // Built without Dialog(), so startProgram keeps its default and the real start is tried.
    CStartCorvaneDlg dialog{QString()};
    dialog.warn = [this](const QString &text) { warnings_.append(text); };
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(dialog.Initialise());
    dialog.show();
    dialog.OnTimer();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(LocalFile::Exists(record_));
    // Restored because the attempted start may leave this process in the installation folder.
    QDir::setCurrent(cwd);
}

// The program itself: it swaps, then becomes the stand-in "Corvane Start".
TEST_F(Launcher, TheProgramSwapsAndStartsTheMainProgram)
{
    Stage(keys_);
    QProcess launcher;
    // The built launcher runs as its own process with no hooks, offscreen so it needs no display.
    launcher.setProgram(QString::fromLatin1(LARKVAULT_BINARY_DIR "/src/launcher/StartCorvane"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    launcher.setProcessEnvironment(env);
    launcher.start();
    ASSERT_TRUE(launcher.waitForFinished(20000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);
    // $* leaves out the program name, so arguments "Corvane Start" record as "Start", and pwd
    // shows the launcher ran it from the installation folder.
    EXPECT_EQ(S(ByteText::Text(TestFiles::Read(record_)).trimmed()), S(u"new Start|"_s + install_));
    EXPECT_FALSE(LocalFile::Exists(install_ + u"/CorvaneNew"_s));
    struct stat st = {};
    ASSERT_EQ(::stat(LocalFile::Native(install_ + u"/Corvane"_s).constData(), &st), 0);
    // 07777 keeps only the permission and set-id bits, so the swapped program must still be
    // executable as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
