// The download dialog and "Check for Updates" with their windows, offscreen,
// against the scripted HTTP server: a signed update downloaded and kept, a
// forged one refused, a cancel, failures with their texts, a redirect, the
// replace question, credentials, and the rate and time left of a slow body.
#include "desktop/CCorvaneDlg.h"
#include "desktop/CHttpDownloadDlg.h"
#include "desktop/DesktopUpdateUi.h"
#include "desktop/UpdateCredentialsDlg.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "support/HttpUpdateServer.h"
#include "support/IsolatedUser.h"
#include "support/QtTestApp.h"
#include "support/ReleaseKeys.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "update/HttpDownload.h"
#include "update/IUpdateHost.h"
#include "update/UpdateCommand.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QApplication>("desktop_update_test"));

// Converts a QString for gtest, so EXPECT_EQ comparisons and the text streamed after << print as
// readable strings when they fail.
std::string S(const QString &text)
{
    return text.toStdString();
}

// The real download dialog; the message boxes and the credentials prompt
// answered here.
struct AnsweringUi : DesktopUpdateUi {
    AnsweringUi() : DesktopUpdateUi(nullptr)
    {
        // The real credentials prompt, filled in and confirmed unless the
        // test declines it.
        runDialog = [this](QDialog &dialog) {
            // qobject_cast gives null for any dialog that is not the credentials prompt, so every
            // other dialog, like a declined prompt, is rejected without being shown.
            auto *prompt = qobject_cast<UpdateCredentialsDlg *>(&dialog);
            if (!prompt || !giveCredentials)
                return int(QDialog::Rejected);
            // These match the "ann:s3cret" that the private route demands in the credentials test.
            prompt->userEdit->setText(u"ann"_s);
            prompt->passwordEdit->setText(u"s3cret"_s);
            return int(QDialog::Accepted);
        };
    }
    // Every message, every question (prefixed "ask: ") and every credentials request, in the order
    // they came, so a test can compare the whole sequence at once.
    QStringList shown;
    // The reply to every yes/no question; false refuses both the replace question and the offer of
    // a new version.
    bool answer = true;
    bool giveCredentials = true;
    bool AskYesNo(const QString &text, Icon) override
    {
        shown.append(u"ask: "_s + text);
        return answer;
    }
    void ShowMessage(const QString &text, Icon) override { shown.append(text); }
    // Records that a prompt was requested, then leaves the real prompt to the base class, so the
    // answer depends on giveCredentials through runDialog above.
    bool AskCredentials(const QString &server, QString &user, QString &password) override
    {
        shown.append(u"credentials"_s);
        return DesktopUpdateUi::AskCredentials(server, user, password);
    }
};

