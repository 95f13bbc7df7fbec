/*
 * Implements the main window. Menus and a tray menu route commands to the core and to the
 * settings, log, help, update and about dialogs. Initialise runs start-up in order: user folders,
 * the single-instance lock, the core's StartUp, then the tab pages, tray icon and timers.
 * runDialog, runMessageBox and openUrl are hooks that these dialogs and messages go through.
 * Closing or Escape only hides the window to the tray; OnExit and the updater's callback are the
 * two places that call done().
 */
#include "desktop/CCorvaneDlg.h"

#include "desktop/CAboutDlg.h"
#include "desktop/CBackupSettings.h"
#include "desktop/CConfiguration.h"
#include "desktop/CInfo.h"
#include "desktop/CMyTabCtrl.h"
#include "desktop/CRestoreSettings.h"
#include "desktop/CorvaneIcons.h"
#include "desktop/CorvaneUpdater.h"
#include "desktop/ProgramFiles.h"
#include "settings/ByteText.h"
#include "settings/RegistryKey.h"
#include "settings/UserPaths.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CCorvaneDlg::CCorvaneDlg(QWidget *parent) : CTrayDialog(parent), core_(this)
{
    setWindowTitle(u"Larkvault"_s);
    // A caption, a minimise box and a close box; no maximise box, and the
    // size follows the pages.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(CorvaneIcons::Program());
    runDialog = [](QDialog &dialog) { return dialog.exec(); };
    runMessageBox = [](QMessageBox &box) { return box.exec(); };
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    menuBar = new QMenuBar(this);
    BuildMenus();
    auto *layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    // The window takes the size its menu bar and pages ask for, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CCorvaneDlg::~CCorvaneDlg()
{
    // The pages read the core while they live: they go first.
    delete tabControl;
    tabControl = nullptr;
}

void CCorvaneDlg::BuildMenus()
{
    // Wires each menu item to a member command and returns it so the QAction can be kept in a
    // public field.
    auto add = [this](QMenu *menu, const QString &text, void (CCorvaneDlg::*command)()) {
        QAction *action = menu->addAction(text);
        connect(action, &QAction::triggered, this, command);
        return action;
    };
    QMenu *main = menuBar->addMenu(u"&Main"_s);
    exitAction = add(main, u"E&xit"_s, &CCorvaneDlg::OnExit);
    QMenu *settingsMenu = menuBar->addMenu(u"&Settings"_s);
    serverSettingsAction = add(settingsMenu, u"Se&rver Settings"_s, &CCorvaneDlg::OnServerSettings);
    backupSettingsAction = add(settingsMenu, u"&Backup Settings"_s, &CCorvaneDlg::OnBackupSettings);
    restoreSettingsAction =
        add(settingsMenu, u"&Restore Settings"_s, &CCorvaneDlg::OnRestoreSettings);
    QMenu *logs = menuBar->addMenu(u"&Logs"_s);
    backupLogAction = add(logs, u"Last &Backup Log"_s, &CCorvaneDlg::OnBackupLog);
    restoreLogAction = add(logs, u"Last &Restore Log"_s, &CCorvaneDlg::OnRestoreLog);
    QMenu *help = menuBar->addMenu(u"&Help"_s);
    helpAction = add(help, u"Program Help"_s, &CCorvaneDlg::OnProgramHelp);
    websiteAction = add(help, u"Visit &Website"_s, &CCorvaneDlg::OnVisitWebsite);
    updatesAction = add(help, u"Check &for Updates"_s, &CCorvaneDlg::OnCheckForUpdates);
    // No window menu here to add "&About Larkvault..." to: the Help menu's
    // item is the only way to the About dialog.
    aboutAction = add(help, u"&About Program"_s, &CCorvaneDlg::OnAbout);
}

void CCorvaneDlg::BuildTrayMenu()
{
    // The tray menu offers a subset of the commands; Backup Settings, Restore Settings and the
    // update check are reached only from the window menu.
    auto add = [this](const QString &text, void (CCorvaneDlg::*command)()) {
        connect(trayMenu.addAction(text), &QAction::triggered, this, command);
    };
    add(u"&About"_s, &CCorvaneDlg::OnAbout);
    add(u"&Help"_s, &CCorvaneDlg::OnProgramHelp);
    add(u"&Website"_s, &CCorvaneDlg::OnVisitWebsite);
    trayMenu.addSeparator();
    add(u"&Server Settings"_s, &CCorvaneDlg::OnServerSettings);
    add(u"Last &Backup Log"_s, &CCorvaneDlg::OnBackupLog);
    add(u"Last &Restore Log"_s, &CCorvaneDlg::OnRestoreLog);
    trayMenu.addSeparator();
    add(u"E&xit"_s, &CCorvaneDlg::OnExit);
}

int CCorvaneDlg::StartupError(const QString &text, int exitCode)
{
    QMessageBox box(QMessageBox::Critical, u"Larkvault"_s, text, QMessageBox::Ok, this);
    runMessageBox(box);
    return exitCode;
}

int CCorvaneDlg::Initialise()
{
    // One Larkvault per user: the desktop program and the command line take
    // the same lock. A second start ends quietly.
    const QString configFolder = UserPaths::ConfigFolder();
    const QString userFolder = UserPaths::UserFolder();
    if (configFolder.isEmpty() || userFolder.isEmpty())
        return StartupError(u"No User Dir found. Please install again."_s, 0);
    // AlreadyRunning returns 0 with no message. Failed shows the lock's error text and also ends
    // with 0.
    switch (instanceLock_.Acquire(configFolder)) {
    case InstanceLock::Acquired:
        break;
    case InstanceLock::AlreadyRunning:
        return 0;
    case InstanceLock::Failed:
        return StartupError(ByteText::Display(instanceLock_.ErrorText()), 0);
    }

    QString message;
    // A non-zero result from StartUp is shown with its message and becomes the program's exit
    // code.
    const int keys = core_.StartUp(message);
    if (keys != 0)
        return StartupError(message, keys);

    // The pages are created only after StartUp succeeded, with the core and this window handed to
    // them.
    tabControl = new CMyTabCtrl(core_, *this, this);
    layout()->addWidget(tabControl);

    TraySetIcon(CorvaneIcons::ProgramId, CorvaneIcons::Program());
    TraySetToolTip(u"Larkvault"_s);
    BuildTrayMenu();

    // Refresh runs before counting, so the pages show at once, and again after CountBackupSet
    // returns to pick up what it set.
    Refresh();
    core_.StartTimers();
    // A set of large trees takes a while to count: the window shows at once
    // and the total follows.
    core_.SetCountOffThread(true);
    core_.CountBackupSet();
    Refresh();

    // This message appears only when TakeFileFallbackNotice returns true.
    if (RegistryKey::TakeFileFallbackNotice())
        ShowMessage(u"No keyring answered: the password and the encryption keys are stored in "
                    "a file only you can read ("_s
                    + ByteText::Display(UserPaths::StoreFile()) + u")."_s);
    // -1 tells the caller that start-up succeeded and the event loop should run.
    return -1;
}

bool CCorvaneDlg::AskYesNo(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, u"Larkvault"_s, text,
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so Enter does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return runMessageBox(box) == QMessageBox::Yes;
}

void CCorvaneDlg::ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Information, u"Larkvault"_s, text, QMessageBox::Ok, this);
    runMessageBox(box);
}

