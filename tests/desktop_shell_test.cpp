// The desktop program's frame, offscreen: the server configuration dialog
// against pyftpdlib (over TLS too, with its certificate question), the
// start-up's messages and exit codes, a second instance, the menu commands,
// the close box and the notification icon during a real backup, and the log
// viewer.
#include "crypto/StartupKeys.h"
#include "desktop/CAboutDlg.h"
#include "desktop/CBackup.h"
#include "desktop/CBackupSettings.h"
#include "desktop/CCertificateDlg.h"
#include "desktop/CConfiguration.h"
#include "desktop/CCorvaneApp.h"
#include "desktop/CCorvaneDlg.h"
#include "desktop/CInfo.h"
#include "desktop/CMyTabCtrl.h"
#include "desktop/CRestore.h"
#include "desktop/CRestoreSettings.h"
#include "desktop/CorvaneIcons.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "settings/SettingsTable.h"
#include "shell/InstanceLock.h"
#include "support/FtpPyServer.h"
#include "support/FtpPyTlsServer.h"
#include "support/IsolatedUser.h"
#include "support/QtTestApp.h"
#include "support/TestFiles.h"
#include "support/TlsCertificates.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace {

// Registered during static initialisation so that gtest sets this environment up before the first
// test of the binary runs. gtest takes ownership of the environment object, and the returned
// pointer is kept only so the call has somewhere to happen, hence maybe_unused.
[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QApplication>("desktop_shell_test"));

// gtest messages and SCOPED_TRACE take std::string or stream output, not QString, so every QString
// that ends up in a failure message goes through this.
std::string S(const QString &text)
{
    return text.toStdString();
}

// The one key under which CCommonFunctions reads and writes the server values (HOST, PORT, UID,
// CODE, SECURITY, TLS_FINGERPRINT) in every test below.
const QString Key = u"Software\\Larkvault"_s;

// An isolated user, installed as a first start leaves it; with a server
// stored when one is given.
struct Sandbox {
    // The member `user` is constructed before this body runs, so the install lands in the isolated
    // user. A constructor cannot use gtest's fatal ASSERTs, so a failed install aborts the whole
    // binary instead.
    Sandbox()
    {
        QString error;
        if (!PerUserInstall::Run(u"/usr/bin"_s, error))
            std::abort();
    }
    // The names and values pair by position, and the port is written as decimal text.
    void StoreServer(const QString &host, unsigned port, const QString &uid, const QString &code)
    {
        CCommonFunctions common;
        common.WriteRegistryStrings(Key, {u"HOST"_s, u"PORT"_s, u"UID"_s, u"CODE"_s},
                                    {host, QString::number(port), uid, code});
    }
    // The store's raw bytes. Tests take them before an action and compare after it, so any write
    // at all, even one rewriting the same values, shows up.
    QByteArray Store() const { return TestFiles::Read(user.StoreFile()); }
    QString UserFile(const QString &name) const { return user.UserFolder() + u'/' + name; }

    IsolatedUser user;
};

// Records the message boxes shown and answers them.
struct Boxes {
    // The returned hook keeps `this`, so this Boxes must outlive whatever dialog or window holds
    // the hook. Each box shown is recorded in order, text and icon at the same index, and is
    // answered with `answer`.
    std::function<int(QMessageBox &)> Hook()
    {
        return [this](QMessageBox &box) {
            texts.append(box.text());
            icons.append(box.icon());
            return int(answer);
        };
    }
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    // Ok by default. One test sets No so that an Exit question during a backup is refused.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

// A TCP port that takes connections and never says a word.
class SilentServer
{
public:
    // The zeroed address leaves sin_port at 0, so the kernel picks a free loopback port and
    // getsockname reads it back. The socket listens but nothing ever accepts, so a client's
    // connect completes in the backlog and then waits for a greeting that never comes.
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { Close(); }
    unsigned Port() const { return port_; }
    // Connections waiting to be taken are cut.
    void Close()
    {
        // Closing the listening socket cuts the connections still in its backlog, which ends any
        // login test stuck waiting on them. fd_ is set to -1 so the destructor does not close it a
        // second time after an explicit Close.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // -1 while no socket is open. Close checks for it.
    int fd_ = -1;
    unsigned port_ = 0;
};

// A pyftpdlib server started once per test suite and shared by that suite's tests.
// ConfigurationDialog derives from this fixture, so it counts as its own suite and gets its own
// server.
class PyServerSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = new FtpPyServer;
        // A failed start is only printed here. The tests are skipped one by one in SetUp, so the
        // run reports them as skipped rather than failed.
        if (!server_->Start())
            std::fprintf(stderr, "pyftpdlib: %s\n", qPrintable(server_->Error()));
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A port of 0 marks a server that did not start.
        if (server_->Port() == 0)
            GTEST_SKIP() << S(server_->Error());
    }
    // Static because SetUpTestSuite and TearDownTestSuite are static. It is created in the first
    // and deleted in the second.
    static FtpPyServer *server_;
};

FtpPyServer *PyServerSuite::server_ = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// The server configuration dialog

class ConfigurationDialog : public PyServerSuite
{
};