// An IUpdateHost whose settings come straight from public fields; the stop, save and close
// requests are only appended to calls.
struct Host : IUpdateHost {
    // Below the 1.21 the version routes answer, so the check always finds a newer version.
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

// Path and query on which the program's route is keyed; its signature is served at the same path
// with ".sig" appended.
const QString MainTarget = u"/download.php?action=download&file=Corvane.exe"_s;

class DownloadDialog : public ::testing::Test
{
protected:
    // The server and both key pairs are made once and shared by every test, and each test then
    // writes its own root files and routes over those of earlier tests.
    static void SetUpTestSuite()
    {
        server_ = new HttpUpdateServer;
        ASSERT_TRUE(server_->Start()) << S(server_->Error());
        keys_ = new ReleaseKeys;
        // A second, independent key pair whose signatures must not verify against keys_'s public
        // key.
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
    // dir_ is a fresh TempFolder for each test, so target_ does not exist until a test writes it.
    void SetUp() override { target_ = dir_.File(u"CorvaneNew"_s); }

    QString Url(const QString &path) const { return u"http://"_s + server_->HostAndPort() + path; }

    static HttpUpdateServer *server_;
    static ReleaseKeys *keys_;
    static ReleaseKeys *forger_;
    TempFolder dir_;
    QString target_;
    AnsweringUi ui_;
};
HttpUpdateServer *DownloadDialog::server_ = nullptr;
ReleaseKeys *DownloadDialog::keys_ = nullptr;
ReleaseKeys *DownloadDialog::forger_ = nullptr;

TEST_F(DownloadDialog, ShowsItsTextsAndEndsWithOk)
{
    const QByteArray program = TestFiles::RandomBytes(200000, 1);
    server_->Root().Write(u"p"_s, program);
    server_->SetRoutes({{MainTarget, QJsonObject{{u"file"_s, u"p"_s}}}});
    CHttpDownloadDlg dialog(ui_);
    dialog.url = Url(MainTarget);
    dialog.target = target_;
    QStringList atStart;
    // Runs once the transfer has begun, so it captures the texts before any progress or rate
    // update replaces them.
    dialog.onStarted = [&atStart](CHttpDownloadDlg &d) {
        atStart << d.windowTitle() << d.timeLeftLabel->text() << d.rateLabel->text()
                << d.timeLeftLine->text() << d.rateLine->text() << d.cancelButton->text();
    };
    EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdOk);
    EXPECT_EQ(atStart,
              QStringList({u"Downloading.."_s, u"Estimated Time Left:"_s, u"Transfer Rate:"_s,
                           u"Please wait..."_s, u"Please wait..."_s, u"Cancel"_s}));
    EXPECT_EQ(TestFiles::Read(target_), program);
    // The shown name is the path without its leading slash, and the host appears without the port.
    EXPECT_EQ(S(dialog.fileFromLine->text()),
              "download.php?action=download&file=Corvane.exe from 127.0.0.1");
    EXPECT_EQ(S(dialog.windowTitle()),
              "100% of download.php?action=download&file=Corvane.exe Completed");
    // The bar counts whole kilobytes: 200000 bytes / 1024 = 195.3, truncated to 195.
    EXPECT_EQ(dialog.progress->maximum(), 195);
    EXPECT_EQ(dialog.progress->value(), 195);
    EXPECT_EQ(S(dialog.statusLine->text()), "Retrieving the File");
    // A successful download shows no message box at all.
    EXPECT_TRUE(ui_.shown.isEmpty());
}

TEST_F(DownloadDialog, FailuresAreShownAndLeaveNoFile)
{
    server_->Root().Write(u"p"_s, TestFiles::RandomBytes(10000, 2));
    // /500 answers with status 500; /cut serves the 10000-byte file with a send value of 3000,
    // below its size.
    server_->SetRoutes({
        {u"/500"_s, QJsonObject{{u"status"_s, 500}}},
        {u"/cut"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"send"_s, 3000}}},
    });
    const struct {
        const char *path;
        const char *shown;
    } cases[] = {
        {"/500", "Failed to receive a valid HTTP response from the server"},
        {"/cut", "An error occurred while downloading the file, Error:2"},
    };
    for (const auto &c : cases) {
        // Each case clears shown and builds a new dialog, so the joined text holds only that
        // case's messages.
        ui_.shown.clear();
        CHttpDownloadDlg dialog(ui_);
        dialog.url = Url(QString::fromLatin1(c.path));
        dialog.target = target_;
        EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdCancel) << c.path;
        EXPECT_EQ(S(ui_.shown.join(u'\n')), c.shown);
        EXPECT_FALSE(LocalFile::Exists(target_)) << c.path;
    }
    // A target that cannot be made: text 172 with the error's number.
    ui_.shown.clear();
    CHttpDownloadDlg dialog(ui_);
    dialog.url = Url(u"/500"_s);
    // The folder is never created; although the URL is /500, the expected text is the opening
    // error, not the server's.
    dialog.target = dir_.File(u"no-such-folder/CorvaneNew"_s);
    EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdCancel);
    EXPECT_EQ(S(ui_.shown.join(u'\n')),
              "An error occured while opening the file to be downloaded, Error:2");
}

