#include "desktop/CCorvaneApp.h"

#include "desktop/CConfiguration.h"
#include "desktop/CCorvaneDlg.h"
#include "desktop/CorvaneIcons.h"
#include "desktop/ProgramFiles.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/UserPaths.h"

#include <QApplication>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

CCorvaneApp::CCorvaneApp()
{
    runDialog = [](QDialog &dialog) { return dialog.exec(); };
    runMessageBox = [](QMessageBox &box) { return box.exec(); };
}

CCorvaneApp::~CCorvaneApp()
{
    mainWindow_.reset();
    configuration_.reset();
}

int CCorvaneApp::Message(const QString &text, int exitCode)
{
    QMessageBox box(QMessageBox::Critical, u"Larkvault"_s, text, QMessageBox::Ok);
    runMessageBox(box);
    return exitCode;
}

int CCorvaneApp::Start()
{
    // The window hides into the notification area: only Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(CorvaneIcons::Program());

    // The first start of a user does what an installation does for them:
    // the private store with INSTALL_DIR and the still empty keys, and the
    // user folder. Later starts leave the store as it is.
    if (UserPaths::StoreFile().isEmpty() || UserPaths::UserFolder().isEmpty())
        return Message(u"No User Dir found. Please install again."_s, 0);
    if (!LocalFile::Exists(UserPaths::StoreFile())) {
        QString error;
        if (!PerUserInstall::Run(ProgramFiles::ProgramFolder(), error))
            return Message(ByteText::Display(error), 1);
    }

    configuration_ = std::make_unique<CConfiguration>();
    configuration_->runMessageBox = runMessageBox;
    QString message;
    if (!configuration_->Load(message))
        return Message(message, 0);
    if (!configuration_->AutoAccepts() && runDialog(*configuration_) != QDialog::Accepted)
        return 0;

    mainWindow_ = std::make_unique<CCorvaneDlg>();
    mainWindow_->runMessageBox = runMessageBox;
    const int code = mainWindow_->Initialise();
    if (code >= 0)
        return code;
    QObject::connect(mainWindow_.get(), &QDialog::finished, qApp,
                     [] { QCoreApplication::exit(0); });
    mainWindow_->show();
    return -1;
}

int CCorvaneApp::Run()
{
    const int code = Start();
    if (code >= 0)
        return code;
    return QApplication::exec();
}
