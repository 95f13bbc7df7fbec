#pragma once

#include "desktop/CTrayDialog.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"
#include "shell/InstanceLock.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CMyTabCtrl;
class CorvaneUpdater;
class QAction;
class QMenuBar;
class QMessageBox;

// The main window "Larkvault": the menu bar, the tab control with the
// Backup and Restore pages, and the notification icon. It owns the core for
// the whole run and is the core's ICorvaneUi: its questions, messages, log
// viewer, icon and refreshes are drawn here.
//
// The close box and Escape hide it into the notification area (or minimise
// it where there is none); only the Exit command ends the program.
class CCorvaneDlg : public CTrayDialog, public ICorvaneUi
{
    Q_OBJECT
public:
    explicit CCorvaneDlg(QWidget *parent = nullptr);
    ~CCorvaneDlg() override;

    // The start-up of the window: single instance, user folder, keys,
    // settings, pages, notification icon, timers, the size of the backup
    // set. -1 when the window is ready to be shown; otherwise the program
    // ends with the exit code returned (a message was shown).
    int Initialise();

    CCorvaneCore &Core() { return core_; }
    // The update command behind "Check for Updates" (made at its first use).
    CorvaneUpdater &Updater();

    // ICorvaneUi
    bool AskYesNo(const QString &text) override;
    void ShowMessage(const QString &text) override;
    void ShowLog(const QString &title, bool autoClose) override;
    void SetTray(bool busy, const QString &tip) override;
    void Refresh() override;

    // Menu commands.
    void OnExit();
    void OnServerSettings();
    void OnBackupSettings();
    void OnRestoreSettings();
    void OnBackupLog();
    void OnRestoreLog();
    void OnProgramHelp();
    void OnVisitWebsite();
    void OnCheckForUpdates();
    void OnAbout();

    // The help page and the web site: settings where given, else the README
    // that came with the program.
    QUrl HelpAddress() const;
    QUrl WebsiteAddress() const;

    // Runs a dialog or a message box modally, opens an address in the
    // browser; tests replace them to answer.
    std::function<int(QDialog &)> runDialog;
    std::function<int(QMessageBox &)> runMessageBox;
    std::function<bool(const QUrl &)> openUrl;

    QMenuBar *menuBar;
    CMyTabCtrl *tabControl = nullptr;
    QAction *exitAction;
    QAction *serverSettingsAction;
    QAction *backupSettingsAction;
    QAction *restoreSettingsAction;
    QAction *backupLogAction;
    QAction *restoreLogAction;
    QAction *helpAction;
    QAction *websiteAction;
    QAction *updatesAction;
    QAction *aboutAction;

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildMenus();
    void BuildTrayMenu();
    int StartupError(const QString &text, int exitCode);

    CCorvaneCore core_;
    InstanceLock instanceLock_;
    std::unique_ptr<CorvaneUpdater> updater_;
};
