// "Check for Updates" from the version query to the restart, against the
// scripted HTTP server: the version table, the question, the two paths with
// signed, forged and unsigned programs, pkexec and the launcher stood in for
// by scripts that record how they were started.
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/HttpUpdateServer.h"
#include "support/IsolatedUser.h"
#include "support/QtTestApp.h"
#include "support/ReleaseKeys.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "update/HttpDownload.h"
#include "update/IUpdateHost.h"
#include "update/IUpdateUi.h"
#include "update/UpdateCommand.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Registers an environment that provides the QCoreApplication the event loops and signal
// connections below need; gtest takes ownership of the environment.
[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QCoreApplication>("update_command_test"));

std::string S(const QString &text)
{
    return text.toStdString();
}

// Runs the event loop until the condition holds or 20 s have passed.
bool WaitUntil(const std::function<bool()> &done)
{
    // Each round waits up to 50 ms for events, so the loop does not spin. done is checked once
    // more after the deadline, so a condition met at the last moment still counts.
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Fake host with settable fields. Every stop, save and close call is recorded by name, in order,
// in calls, so tests can check the sequence.
struct Host : IUpdateHost {
    QString version = u"1.20"_s;
    QString installDir;
    QString userFolder;
    QString server;
    QString key;
    QStringList calls;
    QString Version() override { return version; }
    void SetVersion(const QString &v) override { version = v; }
    QString InstallDir() override { return installDir; }
    QString UserFolder() override { return userFolder; }
    QString UpdateServerSetting() override { return server; }
    QString PublisherKeySetting() override { return key; }
    int TimeoutSeconds() override { return 10; }
    void StopTimers() override { calls.append(u"StopTimers"_s); }
    void StopBackup() override { calls.append(u"StopBackup"_s); }
    void StopRestore() override { calls.append(u"StopRestore"_s); }
    void SaveSettings() override { calls.append(u"SaveSettings"_s); }
    void CloseMainWindow() override { calls.append(u"Close"_s); }
};

// Messages as "<icon>: text"; the download runs without a window.
struct Ui : IUpdateUi {
    QStringList shown;
    bool answer = true;
    QStringList downloads;
    static QString IconName(Icon icon)
    {
        switch (icon) {
        case Icon::None:
            return u"none"_s;
        case Icon::Information:
            return u"information"_s;
        case Icon::Warning:
            return u"warning"_s;
        case Icon::Error:
            return u"error"_s;
        }
        // An Icon value outside the four cases maps to an empty name.
        return QString();
    }
    bool AskYesNo(const QString &text, Icon icon) override
    {
        // Questions get an "ask " prefix and return the preset answer; shown holds questions and
        // messages alike, in the order they appeared.
        shown.append(u"ask "_s + IconName(icon) + u": "_s + text);
        return answer;
    }
    void ShowMessage(const QString &text, Icon icon) override
    {
        shown.append(IconName(icon) + u": "_s + text);
    }
    // Performs a real HTTP download into target and records "url -> target". It returns IdCancel
    // when the URL does not parse or the target cannot be opened, and otherwise blocks in a nested
    // event loop until Ended, returning IdOk only for Completed.
    int RunDownload(const QString &url, const QString &target) override
    {
        downloads.append(url + u" -> "_s + target);
        QUrl parsed;
        HttpDownload download;
        if (!HttpDownload::ParseUrl(url, parsed) || download.OpenTarget(target) != 0)
            return IdCancel;
        QEventLoop loop;
        HttpDownload::End end = HttpDownload::End::Failed;
        QObject::connect(&download, &HttpDownload::Ended, [&](HttpDownload::End e) {
            end = e;
            loop.quit();
        });
        download.Start(parsed, "Corvane", 10000);
        loop.exec();
        return end == HttpDownload::End::Completed ? IdOk : IdCancel;
    }
    // Credentials are always refused.
    bool AskCredentials(const QString &, QString &, QString &) override { return false; }
};

// Request targets exactly as the fake server's routes match them; a signature is fetched from the
// same target with ".sig" appended.
const QString VersionTarget = u"/download.php?action=version&file=Corvane"_s;
const QString MainTarget = u"/download.php?action=download&file=Corvane.exe"_s;
const QString UpdateTarget = u"/download.php?action=download&file=CorvaneUpdate.exe"_s;

// A stand-in program that writes "<arguments>|<working folder>" to record.
QString StandIn(const TempFolder &folder, const QString &name, const QString &record)
{
    // A shell script that writes its arguments and working folder into record. Mode 0755 makes it
    // executable, so it can stand in for a program found by name.
    const QString path = folder.Write(name, "#!/bin/sh\necho \"$*|$(pwd)\" > '"
                                                + ByteText::Bytes(record) + "'\n");
    ::chmod(LocalFile::Native(path).constData(), 0755);
    return path;
}

mode_t Mode(const QString &path)
{
    struct stat st = {};
    // Permission bits including setuid, setgid and sticky, or 0 when stat fails.
    return ::stat(LocalFile::Native(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UpdateCommandTest : public ::testing::Test
{
protected:
    // One server and two key pairs are shared by every test. forger_ signs with a different key,
    // so its signatures must be rejected.
    static void SetUpTestSuite()
    {
        server_ = new HttpUpdateServer;
        ASSERT_TRUE(server_->Start()) << S(server_->Error());
        keys_ = new ReleaseKeys;
        forger_ = new ReleaseKeys;
        ASSERT_TRUE(keys_->Make());
        ASSERT_TRUE(forger_->Make());
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete keys_;
        delete forger_;
    }
    // Each test gets a fresh isolated user whose install folder holds the old program and the
    // publisher's public key, and the server setting points at the fake server. host_.key stays
    // empty unless a test sets it.
    void SetUp() override
    {
        server_->ClearRequests();
        install_ = user_.Folder().File(u"install"_s);
        user_.Folder().Write(u"install/Corvane"_s, "old program");
        LocalFile::WriteAtomically(install_ + u"/larkvault-publisher.pem"_s,
                                   TestFiles::Read(keys_->PublicKey()));
        host_.installDir = install_;
        host_.userFolder = user_.UserFolder();
        user_.Folder().Write(u"data/Larkvault/config"_s, "");
        host_.server = server_->HostAndPort();
    }

    // The version reply, the program and its signature (null: none served).
    void Serve(const QString &version, const QString &target, const QByteArray &program,
               const QByteArray &signature)
    {
        // Program and signature are written into the server's root each time. A null signature
        // adds no .sig route at all, which is how the "no signature" case serves nothing.
        server_->Root().Write(u"program"_s, program);
        server_->Root().Write(u"program.sig"_s, signature);
        QJsonObject routes{{VersionTarget, QJsonObject{{u"body"_s, version}}},
                           {target, QJsonObject{{u"file"_s, u"program"_s}}}};
        if (!signature.isNull())
            routes.insert(target + u".sig"_s, QJsonObject{{u"file"_s, u"program.sig"_s}});
        server_->SetRoutes(routes);
    }

    void RunCommand()
    {
        // The handler captures a local flag, so it is disconnected after each run; otherwise a
        // later Finished would write to a dead stack variable. An ASSERT failure returns from
        // RunCommand early.
        bool finished = false;
        QObject::connect(&command_, &UpdateCommand::Finished, [&finished] { finished = true; });
        command_.Run();
        ASSERT_TRUE(WaitUntil([&finished] { return finished; }));
        QObject::disconnect(&command_, &UpdateCommand::Finished, nullptr, nullptr);
    }

    bool Has(const QString &path) const { return LocalFile::Exists(path); }

    static HttpUpdateServer *server_;
    static ReleaseKeys *keys_;
    static ReleaseKeys *forger_;
    IsolatedUser user_;
    QString install_;
    Host host_;
    Ui ui_;
    // Members are built in declaration order, so host_ and ui_ exist before command_ takes
    // references to them.
    UpdateCommand command_{host_, ui_};
};
HttpUpdateServer *UpdateCommandTest::server_ = nullptr;
ReleaseKeys *UpdateCommandTest::keys_ = nullptr;
ReleaseKeys *UpdateCommandTest::forger_ = nullptr;

TEST_F(UpdateCommandTest, TheVersionReplyDecides)
{
    const struct {
        QString reply;
        int status;
        const char *shown; // empty: nothing at all
    } cases[] = {
        {u"1.20"_s, 200, "information: You are already using Latest Version 1.20"},
        {u"120"_s, 200, "information: You are already using Latest Version 1.20"},
        {u"1.2.0"_s, 200, "information: You are already using Latest Version 1.20"},
        {u"1.3"_s, 200, "information: You are already using Latest Version 1.20"},
        {u"<html>Not Found</html>"_s, 404,
         "information: You are already using Latest Version 1.20"},
        {QString(70000, u'9'), 200, "information: You are already using Latest Version 1.20"},
        {u"1.21\n"_s, 200,
         "ask warning: New Version 1.21 is available. Press Yes to Download new version."},
        {QString(), 200, ""},
    };
    // Answering No means a newer version only produces the question, with no download.
    ui_.answer = false;
    for (const auto &c : cases) {
        ui_.shown.clear();
        server_->ClearRequests();
        server_->SetRoutes(
            {{VersionTarget, QJsonObject{{u"body"_s, c.reply}, {u"status"_s, c.status}}}});
        RunCommand();
        // Only "1.21\n" leads to the question. 120, 1.2.0, 1.3, a 404 page and 70000 nines all
        // report the current version, and an empty reply shows nothing at all.
        EXPECT_EQ(S(ui_.shown.join(u'\n')), c.shown) << S(c.reply.left(20));
        const QList<HttpUpdateServer::Request> requests = server_->Requests();
        // Every run makes exactly one request, the version query, sent with this user agent.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(S(requests[0].target), S(VersionTarget));
        EXPECT_EQ(S(requests[0].agent), "DezeVOZ/1.0");
    }
    // No was the answer: nothing was stopped or fetched.
    EXPECT_TRUE(host_.calls.isEmpty());
    EXPECT_TRUE(ui_.downloads.isEmpty());
}

TEST_F(UpdateCommandTest, AnEmptyOrUnusableServerSettingIsSaid)
{
    host_.server.clear();
    RunCommand();
    // A host with a path and query is rejected before any request; the check below confirms the
    // server saw none.
    host_.server = u"updates.example.org/evil?x=1"_s;
    RunCommand();
    ASSERT_EQ(ui_.shown.size(), 2);
    EXPECT_TRUE(ui_.shown[0].startsWith(u"information: No update server is set."_s));
    EXPECT_EQ(S(ui_.shown[1]), "warning: The update server setting is not a host name with an "
                               "optional port: updates.example.org/evil?x=1");
    EXPECT_TRUE(server_->Requests().isEmpty());
}

TEST_F(UpdateCommandTest, ASignedProgramIsKeptBesideTheOldAndTheLauncherRestarts)
{
    // A prefix plus 40000 random bytes, served with a valid signature from the matching key.
    const QByteArray program = "new program " + TestFiles::RandomBytes(40000, 1);
    Serve(u"1.21\n"_s, MainTarget, program, keys_->Sign(program));
    const QString record = user_.Folder().File(u"launcher.txt"_s);
    StandIn(user_.Folder(), u"install/StartCorvane"_s, record);

    RunCommand();
    EXPECT_EQ(S(ui_.shown.join(u'\n')),
              "ask warning: New Version 1.21 is available. Press Yes to Download new version.\n"
              "information: Download complete. Please Ok to Close and Restart your Application for "
              "New Settings to take Effect.");
    // The new program goes to CorvaneNew beside the old Corvane, which stays as it was.
    EXPECT_EQ(S(ui_.downloads.join(u'\n')), S(u"http://"_s + server_->HostAndPort() + MainTarget
                                              + u" -> "_s + install_ + u"/CorvaneNew"_s));
    EXPECT_EQ(TestFiles::Read(install_ + u"/CorvaneNew"_s), program);
    EXPECT_EQ(TestFiles::Read(install_ + u"/CorvaneNew.sig"_s), keys_->Sign(program));
    EXPECT_EQ(TestFiles::Read(install_ + u"/Corvane"_s), "old program");
    EXPECT_EQ(S(host_.version), "1.21");
    // The command's own order: StopBackup and StopRestore come twice after StopTimers.
    EXPECT_EQ(host_.calls, QStringList({u"StopTimers"_s, u"StopBackup"_s, u"StopRestore"_s,
                                        u"StopBackup"_s, u"StopRestore"_s}));
    // The program is fetched before its signature.
    EXPECT_EQ(server_->Targets(), QStringList({VersionTarget, MainTarget, MainTarget + u".sig"_s}));

    // The restart timer: the launcher with "restart" in the installation folder.
    ASSERT_TRUE(command_.RestartPending());
    host_.calls.clear();
    command_.OnRestartTimer();
    EXPECT_EQ(host_.calls, QStringList({u"SaveSettings"_s, u"Close"_s}));
    ASSERT_TRUE(WaitUntil([&] { return !TestFiles::Read(record).isEmpty(); }));
    EXPECT_EQ(S(ByteText::Text(TestFiles::Read(record)).trimmed()), S(u"restart|"_s + install_));
}

TEST_F(UpdateCommandTest, NothingUnverifiedIsKept)
{
    const QByteArray program = "new program";
    const struct {
        const char *what;
        QByteArray signature;
        int status;
    } cases[] = {
        {"forged", forger_->Sign(program), 200},
        {"signature of other bytes", keys_->Sign("other"), 200},
        {"no signature", QByteArray(), 200},
        {"a download error", keys_->Sign(program), 500},
    };
    for (const auto &c : cases) {
        ui_.shown.clear();
        Serve(u"1.21"_s, MainTarget, program, c.signature);
        // The download-error case replaces the routes so that the program target answers with
        // status 500.
        if (c.status != 200)
            server_->SetRoutes({{VersionTarget, QJsonObject{{u"body"_s, u"1.21"_s}}},
                                {MainTarget, QJsonObject{{u"status"_s, c.status}}}});
        RunCommand();
        // Index 1 is the message after the question; value returns an empty string when it is
        // missing, so a missing message fails the comparison instead of crashing.
        EXPECT_EQ(S(ui_.shown.value(1)), "error: Download Failed. Please try again later.")
            << c.what;
        EXPECT_FALSE(Has(install_ + u"/CorvaneNew"_s)) << c.what;
        EXPECT_FALSE(Has(install_ + u"/CorvaneNew.sig"_s)) << c.what;
        EXPECT_FALSE(command_.RestartPending()) << c.what;
        // The stored version must stay 1.20 after every failed case.
        EXPECT_EQ(S(host_.version), "1.20");
    }
}

TEST_F(UpdateCommandTest, AnUnwritableInstallationGetsTheUpdateProgramThroughPkexec)
{
    // No installation folder to write to: the update program path. Its key
    // comes from the setting.
    host_.installDir = user_.Folder().File(u"not-there"_s);
    // PublicKey is a file path (SetUp reads the key from it), so here the key comes from the
    // setting rather than the install folder.
    host_.key = keys_->PublicKey();
    const QByteArray program = "#!/bin/sh\necho update\n";
    Serve(u"1.22"_s, UpdateTarget, program, keys_->Sign(program));
    const QString documents = user_.Folder().File(u"home/Documents"_s);
    user_.Folder().Write(u"home/Documents/.keep"_s, "");
    const QString record = user_.Folder().File(u"pkexec.txt"_s);
    StandIn(user_.Folder(), u"bin/pkexec"_s, record);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", LocalFile::Native(user_.Folder().File(u"bin"_s)) + ":" + path);

    RunCommand();
    qputenv("PATH", path);
    const QString target = documents + u"/CorvaneUpdate"_s;
    EXPECT_EQ(TestFiles::Read(target), program);
    EXPECT_EQ(Mode(target), 0755u);
    EXPECT_EQ(host_.calls, QStringList({u"StopTimers"_s, u"StopBackup"_s, u"StopRestore"_s,
                                        u"SaveSettings"_s, u"Close"_s}));
    ASSERT_TRUE(WaitUntil([&] { return !TestFiles::Read(record).isEmpty(); }));
    // pkexec got the saved update as its argument and ran with the user folder as its working
    // folder.
    EXPECT_EQ(S(ByteText::Text(TestFiles::Read(record)).trimmed()),
              S(target + u'|' + user_.UserFolder()));
    // Only the question was shown; a successful hand-over shows no further message.
    EXPECT_EQ(ui_.shown.size(), 1);
}

TEST_F(UpdateCommandTest, WithoutPkexecTheUserIsToldWhereTheUpdateIs)
{
    host_.installDir = user_.Folder().File(u"not-there"_s);
    host_.key = keys_->PublicKey();
    const QByteArray program = "#!/bin/sh\necho update\n";
    const QByteArray forged = forger_->Sign(program);
    const QByteArray signature = keys_->Sign(program);
    const QByteArray path = qgetenv("PATH");
    // PATH names a folder that is never created, so no pkexec can be found.
    qputenv("PATH", LocalFile::Native(user_.Folder().File(u"empty-bin"_s)));

    // Forged first: nothing kept, no icon.
    Serve(u"1.22"_s, UpdateTarget, program, forged);
    RunCommand();
    const QString target = user_.UserFolder() + u"/CorvaneUpdate"_s;
    // On the update-program path, failures are shown with no icon.
    EXPECT_EQ(S(ui_.shown.value(1)), "none: Download Failed. Please try again later.");
    EXPECT_FALSE(Has(target));

    // Signed, no documents folder, no pkexec: kept in the user folder.
    ui_.shown.clear();
    Serve(u"1.22"_s, UpdateTarget, program, signature);
    RunCommand();
    qputenv("PATH", path);
    // With no Documents folder in this test, the update is kept in the user folder.
    EXPECT_EQ(TestFiles::Read(target), program);
    EXPECT_EQ(S(ui_.shown.value(1)),
              S(u"none: Automatic Update Failed. Please run the downloaded update manually from "_s
                + target));
    // The update did not run, so the main window is not closed.
    EXPECT_FALSE(host_.calls.contains(u"Close"_s));
}

TEST_F(UpdateCommandTest, AMissingLauncherIsReported)
{
    const QByteArray program = "new program";
    Serve(u"1.21"_s, MainTarget, program, keys_->Sign(program));
    RunCommand();
    ASSERT_TRUE(command_.RestartPending());
    command_.OnRestartTimer();
    EXPECT_EQ(S(ui_.shown.last()),
              "error: Automatic Restart Failed. Please close application manually and restart it "
              "again.");
    EXPECT_FALSE(host_.calls.contains(u"Close"_s));
}

} // namespace
