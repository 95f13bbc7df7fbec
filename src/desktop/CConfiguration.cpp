#include "desktop/CConfiguration.h"

#include "desktop/CorvaneIcons.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/UserPaths.h"
#include "shell/CCorvaneCore.h"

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

const QStringList &Names()
{
    static const QStringList names{u"HOST"_s, u"PORT"_s, u"UID"_s, u"CODE"_s, u"INSTALL_DIR"_s};
    return names;
}

// Leading digits as a number, 0 when there are none (a stored port).
unsigned Decimal(const QString &text)
{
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

std::atomic<int> loginTestsRunning{0};

} // namespace

CConfiguration::CConfiguration(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"Server Configuration"_s);
    setWindowIcon(CorvaneIcons::Program());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    runMessageBox = [](QMessageBox &box) { return box.exec(); };
    store = [this](const ServerLogin &login, QString &error) {
        CCommonFunctions common;
        if (common.WriteRegistryStrings(KeyName, Names(),
                                        {login.host, QString::asprintf("%u", login.port),
                                         login.user, login.password, installDir})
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
    portEdit->setValidator(new QIntValidator(0, 65535, portEdit));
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
    fields->addWidget(portEdit, 3, 1, Qt::AlignLeft);
    fields->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(hostEdit, userEdit);
    setTabOrder(userEdit, passwordEdit);
    setTabOrder(passwordEdit, portEdit);
    setTabOrder(portEdit, saveButton);
    setTabOrder(saveButton, cancelButton);
    ShowFields();
}

CConfiguration::~CConfiguration()
{
    password.fill(u'\0');
    triedPassword_.fill(u'\0');
}

int CConfiguration::LoginTestsRunning()
{
    return loginTestsRunning.load();
}

bool CConfiguration::Load(QString &message)
{
    if (UserPaths::UserFolder().isEmpty()) {
        message = u"No User Dir found. Please install again."_s;
        return false;
    }
    CCommonFunctions common;
    QStringList values(Names().size());
    if (common.ReadRegistryStrings(KeyName, Names(), values) != 0) {
        host = values[0];
        port = Decimal(values[1]);
        user = values[2];
        password = values[3];
        installDir = values[4];
    } else {
        host.clear();
        port = 21;
        user.clear();
        password.clear();
        installDir.clear();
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
}

void CConfiguration::Save()
{
    if (testing_)
        return;
    triedHost_ = ByteText::FromDisplay(hostEdit->text().trimmed());
    triedUser_ = ByteText::FromDisplay(userEdit->text().trimmed());
    triedPassword_ = ByteText::FromDisplay(passwordEdit->text().trimmed());
    triedPort_ = Decimal(portEdit->text());
    // Blanks or port 0: the dialog stays as it is.
    if (triedHost_.isEmpty() || triedUser_.isEmpty() || triedPassword_.isEmpty() || triedPort_ == 0)
        return;

    testing_ = true;
    saveButton->setEnabled(false);
    setCursor(Qt::BusyCursor);
    struct Outcome {
        int result = 0;
        QString cause;
    };
    auto outcome = std::make_shared<Outcome>();
    ++loginTestsRunning;
    const ServerLogin login{triedHost_, triedPort_, triedUser_, triedPassword_, {}, {}};
    QThread *thread = QThread::create([outcome, login, timeout = timeoutSeconds] {
        outcome->result = CCorvaneCore::TestServerLogin(login, timeout, outcome->cause) ? 1 : 0;
        --loginTestsRunning;
    });
    // A dialog closed meanwhile drops the answer; the thread ends on its own.
    connect(thread, &QThread::finished, this,
            [this, outcome] { LoginDone(outcome->result, outcome->cause); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CConfiguration::LoginDone(int result, const QString &cause)
{
    testing_ = false;
    saveButton->setEnabled(true);
    unsetCursor();
    if (result != 1) {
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
    QString error;
    if (!store(ServerLogin{triedHost_, triedPort_, triedUser_, triedPassword_, {}, {}}, error)) {
        QMessageBox box(QMessageBox::Warning, u"Larkvault"_s,
                        u"The server settings could not be stored."_s, QMessageBox::Ok, this);
        box.setInformativeText(ByteText::Display(error));
        runMessageBox(box);
        emit LoginTested(false);
        return;
    }
    host = triedHost_;
    port = triedPort_;
    user = triedUser_;
    password.fill(u'\0');
    password = triedPassword_;
    triedPassword_.fill(u'\0');
    emit LoginTested(true);
    accept();
}
