/*
 * Runs the server account dialog. Load reads seven registry values into the public fields, and
 * ShowFields copies them into the edits. Save reads the edits into the tried members and starts a
 * login test on a worker thread. LoginDone gets the result back on the dialog's thread: an
 * untrusted certificate the user accepts restarts the test pinned to it, a failure shows a
 * warning, and a success is written through store before the tried values replace the public ones.
 * testing_ blocks a second Save while a test runs, and an atomic counts the tests still running.
 */
#include "desktop/CConfiguration.h"

#include "desktop/CCertificateDlg.h"
#include "desktop/CorvaneIcons.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/UserPaths.h"
#include "shell/CCorvaneCore.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString KeyName = u"Software\\Larkvault"_s;

// The registry value names in the order that store and Load use: index 0 is the host and index 6
// the fingerprint.
const QStringList &Names()
{
    static const QStringList names{u"HOST"_s,        u"PORT"_s,     u"UID"_s,
                                   u"CODE"_s,        u"INSTALL_DIR"_s, u"SECURITY"_s,
                                   u"TLS_FINGERPRINT"_s};
    return names;
}

// Leading digits as a number, 0 when there are none (a stored port).
unsigned Decimal(const QString &text)
{
    // Digits build up in 64 bits, so the check below catches a value past 32 bits before the cast.
    // For example, "21 " gives 21, "8a0" gives 8 and "4294967296" gives 0.
    unsigned long long value = 0;
    for (const QChar c : text.trimmed()) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + static_cast<unsigned>(c.unicode() - u'0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<unsigned>(value);
}

// Shared by every dialog and decremented by the worker itself, so the count stays right after a
// dialog is destroyed mid-test.
std::atomic<int> loginTestsRunning{0};

} // namespace

CConfiguration::CConfiguration(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"Server Configuration"_s);
    setWindowIcon(CorvaneIcons::Program());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The defaults run real dialogs; tests replace these hooks after construction.
    runMessageBox = [](QMessageBox &box) { return box.exec(); };
    confirmCertificate = [this](const FtpCertificate &certificate, const QString &previous) {
        CCertificateDlg dialog(triedHost_, certificate, previous, this);
        return dialog.exec() == QDialog::Accepted;
    };
    // The default store writes all seven values in Names() order. The port goes out as unsigned
    // decimal, INSTALL_DIR as Load read it, and any security other than Plain as "1".
    store = [this](const ServerLogin &login, QString &error) {
        CCommonFunctions common;
        // A result of 2 from WriteRegistryStrings counts as success; any other value reports
        // common.lastError.
        if (common.WriteRegistryStrings(
                KeyName, Names(),
                {login.host, QString::asprintf("%u", login.port), login.user, login.password,
                 installDir, login.security == FtpSecurity::Plain ? u"0"_s : u"1"_s,
                 login.fingerprint})
            == 2)
            return true;
        error = common.lastError;
        return false;
    };

    auto *group = new QGroupBox(u"FTP Server Information"_s, this);
    auto *hostLabel = new QLabel(u"FTP Server Address:"_s, group);
    hostEdit = new QLineEdit(group);
    auto *userLabel = new QLabel(u"FTP Username:"_s, group);
    userEdit = new QLineEdit(group);
    auto *passwordLabel = new QLabel(u"FTP Password:"_s, group);
    passwordEdit = new QLineEdit(group);
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto *portLabel = new QLabel(u"FTP Port:"_s, group);
    portEdit = new QLineEdit(group);
    // The validator limits typing to 0..65535. A port of 0 gets past it and is refused by Save.
    portEdit->setValidator(new QIntValidator(0, 65535, portEdit));
    securityBox = new QComboBox(group);
    // Each item carries its FtpSecurity value, which Save reads back. The item order matters to
    // ShowFields, which selects by index 1 or 0.
    securityBox->addItem(u"TLS where offered"_s, static_cast<int>(FtpSecurity::Detect));
    securityBox->addItem(u"TLS required"_s, static_cast<int>(FtpSecurity::TlsRequired));
    securityBox->addItem(u"Plain FTP"_s, static_cast<int>(FtpSecurity::Plain));
    securityBox->setAccessibleName(u"Security"_s);
    hostLabel->setBuddy(hostEdit);
    userLabel->setBuddy(userEdit);
    passwordLabel->setBuddy(passwordEdit);
    portLabel->setBuddy(portEdit);
    // About 40 characters for the texts and 10 for the port, in the user's font.
    const int charWidth = QFontMetrics(hostEdit->font()).averageCharWidth();
    hostEdit->setMinimumWidth(charWidth * 40);
    portEdit->setFixedWidth(charWidth * 10);

    saveButton = new QPushButton(u"Save"_s, this);
    saveButton->setDefault(true);
    cancelButton = new QPushButton(u"Cancel"_s, this);
    connect(saveButton, &QPushButton::clicked, this, &CConfiguration::Save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *fields = new QGridLayout(group);
    fields->addWidget(hostLabel, 0, 0);
    fields->addWidget(hostEdit, 0, 1);
    fields->addWidget(userLabel, 1, 0);
    fields->addWidget(userEdit, 1, 1);
    fields->addWidget(passwordLabel, 2, 0);
    fields->addWidget(passwordEdit, 2, 1);
    fields->addWidget(portLabel, 3, 0);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(portEdit);
    portRow->addWidget(securityBox);
    portRow->addStretch();
    fields->addLayout(portRow, 3, 1);
    fields->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(hostEdit, userEdit);
    setTabOrder(userEdit, passwordEdit);
    setTabOrder(passwordEdit, portEdit);
    setTabOrder(portEdit, securityBox);
    setTabOrder(securityBox, saveButton);
    setTabOrder(saveButton, cancelButton);
    // Shows the member defaults (port 21, plain) until Load replaces them.
    ShowFields();
}