TEST_F(DownloadDialog, CancelInTheMiddleAbortsAndDeletes)
{
    server_->Root().Write(u"p"_s, TestFiles::RandomBytes(300000, 3));
    // The route holds the 300000-byte body after 40000 bytes, so the transfer is still running
    // when Cancel is clicked.
    server_->SetRoutes({{u"/held"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"hold_after"_s, 40000}}}});
    CHttpDownloadDlg dialog(ui_);
    dialog.url = Url(u"/held"_s);
    dialog.target = target_;
    QString statusAfterCancel;
    bool buttonEnabled = true;
    dialog.onStarted = [&](CHttpDownloadDlg &d) {
        // The click disables the button, as buttonEnabled checks, so the isEnabled guard makes
        // every later PositionChanged do nothing.
        QObject::connect(d.Transfer(), &HttpDownload::PositionChanged, &d, [&] {
            if (d.cancelButton->isEnabled()) {
                d.cancelButton->click();
                // Read immediately after the click, before the event loop runs again, so it shows
                // the state the click itself set.
                statusAfterCancel = d.statusLine->text();
                buttonEnabled = d.cancelButton->isEnabled();
            }
        });
    };
    EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdCancel);
    EXPECT_EQ(S(statusAfterCancel), "Aborting Transfer");
    EXPECT_FALSE(buttonEnabled);
    EXPECT_FALSE(LocalFile::Exists(target_));
    EXPECT_TRUE(ui_.shown.isEmpty());
}

TEST_F(DownloadDialog, ASlowBodyShowsTheRateAndTheTimeLeft)
{
    server_->Root().Write(u"p"_s, TestFiles::RandomBytes(100000, 4));
    server_->SetRoutes(
        {{u"/slow"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"chunk"_s, 10000}, {u"delay_ms"_s, 20}}}});
    CHttpDownloadDlg dialog(ui_);
    dialog.url = Url(u"/slow"_s);
    dialog.target = target_;
    // Held by shared_ptr because std::function copies the lambda; every copy then advances the
    // same counter.
    auto now = std::make_shared<qint64>(0);
    // Each reading is 1100 ms after the last (1100, 2200, 3300 ...), whatever the real elapsed
    // time.
    dialog.clock = [now] { return *now += 1100; };
    QStringList rates;
    QStringList timesLeft;
    dialog.onStarted = [&](CHttpDownloadDlg &d) {
        QObject::connect(d.Transfer(), &HttpDownload::RateChanged, &d,
                         [&](const QString &) { rates.append(d.rateLine->text()); });
        QObject::connect(d.Transfer(), &HttpDownload::TimeLeftChanged, &d,
                         [&](const QString &) { timesLeft.append(d.timeLeftLine->text()); });
    };
    EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdOk);
    ASSERT_FALSE(rates.isEmpty());
    EXPECT_TRUE(rates.last().endsWith(u"/sec"_s)) << S(rates.last());
    ASSERT_FALSE(timesLeft.isEmpty());
    // The total size is 100000 bytes / 1024 = 97.66, shown to one decimal as 97.7 KB.
    EXPECT_TRUE(timesLeft.last().endsWith(u" of 97.7 KB Copied)"_s)) << S(timesLeft.last());
}

TEST_F(DownloadDialog, AnExistingTargetIsReplacedOnlyOnYes)
{
    const QByteArray program = "fresh";
    server_->Root().Write(u"p"_s, program);
    server_->SetRoutes({{u"/p"_s, QJsonObject{{u"file"_s, u"p"_s}}}});
    // An older file at the target, so the dialog must ask before overwriting it.
    dir_.Write(u"CorvaneNew"_s, "older");
    ui_.answer = false;
    CHttpDownloadDlg first(ui_);
    first.url = Url(u"/p"_s);
    first.target = target_;
    // Refusing ends the dialog as a cancel and leaves the older content untouched.
    EXPECT_EQ(first.DoModal(), CHttpDownloadDlg::IdCancel);
    EXPECT_EQ(TestFiles::Read(target_), "older");
    EXPECT_EQ(S(ui_.shown.join(u'\n')), S(u"ask: The file '"_s + target_
                                          + u"' already exists.\nDo you want to replace it?"_s));
    ui_.answer = true;
    CHttpDownloadDlg second(ui_);
    second.url = Url(u"/p"_s);
    second.target = target_;
    // The same question, now answered yes, lets the download overwrite the file.
    EXPECT_EQ(second.DoModal(), CHttpDownloadDlg::IdOk);
    EXPECT_EQ(TestFiles::Read(target_), program);
}

