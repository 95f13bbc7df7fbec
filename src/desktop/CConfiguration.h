#pragma once

#include "shell/CoreStatus.h"

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLineEdit;
class QMessageBox;
class QPushButton;

// "Server Configuration": the FTP server's address, user name, password and
// port. Save tests the login (on a thread of its own, so the window stays
// live and Cancel still works) and stores the four values in the registry
// key only when the server accepted them.
class CConfiguration : public QDialog
{
    Q_OBJECT
public:
    explicit CConfiguration(QWidget *parent = nullptr);
    ~CConfiguration() override;

    // Reads the stored values into the fields. False when the user folder
    // cannot be known (message: what to show).
    bool Load(QString &message);
    // At start-up with a user name stored, the dialog is taken as confirmed
    // without being shown and without a login test.
    bool AutoAccepts() const { return autoAccept == 1 && !user.isEmpty(); }

    // Save (button and Enter): trims, checks, tests the login, stores.
    void Save();
    bool Testing() const { return testing_; }
    // Login tests still running, also those of dialogs closed meanwhile.
    static int LoginTestsRunning();

    // The values as bytes (see ByteText), after Load or a successful Save.
    QString host;
    unsigned port = 21;
    QString user;
    QString password;
    QString installDir;
    // SECURITY and TLS_FINGERPRINT as stored.
    FtpSecurity security = FtpSecurity::Plain;
    QString fingerprint;
    int autoAccept = 1;
    // How long the login test waits for the server.
    int timeoutSeconds = 60;

    // Stores an account the server accepted (INSTALL_DIR written back as
    // read); false with error when the store could not be written. The main
    // window hands the core's store in.
    std::function<bool(const ServerLogin &, QString &error)> store;
    // Shows a message box; tests replace it to answer it.
    std::function<int(QMessageBox &)> runMessageBox;
    // Shows a certificate the system does not vouch for and asks whether to
    // trust it (CCertificateDlg); tests replace it to answer it.
    std::function<bool(const FtpCertificate &, const QString &previous)> confirmCertificate;

    QLineEdit *hostEdit;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QLineEdit *portEdit;
    // Beside the port: TLS where offered, TLS required, or plain FTP.
    QComboBox *securityBox;
    QPushButton *saveButton;
    QPushButton *cancelButton;

signals:
    // A login test ended and its result was acted on.
    void LoginTested(bool accepted);

private:
    void StartTest();
    void LoginDone(const ServerLoginResult &result);
    void ShowFields();

    bool testing_ = false;
    // What Save is testing, stored only when the server accepted it.
    QString triedHost_;
    unsigned triedPort_ = 0;
    QString triedUser_;
    QString triedPassword_;
    FtpSecurity triedSecurity_ = FtpSecurity::Detect;
    QString triedFingerprint_;
};