void CCorvaneDlg::ShowLog(const QString &title, bool autoClose)
{
    // Each log view is built from the install folder and user folder the core reports at that
    // moment.
    CInfo viewer(title, core_.Settings().installDir, core_.UserFolder(), autoClose, this);
    runDialog(viewer);
}

void CCorvaneDlg::SetTray(bool busy, const QString &tip)
{
    // Busy and idle each set an icon id and image together; TrayUpdate applies the new icon and
    // tip.
    if (busy)
        TraySetIcon(CorvaneIcons::BusyId, CorvaneIcons::Busy());
    else
        TraySetIcon(CorvaneIcons::ProgramId, CorvaneIcons::Program());
    TraySetToolTip(tip);
    TrayUpdate();
}

void CCorvaneDlg::Refresh()
{
    // No pages exist before Initialise creates them or after the destructor removes them, so there
    // is nothing to refresh then.
    if (tabControl)
        tabControl->RefreshPages();
}

void CCorvaneDlg::OnExit()
{
    // When core_.Exit() returns false the program goes on and the window is left as it is.
    if (!core_.Exit())
        return;
    TrayHide();
    // done() emits finished, which the application connects to ending the event loop.
    done(QDialog::Accepted);
}

void CCorvaneDlg::OnServerSettings()
{
    CConfiguration dialog(this);
    // autoAccept 0 makes the dialog show here as it does not at start-up, and the login test uses
    // the current timeout setting.
    dialog.autoAccept = 0;
    dialog.timeoutSeconds = core_.Settings().timeoutSeconds;
    dialog.runMessageBox = runMessageBox;
    // The core stores the account and takes it into its settings at once.
    dialog.store = [this](const ServerLogin &login, QString &error) {
        return core_.StoreServer(login, error);
    };
    QString message;
    if (!dialog.Load(message)) {
        ShowMessage(message);
        return;
    }
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    // Settings are saved only after an accepted dialog; Cancel leaves them as they were.
    core_.SaveSettings();
    Refresh();
}