CConfiguration::~CConfiguration()
{
    // Both password copies are overwritten with NULs before the dialog goes away.
    password.fill(u'\0');
    triedPassword_.fill(u'\0');
}

int CConfiguration::LoginTestsRunning()
{
    return loginTestsRunning.load();
}

bool CConfiguration::Load(QString &message)
{
    // Without a user folder nothing is read, and the fields keep what they showed.
    if (UserPaths::UserFolder().isEmpty()) {
        message = u"No User Dir found. Please install again."_s;
        return false;
    }
    CCommonFunctions common;
    QStringList values(Names().size());
    // A non-zero result counts as values read. Zero falls back to port 21 and plain FTP with every
    // text empty.
    if (common.ReadRegistryStrings(KeyName, Names(), values) != 0) {
        host = values[0];
        port = Decimal(values[1]);
        user = values[2];
        password = values[3];
        installDir = values[4];
        // Only two states come back: any non-zero SECURITY number is TlsRequired, and zero or
        // non-numeric text is Plain. This matches the "1" and "0" that store writes.
        security = Decimal(values[5]) != 0 ? FtpSecurity::TlsRequired : FtpSecurity::Plain;
        fingerprint = values[6];
    } else {
        host.clear();
        port = 21;
        user.clear();
        password.clear();
        installDir.clear();
        security = FtpSecurity::Plain;
        fingerprint.clear();
    }
    ShowFields();
    return true;
}

void CConfiguration::ShowFields()
{
    hostEdit->setText(ByteText::Display(host));
    userEdit->setText(ByteText::Display(user));
    passwordEdit->setText(ByteText::Display(password));
    portEdit->setText(QString::number(port));
    // A plain account is asked again whether the server now offers TLS.
    securityBox->setCurrentIndex(security == FtpSecurity::TlsRequired ? 1 : 0);
}

void CConfiguration::Save()
{
    // While a test runs, further presses are ignored, Enter on the default button included.
    if (testing_)
        return;
    // Host, user and password are all trimmed and converted to stored bytes before the check
    // below.
    triedHost_ = ByteText::FromDisplay(hostEdit->text().trimmed());
    triedUser_ = ByteText::FromDisplay(userEdit->text().trimmed());
    triedPassword_ = ByteText::FromDisplay(passwordEdit->text().trimmed());
    triedPort_ = Decimal(portEdit->text());
    // Blanks or port 0: the dialog stays as it is.
    if (triedHost_.isEmpty() || triedUser_.isEmpty() || triedPassword_.isEmpty() || triedPort_ == 0)
        return;
    // The item's data, not its index, gives the mode, so Detect can be tried here even though Load
    // never yields it.
    triedSecurity_ = static_cast<FtpSecurity>(securityBox->currentData().toInt());
    // A certificate confirmed for this server stays trusted.
    triedFingerprint_ = triedHost_ == host && triedPort_ == port ? fingerprint : QString();
    StartTest();
}