TEST_F(DownloadDialog, AServerThatAsksGetsTheUsersCredentials)
{
    server_->Root().Write(u"p"_s, "private");
    // /moved redirects with 302 to /private, which serves the file only for the user and password
    // "ann:s3cret".
    server_->SetRoutes(
        {{u"/moved"_s, QJsonObject{{u"status"_s, 302}, {u"location"_s, u"/private"_s}}},
         {u"/private"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"auth"_s, u"ann:s3cret"_s}}}});
    CHttpDownloadDlg dialog(ui_);
    dialog.url = Url(u"/moved"_s);
    dialog.target = target_;
    EXPECT_EQ(dialog.DoModal(), CHttpDownloadDlg::IdOk);
    EXPECT_EQ(TestFiles::Read(target_), "private");
    // The redirect is followed without a message, and the credentials are asked for exactly once.
    EXPECT_EQ(ui_.shown, QStringList{u"credentials"_s});

    // Declined: the transfer ends as a cancel, without a file or a message.
    ui_.shown.clear();
    ui_.giveCredentials = false;
    // Removes the first download's file, so the Exists check below reflects only the declined run.
    LocalFile::Remove(target_);
    CHttpDownloadDlg declined(ui_);
    declined.url = Url(u"/private"_s);
    declined.target = target_;
    EXPECT_EQ(declined.DoModal(), CHttpDownloadDlg::IdCancel);
    EXPECT_FALSE(LocalFile::Exists(target_));
    EXPECT_EQ(ui_.shown, QStringList{u"credentials"_s});
}