void CCorvaneDlg::OnBackupSettings()
{
    // This window is passed as the ICorvaneUi, so the dialog's messages come here rather than
    // going to a MessageBoxUi of its own.
    CBackupSettings dialog(core_, this, this);
    runDialog(dialog);
    // Refresh runs whatever the result, since key import and export act at once even when the
    // dialog is discarded.
    Refresh();
}

void CCorvaneDlg::OnRestoreSettings()
{
    CRestoreSettings dialog(core_, this, this);
    runDialog(dialog);
    Refresh();
}

void CCorvaneDlg::OnBackupLog()
{
    ShowLog(u"Backup Complete"_s, false);
}

void CCorvaneDlg::OnRestoreLog()
{
    ShowLog(u"Restore Complete"_s, false);
}

namespace {

// A setting's address (a URL or a local file), or the README shipped with the
// program when it is empty.
QUrl Address(const QString &setting)
{
    // A blank or whitespace-only setting falls back to the shipped README.
    if (setting.trimmed().isEmpty())
        return ProgramFiles::Readme();
    // fromUserInput accepts a bare host name or a local path as well as a full URL.
    return QUrl::fromUserInput(ByteText::Display(setting.trimmed()));
}

} // namespace

QUrl CCorvaneDlg::HelpAddress() const
{
    return Address(core_.Settings().helpAddress);
}

QUrl CCorvaneDlg::WebsiteAddress() const
{
    return Address(core_.Settings().websiteAddress);
}

void CCorvaneDlg::OnProgramHelp()
{
    const QUrl address = HelpAddress();
    // An empty URL and a failed open both end in the same message.
    if (address.isEmpty() || !openUrl(address))
        ShowMessage(u"The help page could not be opened."_s);
}

void CCorvaneDlg::OnVisitWebsite()
{
    const QUrl address = WebsiteAddress();
    if (address.isEmpty() || !openUrl(address))
        ShowMessage(u"The web site could not be opened."_s);
}

CorvaneUpdater &CCorvaneDlg::Updater()
{
    // Created on first use and kept. Its hooks call this window's runMessageBox and runDialog at
    // the moment they run, so replacements made later still apply.
    if (!updater_) {
        // The update has stopped the runs and saved the settings before it
        // ends the program: no question, as Exit would ask.
        updater_ = std::make_unique<CorvaneUpdater>(core_, this, [this] {
            TrayHide();
            done(QDialog::Accepted);
        });
        updater_->Ui().runMessageBox = [this](QMessageBox &box) { return runMessageBox(box); };
        updater_->Ui().runDialog = [this](QDialog &dialog) { return runDialog(dialog); };
    }
    return *updater_;
}

void CCorvaneDlg::OnCheckForUpdates()
{
    Updater().Run();
}

void CCorvaneDlg::OnAbout()
{
    CAboutDlg dialog(this);
    runDialog(dialog);
}

void CCorvaneDlg::accept()
{
    // Enter where no page takes it: the program goes on.
}

void CCorvaneDlg::reject()
{
    // Escape: as the close box.
    HideToTray();
}

void CCorvaneDlg::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window alive; hiding it leaves the program running in the
    // notification area.
    event->ignore();
    HideToTray();
}