void CConfiguration::StartTest()
{
    // testing_ and the disabled Save button stop a second test from starting until LoginDone
    // clears them.
    testing_ = true;
    saveButton->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The result lives in a shared block held by both the worker lambda and the finished handler,
    // so it lasts until whichever ends last.
    auto outcome = std::make_shared<ServerLoginResult>();
    // Counted before the thread exists and decremented inside it, so LoginTestsRunning covers the
    // whole span of the test.
    ++loginTestsRunning;
    const ServerLogin login{triedHost_,     triedPort_,     triedUser_,
                            triedPassword_, triedSecurity_, triedFingerprint_};
    // login and the timeout are copied into the lambda, so later edits cannot change what the
    // worker uses.
    QThread *thread = QThread::create([outcome, login, timeout = timeoutSeconds] {
        CCorvaneCore::TestServerLogin(login, timeout, *outcome);
        --loginTestsRunning;
    });
    // A dialog closed meanwhile drops the answer; the thread ends on its own.
    connect(thread, &QThread::finished, this, [this, outcome] { LoginDone(*outcome); });
    // The thread object deletes itself once finished, since nothing else keeps it.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CConfiguration::LoginDone(const ServerLoginResult &result)
{
    testing_ = false;
    saveButton->setEnabled(true);
    unsetCursor();
    const QString &cause = result.error;
    // Only a failed login flagged untrusted asks the user. changed passes on the fingerprint
    // trusted before so the prompt can say the certificate differs. A refused certificate falls
    // through to the failure message below.
    if (!result.ok && result.untrusted
        && confirmCertificate(result.certificate, result.changed ? triedFingerprint_ : QString())) {
        // Asked again, now trusting exactly the certificate the user saw.
        triedFingerprint_ = result.certificate.fingerprint;
        // Trusting a certificate implies TLS, so the retry requires it.
        triedSecurity_ = FtpSecurity::TlsRequired;
        // The retry reuses the tried host, user and password; LoginTested is not emitted for the
        // first attempt.
        StartTest();
        return;
    }
    if (!result.ok) {
        // The tried password is wiped on failure; the edit box still holds it, so the next Save
        // reads it again.
        triedPassword_.fill(u'\0');
        QMessageBox box(QMessageBox::Warning, u"Larkvault"_s,
                        u"Login Unsuccessful. Please check the info and try again."_s,
                        QMessageBox::Ok, this);
        if (!cause.isEmpty())
            box.setInformativeText(ByteText::Display(cause));
        runMessageBox(box);
        emit LoginTested(false);
        return;
    }
    // An account that could not be stored would be lost at the next start:
    // the user hears of it and the dialog stays.
    // A pin only for a certificate the system does not vouch for.
    const QString pinned =
        result.certificate.problem.isEmpty() ? QString() : result.certificate.fingerprint;
    // When problem is empty the system vouched for the certificate, so pinned stays empty and an
    // empty TLS_FINGERPRINT is stored.
    QString error;
    // The account is stored with the security the server actually used, which is Plain when a
    // Detect attempt found no TLS.
    if (!store(ServerLogin{triedHost_, triedPort_, triedUser_, triedPassword_, result.security,
                           pinned},
               error)) {
        QMessageBox box(QMessageBox::Warning, u"Larkvault"_s,
                        u"The server settings could not be stored."_s, QMessageBox::Ok, this);
        box.setInformativeText(ByteText::Display(error));
        runMessageBox(box);
        emit LoginTested(false);
        return;
    }
    // Shown only when a TLS mode was chosen but the session ended up plain; the account is already
    // stored by then.
    if (result.security == FtpSecurity::Plain && triedSecurity_ != FtpSecurity::Plain) {
        QMessageBox box(QMessageBox::Information, u"Larkvault"_s,
                        u"This server does not offer TLS: the password and the files travel "
                        "in clear."_s,
                        QMessageBox::Ok, this);
        runMessageBox(box);
    }
    // The public fields change only after the store succeeded, so a failed store leaves Load's
    // values in place.
    host = triedHost_;
    port = triedPort_;
    user = triedUser_;
    security = result.security;
    fingerprint = pinned;
    // The old password is wiped before it is replaced and the tried copy after, so only password
    // holds the new value.
    password.fill(u'\0');
    password = triedPassword_;
    triedPassword_.fill(u'\0');
    emit LoginTested(true);
    // LoginTested(true) reaches listeners before accept() closes the dialog.
    accept();
}