// The whole command with the real dialog: signed kept, forged refused.
TEST_F(DownloadDialog, CheckForUpdatesKeepsOnlyTheSignedProgram)
{
    Host host;
    host.installDir = dir_.Path();
    host.userFolder = dir_.Path();
    host.server = server_->HostAndPort();
    host.key = keys_->PublicKey();
    const QByteArray program = "new program " + TestFiles::RandomBytes(50000, 5);
    server_->Root().Write(u"p"_s, program);
    // The forged signature is tried first, then the real one; the program bytes stay the same and
    // only p.sig changes.
    for (ReleaseKeys *signer : {forger_, keys_}) {
        server_->Root().Write(u"p.sig"_s, signer->Sign(program));
        server_->SetRoutes(
            {{u"/download.php?action=version&file=Corvane"_s, QJsonObject{{u"body"_s, u"1.21"_s}}},
             {MainTarget, QJsonObject{{u"file"_s, u"p"_s}}},
             {MainTarget + u".sig"_s, QJsonObject{{u"file"_s, u"p.sig"_s}}}});
        ui_.shown.clear();
        // A new command per round, so nothing from the forged round carries into the signed one.
        UpdateCommand command(host, ui_);
        bool finished = false;
        QObject::connect(&command, &UpdateCommand::Finished, [&finished] { finished = true; });
        command.Run();
        QDeadlineTimer deadline(20000);
        // Pumps events in waits of at most 50 ms until Finished arrives or 20 s pass; the ASSERT
        // below fails the test on timeout.
        while (!finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        ASSERT_TRUE(finished);
        // Exactly two entries: the offer of the new version, then the outcome of the download.
        ASSERT_EQ(ui_.shown.size(), 2);
        EXPECT_EQ(S(ui_.shown[0]),
                  "ask: New Version 1.21 is available. Press Yes to Download new version.");
        if (signer == forger_) {
            EXPECT_EQ(S(ui_.shown[1]), "Download Failed. Please try again later.");
            EXPECT_FALSE(LocalFile::Exists(target_));
        } else {
            EXPECT_TRUE(ui_.shown[1].startsWith(u"Download complete."_s));
            EXPECT_EQ(TestFiles::Read(target_), program);
            // Only the verified download leaves a restart pending.
            EXPECT_TRUE(command.RestartPending());
        }
    }
}

// The menu command of the main window end to end: it offers the new
// version, downloads and checks it, and restarts through the real launcher,
// which checks it again, puts it in place and starts it.
TEST_F(DownloadDialog, TheMenuCommandInstallsAnUpdateThatTheLauncherStarts)
{
    IsolatedUser user;
    const QString install = user.Folder().File(u"install"_s);
    const QString record = user.Folder().File(u"started.txt"_s);
    // The script records its name, its arguments and its working directory, separated by "|", into
    // the record file.
    auto script = [&record](const char *who) -> QByteArray {
        return "#!/bin/sh\necho \"" + QByteArray(who) + " $*|$(pwd)\" > '"
               + LocalFile::Native(record) + "'\n";
    };
    user.Folder().Write(u"install/Corvane"_s, script("old"));
    ::chmod(LocalFile::Native(install + u"/Corvane"_s).constData(), 0755);
    ASSERT_TRUE(QFile::copy(QString::fromLatin1(LARKVAULT_BINARY_DIR "/src/launcher/StartCorvane"),
                            QFile::decodeName(LocalFile::Native(install + u"/StartCorvane"_s))));
    // The trusted public key sits next to the install, where the test expects the launcher to
    // check the program again.
    user.Folder().Write(u"install/larkvault-publisher.pem"_s, TestFiles::Read(keys_->PublicKey()));
    QString error;
    ASSERT_TRUE(PerUserInstall::Run(install, error)) << S(error);
    CCommonFunctions common;
    // Connection values the main window reads at start-up.
    common.WriteRegistryStrings(u"Software\\Larkvault"_s,
                                {u"HOST"_s, u"PORT"_s, u"UID"_s, u"CODE"_s},
                                {u"127.0.0.1"_s, u"21"_s, u"ann"_s, u"secret"_s});

    const QByteArray program = script("new");
    server_->Root().Write(u"p"_s, program);
    server_->Root().Write(u"p.sig"_s, keys_->Sign(program));
    // The version body carries a trailing newline, yet the offer below reads "1.21", so the
    // newline must be dropped before the version is shown or compared.
    server_->SetRoutes(
        {{u"/download.php?action=version&file=Corvane"_s, QJsonObject{{u"body"_s, u"1.21\n"_s}}},
         {MainTarget, QJsonObject{{u"file"_s, u"p"_s}}},
         {MainTarget + u".sig"_s, QJsonObject{{u"file"_s, u"p.sig"_s}}}});

    // The window ends the program as Corvane's main does: it goes away, and
    // with it the single-instance lock the launcher waits for.
    auto window = std::make_unique<CCorvaneDlg>();
    int closedWith = -1;
    // Closing records the result and hands the window to deleteLater, so it is deleted by the
    // event loop after this signal, not at scope exit, while the loop below keeps running.
    QObject::connect(window.get(), &QDialog::finished, [&window, &closedWith](int result) {
        closedWith = result;
        window.release()->deleteLater();
    });
    QStringList boxes;
    // Answers Yes to any box that offers it and Ok to every other, so the update is accepted and
    // each notice is dismissed.
    window->runMessageBox = [&boxes](QMessageBox &box) {
        boxes.append(box.text());
        return int(box.standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
    };
    ASSERT_EQ(window->Initialise(), -1);
    window->show();
    boxes.clear(); // the start-up's notice of the file store
    StoredSettings settings = window->Core().Settings();
    // Points the update check at the test server; ApplySettings must succeed before the menu
    // command runs.
    settings.updateServer = server_->HostAndPort();
    ASSERT_TRUE(window->Core().ApplySettings(settings, error)) << S(error);
    // The update must land in the install prepared above, not in another folder.
    ASSERT_EQ(window->Core().Settings().installDir, install);

    window->updatesAction->trigger();
    QDeadlineTimer deadline(30000);
    // The stand-in writes one whole line when it runs.
    while (!TestFiles::Read(record).endsWith('\n') && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(boxes.size(), 2) << S(boxes.join(u'\n'));
    EXPECT_EQ(S(boxes[0]), "New Version 1.21 is available. Press Yes to Download new version.");
    EXPECT_TRUE(boxes[1].startsWith(u"Download complete."_s));
    EXPECT_EQ(closedWith, int(QDialog::Accepted));
    // The new script ran, not the old one, with the argument "Start" and with the install folder
    // as its working directory.
    EXPECT_EQ(S(ByteText::Text(TestFiles::Read(record)).trimmed()), S(u"new Start|"_s + install));
    EXPECT_EQ(TestFiles::Read(install + u"/Corvane"_s), program);
    // The downloaded program and its signature are gone once they have been put in place.
    EXPECT_FALSE(LocalFile::Exists(install + u"/CorvaneNew"_s));
    EXPECT_FALSE(LocalFile::Exists(install + u"/CorvaneNew.sig"_s));
    // Starts with one empty entry as the slot into which VERSION is read; the expected 1.21 shows
    // that the stored version was updated.
    QStringList version{QString()};
    common.ReadRegistryStrings(u"Software\\Larkvault"_s, {u"VERSION"_s}, version);
    EXPECT_EQ(version, QStringList{u"1.21"_s});
}

} // namespace