TEST_F(ConfigurationDialog, SaveChecksTestsAndStoresOnlyAGoodLogin)
{
    struct Case {
        const char *what;
        QString host, user, password, port;
        bool tested; // a login test ran
        bool stored; // the store changed and the dialog closed with OK
    };
    // The user and password the shared pyftpdlib server accepts. Appending "x" turns the password
    // into a wrong one.
    const QString user = server_->User(), good = server_->Password();
    const QString port = QString::number(server_->Port());
    // "nobody listening" asks for a port that FtpTestServer::FreePort reports as unused, so the
    // login test runs and fails on the connection rather than on the credentials.
    const Case cases[] = {
        {"blank address", u"   "_s, user, good, port, false, false},
        {"blank user", u"127.0.0.1"_s, u""_s, good, port, false, false},
        {"blanks as password", u"127.0.0.1"_s, user, u"   "_s, port, false, false},
        {"port 0", u"127.0.0.1"_s, user, good, u"0"_s, false, false},
        {"no port", u"127.0.0.1"_s, user, good, u""_s, false, false},
        {"wrong password", u"127.0.0.1"_s, user, good + u"x"_s, port, true, false},
        {"nobody listening", u"127.0.0.1"_s, user, good, QString::number(FtpTestServer::FreePort()),
         true, false},
        {"good, with blanks around", u"  127.0.0.1 "_s, u" "_s + user, good + u"\t"_s, port, true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh isolated user for every case, so a store written by one case cannot hide a
        // failure in the next.
        Sandbox box;
        const QByteArray before = box.Store();
        Boxes boxes;
        CConfiguration dialog;
        // Message boxes go to the recorder instead of a modal loop, so the test is never blocked
        // waiting for a click.
        dialog.runMessageBox = boxes.Hook();
        QString message;
        ASSERT_TRUE(dialog.Load(message));
        dialog.show();
        dialog.hostEdit->setText(c.host);
        dialog.userEdit->setText(c.user);
        dialog.passwordEdit->setText(c.password);
        dialog.portEdit->setText(c.port);
        // The spy is created before the click so that it exists for the whole test and catches
        // LoginTested when it comes.
        QSignalSpy tested(&dialog, &CConfiguration::LoginTested);
        dialog.saveButton->click();
        // Testing() is true only when the fields passed the checks and a login test is under way.
        EXPECT_EQ(dialog.Testing(), c.tested);
        if (c.tested) {
            // The window stays live while the server is asked; Save waits.
            EXPECT_FALSE(dialog.saveButton->isEnabled());
            EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
            // Waits up to 30 s for the test's result while the event loop keeps running.
            ASSERT_TRUE(tested.wait(30000));
            EXPECT_TRUE(dialog.saveButton->isEnabled());
        }
        // The dialog is accepted, and hidden, exactly when the store was written.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.stored);
        EXPECT_EQ(dialog.isVisible(), !c.stored);
        if (c.stored) {
            // The server offers no TLS: the user is told so once.
            EXPECT_EQ(boxes.texts, QStringList{u"This server does not offer TLS: the password and "
                                               "the files travel in clear."_s});
            QStringList values(4);
            CCommonFunctions common;
            ASSERT_EQ(common.ReadRegistryStrings(Key, {u"HOST"_s, u"PORT"_s, u"UID"_s, u"CODE"_s},
                                                 values),
                      2);
            EXPECT_EQ(values, (QStringList{u"127.0.0.1"_s, port, user, good}));
        } else {
            // A byte-for-byte match shows that a rejected save wrote nothing.
            EXPECT_EQ(box.Store(), before);
            EXPECT_EQ(boxes.texts,
                      c.tested ? QStringList{u"Login Unsuccessful. Please check the info and try "
                                             "again."_s}
                               : QStringList{});
        }
    }
}

TEST_F(ConfigurationDialog, CancelDuringALoginTestClosesAtOnceAndStoresNothing)
{
    // The SilentServer keeps the login test hanging, so Cancel is clicked while a test is still
    // running.
    Sandbox box;
    const QByteArray before = box.Store();
    SilentServer silent;
    Boxes boxes;
    {
        CConfiguration dialog;
        dialog.runMessageBox = boxes.Hook();
        QString message;
        ASSERT_TRUE(dialog.Load(message));
        dialog.show();
        dialog.hostEdit->setText(u"127.0.0.1"_s);
        dialog.userEdit->setText(u"ann"_s);
        dialog.passwordEdit->setText(u"secret"_s);
        dialog.portEdit->setText(QString::number(silent.Port()));
        dialog.saveButton->click();
        ASSERT_TRUE(dialog.Testing());
        // Enter while the server is asked starts no second test.
        QTest::keyClick(&dialog, Qt::Key_Return);
        // A static count shared by every CConfiguration. It counts the tests still running, even
        // those of dialogs already destroyed.
        EXPECT_EQ(CConfiguration::LoginTestsRunning(), 1);
        dialog.cancelButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    // The answer comes after the dialog has gone and changes nothing.
    silent.Close();
    // Polls while processing events until the test has finished. The extra processEvents below
    // then delivers anything still queued, before the checks show it stored nothing and showed no
    // box.
    QTRY_COMPARE_WITH_TIMEOUT(CConfiguration::LoginTestsRunning(), 0, 30000);
    QCoreApplication::processEvents();
    EXPECT_EQ(box.Store(), before);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// ---------------------------------------------------------------------------
// Start-up

// A certificate nobody vouches for is shown to the user: refused, nothing
// is stored; trusted, the account is stored TLS required with exactly that
// certificate pinned, and a dialog opened later shows TLS required.
TEST(ConfigurationSecurity, AnUnvouchedCertificateIsAskedAboutAndPinnedOnlyWhenTrusted)
{
    // TlsCertificates::Make creates the certificates the TLS server below presents. The SelfSigned
    // one is not vouched for by any authority.
    TlsCertificates certificates;
    ASSERT_TRUE(certificates.Make()) << S(certificates.Error());
    FtpPyTlsServer tls(certificates.CertificateFile(TlsCertificates::SelfSigned),
                       certificates.KeyFile(TlsCertificates::SelfSigned));
    ASSERT_TRUE(tls.Start()) << S(tls.Error());
    const QString fingerprint = certificates.Fingerprint(TlsCertificates::SelfSigned);
    Sandbox box;
    const QByteArray before = box.Store();

    // Refusal runs first in the same sandbox. Because it stores nothing, the trusted pass also
    // sees no earlier pin, so `previous` is empty both times.
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trusted" : "refused");
        Boxes boxes;
        CConfiguration dialog;
        dialog.runMessageBox = boxes.Hook();
        QStringList asked; // fingerprint shown, and the one trusted before
        // Replaces the certificate question. It records the fingerprint shown and the previously
        // trusted one, and answers with `trust`.
        dialog.confirmCertificate = [&](const FtpCertificate &certificate,
                                        const QString &previous) {
            asked << certificate.fingerprint << previous;
            return trust;
        };
        QString message;
        ASSERT_TRUE(dialog.Load(message));
        dialog.show();
        dialog.hostEdit->setText(u"127.0.0.1"_s);
        dialog.userEdit->setText(tls.User());
        dialog.passwordEdit->setText(tls.Password());
        dialog.portEdit->setText(QString::number(tls.Port()));
        // Chosen by its visible text, so the check also holds if the order of the entries changes.
        dialog.securityBox->setCurrentIndex(dialog.securityBox->findText(u"TLS required"_s));
        QSignalSpy tested(&dialog, &CConfiguration::LoginTested);
        dialog.saveButton->click();
        ASSERT_TRUE(tested.wait(30000));
        // Exactly one question per save, with the server's fingerprint and an empty previous one.
        EXPECT_EQ(asked, (QStringList{fingerprint, QString()}));
        EXPECT_EQ(dialog.result() == QDialog::Accepted, trust);
        if (!trust) {
            EXPECT_EQ(boxes.texts,
                      QStringList{u"Login Unsuccessful. Please check the info and try again."_s});
            EXPECT_EQ(box.Store(), before);
            continue;
        }
        EXPECT_TRUE(boxes.texts.isEmpty()) << S(boxes.texts.join(u" | "_s));
        QStringList values(2);
        CCommonFunctions common;
        // SECURITY "1" goes with "TLS required", as the dialog loaded from the store afterwards
        // shows.
        ASSERT_EQ(common.ReadRegistryStrings(Key, {u"SECURITY"_s, u"TLS_FINGERPRINT"_s}, values),
                  2);
        EXPECT_EQ(values, (QStringList{u"1"_s, fingerprint}));
        // A new dialog reads everything from the store, so these checks prove the values were
        // saved, not merely left in the first dialog.
        CConfiguration later;
        ASSERT_TRUE(later.Load(message));
        EXPECT_EQ(later.securityBox->currentText(), u"TLS required"_s);
        EXPECT_EQ(later.fingerprint, fingerprint);
    }
}

// The question itself: it names the host and the fingerprint, says when the
// certificate is not the one trusted before, and Enter refuses.
TEST(ConfigurationSecurity, TheCertificateQuestionDefaultsToCancel)
{
    FtpCertificate certificate;
    certificate.subject = u"CN=ftp.example.net"_s;
    certificate.issuer = u"CN=ftp.example.net"_s;
    certificate.fingerprint = u"AB:CD:EF"_s;
    // One pass with no earlier pin and one with a different earlier pin. Only the second must
    // carry the "not the one trusted before" sentence.
    for (const QString &previous : {QString(), u"12:34:56"_s}) {
        CCertificateDlg dialog(u"ftp.example.net"_s, certificate, previous);
        dialog.show();
        const QString text = dialog.textLabel->text();
        EXPECT_TRUE(text.contains(u"ftp.example.net"_s)) << S(text);
        EXPECT_TRUE(text.contains(u"AB:CD:EF"_s)) << S(text);
        EXPECT_EQ(text.contains(u"is not the one trusted before (SHA-256 12:34:56)"_s),
                  !previous.isEmpty())
            << S(text);
        // Enter presses the default button, which must be the refusal: the dialog closes Rejected.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The same dialog is shown again to check that the explicit trust button accepts.
        dialog.show();
        dialog.trustButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(StartUp, AStoredUserSkipsTheDialogAndTheLoginTest)
{
    Sandbox box;
    // Nobody listens there: a login test would fail.
    box.StoreServer(u"127.0.0.1"_s, FtpTestServer::FreePort(), u"ann"_s, u"secret"_s);
    CCorvaneApp app;
    int dialogs = 0;
    // Counts every dialog start-up would run and cancels it. Zero means the configuration dialog
    // was skipped.
    app.runDialog = [&](QDialog &) { return ++dialogs, int(QDialog::Rejected); };
    Boxes boxes;
    app.runMessageBox = boxes.Hook();
    // -1 is what Start returns when it leaves the main window up, as the checks below confirm.
    // Other results end the program with that code.
    EXPECT_EQ(app.Start(), -1);
    EXPECT_EQ(dialogs, 0);
    ASSERT_NE(app.MainWindow(), nullptr);
    EXPECT_TRUE(app.MainWindow()->isVisible());
    EXPECT_EQ(app.MainWindow()->windowTitle(), u"Larkvault"_s);
    EXPECT_EQ(app.MainWindow()->Core().Server().user, u"ann"_s);
}

TEST(StartUp, MessagesAndExitCodes)
{
    // How each case prepares the isolated user before Start runs.
    enum Setup { Fresh, CancelDialog, NoKey1, NoKey2, StoreUnreadable, SecondInstance };
    struct Case {
        const char *what;
        Setup setup;
        int code;
        QString message;
    };
    const Case cases[] = {
        {"first start: installed, keys made", Fresh, -1, QString()},
        {"dialog cancelled", CancelDialog, 0, QString()},
        {"no KEY1", NoKey1, 1, u"Error reading registry value key1"_s},
        {"no KEY2", NoKey2, 1, u"Error reading registry value key2"_s},
        {"store not readable", StoreUnreadable, 1, u"Error reading registry name"_s},
        {"second instance", SecondInstance, 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedUser user;
        QString error;
        // A complete install first, then every line of the store that contains KEY1 or KEY2 is
        // dropped. The store is rewritten atomically so that no half-written file is read.
        if (c.setup == NoKey1 || c.setup == NoKey2) {
            ASSERT_TRUE(PerUserInstall::Run(u"/usr/bin"_s, error));
            // A store written by hand, without one of the keys.
            QByteArray store = TestFiles::Read(user.StoreFile());
            const QByteArray name = c.setup == NoKey1 ? "KEY1" : "KEY2";
            QList<QByteArray> lines = store.split('\n');
            lines.removeIf([&](const QByteArray &line) { return line.contains(name); });
            ASSERT_TRUE(LocalFile::WriteAtomically(user.StoreFile(), lines.join('\n')));
        } else if (c.setup == StoreUnreadable) {
            ::mkdir(LocalFile::Native(user.ConfigHome()).constData(), 0700);
            ::mkdir(LocalFile::Native(user.ConfigHome() + u"/Larkvault"_s).constData(), 0700);
            ASSERT_EQ(::mkdir(LocalFile::Native(user.StoreFile()).constData(), 0700), 0);
        }
        // Declared outside the if so the lock stays held through Start. In the SecondInstance case
        // this makes the app see another program already running.
        InstanceLock other;
        if (c.setup == SecondInstance) {
            ASSERT_TRUE(PerUserInstall::Run(u"/usr/bin"_s, error));
            CCommonFunctions common;
            // A stored user name is what lets a later start skip the configuration dialog.
            common.WriteRegistryStrings(Key, {u"UID"_s}, {u"ann"_s});
            ASSERT_EQ(other.Acquire(user.ConfigHome() + u"/Larkvault"_s), InstanceLock::Acquired);
        }

        CCorvaneApp app;
        int dialogs = 0;
        app.runDialog = [&](QDialog &) {
            ++dialogs;
            // Cancelling makes Start return 0. Any other dialog is accepted so that start-up goes
            // on.
            return int(c.setup == CancelDialog ? QDialog::Rejected : QDialog::Accepted);
        };
        Boxes boxes;
        app.runMessageBox = boxes.Hook();
        // Start runs synchronously with the dialog and message-box hooks, so everything it reports
        // is recorded by the time it returns.
        EXPECT_EQ(app.Start(), c.code);
        // Passing over the notice that no keyring answered (once per process).
        QStringList shown;
        // Every box except the keyring notice must be a critical error, and at most one such box
        // may be shown per case.
        for (qsizetype i = 0; i < boxes.texts.size(); ++i) {
            if (boxes.texts[i].contains(u"keyring"_s))
                continue;
            shown.append(boxes.texts[i]);
            EXPECT_EQ(boxes.icons[i], QMessageBox::Critical);
        }
        EXPECT_EQ(shown, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        // A stored user name lets the second start pass the dialog unseen.
        EXPECT_EQ(dialogs, c.setup == SecondInstance ? 0 : 1);
        // A first start must leave readable start-up keys, a 16-byte key2 and the user's data
        // folder.
        if (c.setup == Fresh) {
            QByteArray key1, key2;
            QString message;
            ASSERT_TRUE(StartupKeys::Read(key1, key2, message));
            EXPECT_TRUE(StartupKeys::HoldsKey(key1));
            EXPECT_EQ(key2.size(), 16);
            EXPECT_TRUE(LocalFile::IsFolder(user.UserFolder() + u"/data"_s));
        }
    }
}

TEST(StartUp, ASecondProgramEndsWithExitCodeZero)
{
    // Port 21 is never contacted: the checks below expect the program to stop as a second
    // instance.
    Sandbox box;
    box.StoreServer(u"127.0.0.1"_s, 21, u"ann"_s, u"secret"_s);
    // The lock is held in this process. The child program finds it taken in the same config folder
    // and must end with code 0.
    InstanceLock first;
    ASSERT_EQ(first.Acquire(box.user.ConfigHome() + u"/Larkvault"_s), InstanceLock::Acquired);
    // The binary's location comes from a build-time macro, and the test is skipped when that build
    // target is missing.
    const QString program = QStringLiteral(LARKVAULT_BINARY_DIR "/src/desktop/Corvane");
    if (!QFile::exists(program))
        GTEST_SKIP() << "Corvane is not built";
    QProcess corvane;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the sandboxed environment and uses Qt's offscreen platform, so it needs
    // no display.
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    corvane.setProcessEnvironment(env);
    corvane.start(program, {});
    // A 30 s limit, so a child that hangs fails the test instead of blocking the run.
    ASSERT_TRUE(corvane.waitForFinished(30000));
    EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(corvane.exitCode(), 0);
}

// ---------------------------------------------------------------------------
// The main window

namespace {

// Every stored setting as its store writes it.
QStringList Stored(const CCorvaneCore &core)
{
    // One "Name=value" string per row of SettingsTable, in table order, giving a snapshot that can
    // be compared before and after an action.
    const StoredSettings s = core.Settings();
    QStringList values;
    for (const SettingRow &row : SettingsTable::Rows())
        values.append(row.Name() + u'=' + SettingsTable::Get(s, row));
    return values;
}

// An installed user with a server stored and the main window started.
struct MainWindow {
    // Default values; nothing is contacted on port 21 unless a test starts a login or a transfer.
    explicit MainWindow(const QString &host = u"127.0.0.1"_s, unsigned port = 21,
                        const QString &uid = u"ann"_s, const QString &code = u"secret"_s)
    {
        // The server is stored before the window is created, so Initialise reads it and does not
        // open the configuration dialog.
        box.StoreServer(host, port, uid, code);
        window = std::make_unique<CCorvaneDlg>();
        window->runMessageBox = boxes.Hook();
        // Forwards to the answerDialog member, so a test can swap the answer after construction.
        // The lambda captures `this`, so a MainWindow must not be copied or moved.
        window->runDialog = [this](QDialog &dialog) { return answerDialog(dialog); };
        // Records each address instead of starting a browser, and reports success.
        window->openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        // Initialise returns -1 when the window is up. A constructor cannot ASSERT, so anything
        // else aborts.
        if (window->Initialise() != -1)
            std::abort();
        window->show();
        // Boxes shown during start-up, such as the keyring notice, are dropped so that each test
        // sees only its own.
        boxes.texts.clear();
        boxes.icons.clear();
    }
    Sandbox box;
    Boxes boxes;
    std::function<int(QDialog &)> answerDialog = [](QDialog &) { return int(QDialog::Rejected); };
    QList<QUrl> opened;
    // Declared last, so it is destroyed first, while the box and hook state its callbacks reach is
    // still alive.
    std::unique_ptr<CCorvaneDlg> window;
};

} // namespace

TEST(MainWindowMenus, EachCommandOpensItsDialogAndCancelChangesNothing)
{
    MainWindow m;
    CCorvaneDlg &w = *m.window;
    struct Case {
        QAction *action;
        const char *dialog;
        QString title;
    };
    // Each menu command, with the class name and title of the dialog it must open.
    const Case cases[] = {
        {w.serverSettingsAction, "CConfiguration", u"Server Configuration"_s},
        {w.backupSettingsAction, "CBackupSettings", u"Backup Settings"_s},
        {w.restoreSettingsAction, "CRestoreSettings", u"Restore Settings"_s},
        {w.backupLogAction, "CInfo", u"Backup Complete"_s},
        {w.restoreLogAction, "CInfo", u"Restore Complete"_s},
        {w.aboutAction, "CAboutDlg", u"About Larkvault"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(S(c.action->text()));
        const QByteArray store = m.box.Store();
        const QByteArray config = TestFiles::Read(m.box.UserFile(u"config"_s));
        const QStringList fields = Stored(w.Core());
        QString shown, title;
        bool counting = true;
        // Runs inside the triggered command and records which dialog came up and whether a log
        // viewer was started with its countdown.
        m.answerDialog = [&](QDialog &dialog) {
            shown = QString::fromLatin1(dialog.metaObject()->className());
            title = dialog.windowTitle();
            if (auto *viewer = qobject_cast<CInfo *>(&dialog))
                counting = viewer->Counting();
            else
                counting = false;
            if (auto *server = qobject_cast<CConfiguration *>(&dialog)) {
                // The server dialog opened from the menu must show the values stored at start-up.
                EXPECT_EQ(server->userEdit->text(), u"ann"_s); // the stored values
            }
            return int(QDialog::Rejected);
        };
        // trigger runs the command synchronously, and the dialog is answered through runDialog
        // before it returns.
        c.action->trigger();
        EXPECT_EQ(S(shown), c.dialog);
        EXPECT_EQ(title, c.title);
        EXPECT_FALSE(counting); // a viewer from the menu never closes by itself
        // After Cancel the store, the config file and every setting must be unchanged.
        EXPECT_EQ(m.box.Store(), store);
        EXPECT_EQ(TestFiles::Read(m.box.UserFile(u"config"_s)), config);
        EXPECT_EQ(Stored(w.Core()), fields);
        EXPECT_TRUE(m.boxes.texts.isEmpty());
    }

    // Help and Website open the README that came with the program.
    w.helpAction->trigger();
    w.websiteAction->trigger();
    ASSERT_EQ(m.opened.size(), 2);
    for (const QUrl &url : m.opened) {
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_TRUE(url.toLocalFile().endsWith(u"/README.md"_s)) << S(url.toString());
        EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    }
    // An address set as a setting goes to the browser as it is.
    StoredSettings changed = w.Core().Settings();
    changed.helpAddress = u"https://example.org/larkvault/help"_s;
    QString error;
    ASSERT_TRUE(w.Core().ApplySettings(changed, error)) << S(error);
    w.helpAction->trigger();
    ASSERT_EQ(m.opened.size(), 3);
    EXPECT_EQ(m.opened.last(), QUrl(u"https://example.org/larkvault/help"_s));
    // No update server set: the user is told so.
    w.updatesAction->trigger();
    ASSERT_EQ(m.boxes.texts.size(), 1);
    EXPECT_TRUE(m.boxes.texts[0].startsWith(u"No update server is set."_s));

    // The menu bar's titles and items, mnemonics included.
    QStringList menus;
    // Each menu title followed by its item texts, including the & mnemonics, so a changed
    // accelerator also fails the test.
    for (QAction *title : w.menuBar->actions()) {
        QStringList items;
        for (QAction *item : title->menu()->actions())
            items.append(item->text());
        menus.append(title->text() + u": "_s + items.join(u" | "_s));
    }
    EXPECT_EQ(menus,
              (QStringList{u"&Main: E&xit"_s,
                           u"&Settings: Se&rver Settings | &Backup Settings | &Restore Settings"_s,
                           u"&Logs: Last &Backup Log | Last &Restore Log"_s,
                           u"&Help: Program Help | Visit &Website | Check &for Updates | "
                           "&About Program"_s}));
    // Separators are written as "-" so their positions are checked along with the items.
    QStringList tray;
    for (QAction *item : w.trayMenu.actions())
        tray.append(item->isSeparator() ? u"-"_s : item->text());
    EXPECT_EQ(tray,
              (QStringList{u"&About"_s, u"&Help"_s, u"&Website"_s, u"-"_s, u"&Server Settings"_s,
                           u"Last &Backup Log"_s, u"Last &Restore Log"_s, u"-"_s, u"E&xit"_s}));
    ASSERT_NE(w.tabControl, nullptr);
    EXPECT_EQ(w.tabControl->tabText(0), u"Backup"_s);
    EXPECT_EQ(w.tabControl->tabText(1), u"Restore"_s);
    // The Backup page is the one selected at start.
    EXPECT_EQ(w.tabControl->currentWidget(), w.tabControl->backupPage);
}

TEST_F(ConfigurationDialog, ServerSettingsConfirmedReachTheSettingsAndTheStore)
{
    // Starts with wrong credentials, so every value checked afterwards can only come from the
    // dialog.
    MainWindow m(u"127.0.0.1"_s, 21, u"old"_s, u"old"_s);
    CCorvaneDlg &w = *m.window;
    // Fills in the working port, user and password, keeps the host loaded from the store, calls
    // Save directly and waits for the login test before returning the dialog's result to the
    // window.
    m.answerDialog = [&](QDialog &dialog) {
        auto &server = dynamic_cast<CConfiguration &>(dialog);
        server.portEdit->setText(QString::number(server_->Port()));
        server.userEdit->setText(server_->User());
        server.passwordEdit->setText(server_->Password());
        QSignalSpy tested(&server, &CConfiguration::LoginTested);
        server.Save();
        EXPECT_TRUE(tested.wait(30000));
        return server.result();
    };
    w.serverSettingsAction->trigger();
    const ServerLogin s = w.Core().Server();
    EXPECT_EQ(s.port, server_->Port());
    EXPECT_EQ(s.user, server_->User());
    EXPECT_EQ(s.password, server_->Password());
    QStringList values(3);
    CCommonFunctions common;
    // The store must hold the same values the core now uses.
    common.ReadRegistryStrings(Key, {u"PORT"_s, u"UID"_s, u"CODE"_s}, values);
    EXPECT_EQ(values, (QStringList{QString::number(server_->Port()), server_->User(),
                                   server_->Password()}));
}

TEST(MainWindowPages, TheBackupSetIsCountedOffTheWindowsThread)
{
    MainWindow m;
    CCorvaneDlg &w = *m.window;
    const QLabel *total = w.tabControl->backupPage->totalLabel;
    // Three files, two of them in a subfolder, so the count must go through folders.
    m.box.user.Folder().Write(u"tree/a"_s, "a");
    m.box.user.Folder().Write(u"tree/b/c"_s, "c");
    m.box.user.Folder().Write(u"tree/b/d"_s, "d");
    QString error;
    // Adding the folder returns before counting ends. The total arrives later from another thread.
    ASSERT_TRUE(w.Core().AddToBackupSet({m.box.user.Folder().File(u"tree"_s)}, nullptr, error));
    // The total arrives from the counting thread with the core's status.
    QTRY_COMPARE_WITH_TIMEOUT(total->text(), u"3"_s, 30000);
    EXPECT_EQ(w.Core().Status().totalBackupFiles, 3u);
    // A cleared set is 0 at once, and stays 0.
    ASSERT_TRUE(w.Core().ClearBackupSet(error));
    EXPECT_EQ(total->text(), u"0"_s);
}

TEST(MainWindowTray, CloseAndEscapeHideIntoTheTrayAndADoubleClickBringsItBack)
{
    MainWindow m;
    CCorvaneDlg &w = *m.window;
    // Tray presence is forced, so the test does not depend on the desktop it runs under.
    w.trayAvailable = [] { return true; };
    QSignalSpy finished(&w, &QDialog::finished);
    EXPECT_EQ(w.trayIconShown, 0);

    // Closing only hides the window and shows the tray icon, counted by trayIconShown.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.trayIconShown, 1);
    EXPECT_EQ(w.TrayToolTip(), u"Larkvault"_s);
    EXPECT_EQ(w.TrayIconId(), CorvaneIcons::ProgramId);
    // A second close while the icon is already shown must not add another.
    w.close(); // the icon is there already: only hidden
    EXPECT_EQ(w.trayIconShown, 1);

    w.TrayLeftButtonDown(QPoint()); // a single click does nothing
    EXPECT_FALSE(w.isVisible());
    // A double click shows the window again, removes the icon and keeps the window on top.
    w.TrayLeftDoubleClick(QPoint());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.trayIconShown, 0);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);

    // Escape and Enter never end the program.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.trayIconShown, 1);
    w.TrayLeftDoubleClick(QPoint());
    w.accept();
    EXPECT_TRUE(w.isVisible());

    // Minimising hides it into the tray as well.
    w.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!w.isVisible());
    EXPECT_EQ(w.trayIconShown, 1);
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
    // None of close, Escape, accept or minimising ended the dialog.
    EXPECT_EQ(finished.count(), 0);
}

TEST(MainWindowTray, WithoutATrayCloseMinimises)
{
    MainWindow m;
    CCorvaneDlg &w = *m.window;
    // Without a tray, close must leave the window visible but minimised, with no icon shown.
    w.trayAvailable = [] { return false; };
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_EQ(w.trayIconShown, 0);
}

TEST_F(PyServerSuite, BusyIconAndTipsFollowABackupStartedFromThePage)
{
    MainWindow m(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password());
    CCorvaneDlg &w = *m.window;
    CCorvaneCore &core = w.Core();
    StoredSettings changed = core.Settings();
    // No pause between blocks, so the transfer finishes quickly.
    changed.blockPauseMs = 0;
    changed.startDateTime = 1; // workers send only with a schedule start set
    QString error;
    ASSERT_TRUE(core.ApplySettings(changed, error)) << S(error);
    const QString folder = m.box.user.Folder().Path() + u"/files"_s;
    // Three 200000-byte files with a different seed each, so their contents differ.
    for (int i = 0; i < 3; ++i)
        m.box.user.Folder().Write(u"files/f"_s + QString::number(i) + u".bin"_s,
                                  TestFiles::RandomBytes(200000, i));
    ASSERT_TRUE(core.AddToBackupSet({folder}, nullptr, error)) << S(error);

    QList<QPair<int, QString>> tray;
    // Records every tray update, in order, so the test can check the busy tips and the idle state
    // at the end.
    QObject::connect(&w, &CTrayDialog::TrayUpdated, &w, [&](int id, const QString &tip) {
        tray.append({id, tip});
    });
    // An Exit while the backup runs, answered No, changes nothing.
    bool askedExit = false;
    // At the first busy update, Exit is queued with a zero timer so it runs from the event loop
    // while the backup is still going, not inside the signal. It is answered No, and askedExit
    // limits this to one time.
    QObject::connect(&w, &CTrayDialog::TrayUpdated, &w, [&](int id, const QString &tip) {
        if (!askedExit && id == CorvaneIcons::BusyId && tip == u"Backup in Progress"_s) {
            askedExit = true;
            QTimer::singleShot(0, &w, [&] {
                m.boxes.answer = QMessageBox::No;
                w.exitAction->trigger();
            });
        }
    });
    QStringList logs;
    // Accepts every dialog and notes each log viewer's title, marked "(auto)" when it was started
    // with its countdown.
    m.answerDialog = [&](QDialog &dialog) {
        if (auto *viewer = qobject_cast<CInfo *>(&dialog))
            logs.append(viewer->windowTitle() + (viewer->Counting() ? u" (auto)"_s : u""_s));
        return int(QDialog::Accepted);
    };
    QSignalSpy passes(&core, &CCorvaneCore::BackupPassEnded);
    QSignalSpy listings(&core, &CCorvaneCore::ListingEnded);
    QSignalSpy finished(&w, &QDialog::finished);

    w.tabControl->backupPage->startButton->click();
    // The count is checked first because the pass may have ended before wait is reached. On
    // failure the core's status and problem text are printed.
    ASSERT_TRUE(passes.count() > 0 || passes.wait(60000))
        << S(core.Status().backupStatus) << " / " << S(core.Status().backupProblem);
    // The first argument of the first pass must be true.
    EXPECT_TRUE(passes.first().first().toBool());
    // The tray's "Downloading New Restore Set" tip shows a listing of the restore set following
    // the backup; the test waits for it too.
    ASSERT_TRUE(listings.count() > 0 || listings.wait(60000));

    EXPECT_TRUE(askedExit);
    EXPECT_TRUE(m.boxes.texts.contains(
        u"One or more Backup(s) are not finished yet? Do you still want to exit?"_s));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(logs, QStringList{u"Backup Complete (auto)"_s});
    const QPair<int, QString> busy{CorvaneIcons::BusyId, u"Backup in Progress"_s};
    const QPair<int, QString> listing{CorvaneIcons::BusyId, u"Downloading New Restore Set"_s};
    const QPair<int, QString> idle{CorvaneIcons::ProgramId, u"Larkvault"_s};
    EXPECT_TRUE(tray.contains(busy));
    EXPECT_TRUE(tray.contains(listing));
    ASSERT_FALSE(tray.isEmpty());
    // After both runs, the tray must end on the program's idle icon and tip.
    EXPECT_EQ(tray.last(), idle);
    EXPECT_EQ(w.tabControl->backupPage->statusLabel->text(), u"Backup Complete"_s);
    EXPECT_FALSE(core.Status().backupActive);
    // Counts every file under the server's root, subfolders included. It must match the three
    // sent.
    int onServer = 0;
    for (QDirIterator it(server_->Root().Path(), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++onServer;
    EXPECT_EQ(onServer, 3);

    // With nothing running, Exit asks nothing, saves and ends the window.
    m.boxes.texts.clear();
    // The config file is removed, so its presence afterwards proves that Exit saved.
    std::remove(LocalFile::Native(m.box.UserFile(u"config"_s)).constData());
    w.exitAction->trigger();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(m.boxes.texts.isEmpty());
    EXPECT_TRUE(LocalFile::Exists(m.box.UserFile(u"config"_s)));
}

// ---------------------------------------------------------------------------
// The log viewer

TEST(LogViewer, TitleChoosesTheLogAndTheDateLineShowsItsTime)
{
    Sandbox box;
    const QString folder = box.user.UserFolder();
    // A log path with blanks in it must come through as one line.
    LocalFile::WriteAtomically(folder + u"/backup.log"_s,
                               "/home/ann/a.txt\n/home/ann/a rather long name/b.txt\n/c\n");
    LocalFile::WriteAtomically(folder + u"/restore.log"_s, "/r1\n/r2\n");
    // Monday, March 03, 2008 04:05 PM local time.
    std::tm local{};
    local.tm_year = 108;
    local.tm_mon = 2;
    local.tm_mday = 3;
    local.tm_hour = 16;
    local.tm_min = 5;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    for (const char *name : {"/backup.log", "/restore.log"}) {
        // The access and modification times are both set, so the viewer's date line has a known
        // time to show.
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, LocalFile::Native(folder + QLatin1String(name)).constData(),
                              times, 0),
                  0);
    }
    const QString dated = u"Log Dated: Monday, March 03, 2008 04:05 PM"_s;
    struct Case {
        QString title;
        QString frame;
        QStringList lines;
    };
    const QStringList backup{u"/home/ann/a.txt"_s, u"/home/ann/a rather long name/b.txt"_s,
                             u"/c"_s};
    const QStringList restore{u"/r1"_s, u"/r2"_s};
    // Only the four exact titles choose a log. "Backup complete" with a lower-case c matches none,
    // so the frame reads just "Log" and shows no lines.
    const Case cases[] = {
        {u"Backup Complete"_s, dated, backup},   {u"Backup Partially Complete"_s, dated, backup},
        {u"Restore Complete"_s, dated, restore}, {u"Restore Partially Complete"_s, dated, restore},
        {u"Backup complete"_s, u"Log"_s, {}},    {u"Anything"_s, u"Log"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(S(c.title));
        // The last argument is false, so no countdown starts.
        CInfo viewer(c.title, u"/usr/bin"_s, folder, false);
        EXPECT_EQ(viewer.windowTitle(), c.title);
        EXPECT_EQ(viewer.frame->title(), c.frame);
        QStringList shown;
        for (int i = 0; i < viewer.list->count(); ++i)
            shown.append(viewer.list->item(i)->text());
        EXPECT_EQ(shown, c.lines);
        EXPECT_TRUE(viewer.windowFlags() & Qt::WindowStaysOnTopHint);
    }

    // An empty log: the date line and no lines.
    LocalFile::WriteAtomically(folder + u"/backup.log"_s, QByteArray());
    CInfo empty(u"Backup Complete"_s, QString(), folder, false);
    EXPECT_TRUE(empty.frame->title().startsWith(u"Log Dated: "_s));
    EXPECT_EQ(empty.list->count(), 0);
}

TEST(LogViewer, CountdownClosesAfterTwentyFiveTicksUnlessOkStopsIt)
{
    Sandbox box;
    const QString folder = box.user.UserFolder();
    {
        CInfo viewer(u"Backup Complete"_s, QString(), folder, true);
        viewer.show();
        EXPECT_TRUE(viewer.Counting());
        EXPECT_EQ(viewer.okButton->text(), u"OK"_s);
        QSignalSpy closed(&viewer, &QDialog::finished);
        // Ticks are driven by hand, not by a timer. After CountdownSeconds - 1 ticks, one second
        // is left: "OK [1 s]".
        for (int i = 1; i < CInfo::CountdownSeconds; ++i)
            viewer.Tick();
        EXPECT_EQ(viewer.okButton->text(), u"OK [1 s]"_s);
        EXPECT_EQ(closed.count(), 0);
        // The last tick closes the viewer and stops the countdown.
        viewer.Tick();
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(viewer.Counting());
    }
    {
        CInfo viewer(u"Restore Complete"_s, QString(), folder, true);
        viewer.show();
        QSignalSpy closed(&viewer, &QDialog::finished);
        for (int i = 0; i < 10; ++i)
            viewer.Tick();
        // The first click after 10 ticks freezes the label at 15 s left (25 - 10) and keeps the
        // viewer open. The second click closes it.
        viewer.okButton->click(); // stops the countdown, stays open
        EXPECT_FALSE(viewer.Counting());
        EXPECT_EQ(viewer.okButton->text(), u"OK [15 s]"_s);
        EXPECT_EQ(closed.count(), 0);
        viewer.okButton->click();
        EXPECT_EQ(closed.count(), 1);
    }
    {
        // With the countdown off, a single click on OK closes the viewer.
        CInfo viewer(u"Backup Complete"_s, QString(), folder, false);
        viewer.show();
        EXPECT_FALSE(viewer.Counting());
        QSignalSpy closed(&viewer, &QDialog::finished);
        viewer.okButton->click();
        EXPECT_EQ(closed.count(), 1);
    }
}

// ---------------------------------------------------------------------------
// The files the installation puts on the desktop

TEST(ShippedFiles, DesktopEntryAndMetainfoValidate)
{
    struct Check {
        const char *tool;
        QStringList args;
    };
    // The shipped files are taken from the source tree, through a macro set at build time.
    const QString resources = QStringLiteral(LARKVAULT_SOURCE_DIR "/resources/");
    const Check checks[] = {
        {"desktop-file-validate", {resources + u"org.larkvault.Larkvault.desktop"_s}},
        {"appstreamcli",
         {u"validate"_s, u"--no-net"_s, resources + u"org.larkvault.Larkvault.metainfo.xml"_s}},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.tool);
        QProcess tool;
        // Merged channels, so a validator's complaints on either stream reach the failure message.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QString::fromLatin1(c.tool), c.args);
        // A tool that cannot be started makes the test skip, not fail.
        if (!tool.waitForStarted(10000))
            GTEST_SKIP() << c.tool << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(tool.waitForFinished(60000));
        // Exit code 0 means the file passed the validator. Otherwise its output is printed.
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    }
}
