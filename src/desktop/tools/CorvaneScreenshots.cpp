// Writes a PNG of every window and dialog of Corvane, built against the
// state of the current user (scripts/screenshots points it at a sandbox with
// real data), into the folder given:
//
//   CorvaneScreenshots DIR [--font-points N]
//
// Windows are drawn by themselves (QWidget::grab); the notification area is
// taken from the screen, so it shows only where a tray host runs (trayer
// under Xvfb). To add a window, add a line to the table in Shots().
#include "desktop/CAboutDlg.h"
#include "desktop/CBackup.h"
#include "desktop/CBackupFilesDlg.h"
#include "desktop/CBackupSettings.h"
#include "desktop/CCertificateDlg.h"
#include "desktop/CConfiguration.h"
#include "desktop/CCorvaneDlg.h"
#include "desktop/CFolderDialog.h"
#include "desktop/CHttpDownloadDlg.h"
#include "desktop/CInfo.h"
#include "desktop/CKeyFileDialog.h"
#include "desktop/CMyTabCtrl.h"
#include "desktop/CRestore.h"
#include "desktop/CRestoreFilesDlg.h"
#include "desktop/CRestoreSettings.h"
#include "desktop/CSchedule.h"
#include "desktop/CSelectDialog.h"
#include "desktop/DesktopUpdateUi.h"
#include "desktop/UpdateCredentialsDlg.h"
#include "launcher/CStartCorvaneDlg.h"
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/UserPaths.h"
#include "update/DownloadProgress.h"
#include "update/UpdateTexts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a local event loop for ms milliseconds so that pending show, layout, paint and popup events
// are handled before a grab; the timer quits the loop, and the 150 ms default is the wait between
// steps.
void Settle(int ms = 150)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Handed to every shot's make; both references point into the one main window made in main, so a
// tab chosen by one shot stays chosen for the next.
struct Context {
    CCorvaneDlg &main;
    CCorvaneCore &core;
};

// file is the picture's name without folder or extension; Save adds the folder and ".png".
struct Shot {
    QString file;
    // Makes the window to draw; it is shown, drawn and then deleted.
    std::function<QWidget *(Context &)> make;
};

// The box is only built, never run with exec, so it does not block: the loop in main shows it,
// grabs it and deletes it.
QWidget *Message(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                 QMessageBox::StandardButtons buttons)
{
    return new QMessageBox(icon, u"Larkvault"_s, text, buttons, parent);
}

// A menu of the menu bar, opened below its title.
QWidget *MenuOf(Context &c, int index)
{
    // Tab 0 is chosen first because an earlier shot may have left the restore page open, and every
    // menu picture should show the same page behind it. An index with no title, or a title with no
    // menu, gives nullptr, which main takes as a picture of the main window alone.
    c.main.tabControl->setCurrentIndex(0);
    QAction *title = c.main.menuBar->actions().value(index);
    QMenu *menu = title ? title->menu() : nullptr;
    if (!menu)
        return nullptr;
    // The menu opens at the title's bottom-left corner mapped to screen coordinates; WithMenu maps
    // its position back to place it on the window's picture.
    menu->popup(c.main.mapToGlobal(c.main.menuBar->actionGeometry(title).bottomLeft()));
    return menu;
}

// The download dialog a quarter of the way through a 1.91 MB program, with
// the texts its transfer shows at that point.
QWidget *DownloadUnderWay(Context &c, bool cancelling)
{
    // Static, so one object serves both download shots and outlives every dialog made with it.
    static DesktopUpdateUi ui(nullptr);
    auto *dialog = new CHttpDownloadDlg(ui, &c.main);
    const QString name = u"download.php?action=download&file=Corvane.exe"_s;
    const qint64 total = 2000000;
    const qint64 received = 500000;
    dialog->fileFromLine->setText(UpdateTexts::Format(145, name, u"updates.example.org"_s));
    dialog->setWindowTitle(UpdateTexts::Format(158, u"25%"_s, name));
    // The bar counts KiB, the total rounded to nearest: (2000000 + 512) / 1024 = 1953 and 500000 /
    // 1024 = 488, about 25% of the bar, matching the title.
    dialog->progress->setRange(0, int((total + 512) / 1024));
    dialog->progress->setValue(int(received / 1024));
    dialog->timeLeftLine->setText(
        UpdateTexts::Format(168, DownloadProgress::TimeText(12),
                            UpdateTexts::Format(160, DownloadProgress::Amount(received),
                                                DownloadProgress::Amount(total))));
    dialog->rateLine->setText(DownloadProgress::RateText(120.0));
    // When cancelling, the status line changes and the cancel button is greyed with no animation;
    // otherwise the animation plays as during a transfer.
    if (cancelling) {
        dialog->statusLine->setText(UpdateTexts::Text(173));
        dialog->cancelButton->setEnabled(false);
    } else {
        dialog->statusLine->setText(UpdateTexts::Text(159));
        dialog->PlayAnimation(true);
    }
    return dialog;
}

// The certificate in the dialog's screenshots: the one first trusted, and a
// later one that is not it.
const QString FirstFingerprint = u"3A:91:0C:5E:7B:22:F4:18:9D:C0:61:AE:45:B7:08:E3:"
                                 "5F:12:9A:CC:70:4D:B1:2E:86:F9:03:6A:D5:1B:E4:7C"_s;

// Fills a certificate for the dialog's pictures; each day string gets " 00:00:00 UTC" appended, so
// it reads as midnight of that day.
FtpCertificate ExampleCertificate(const QString &subject, const QString &issuer,
                                  const QString &fromDay, const QString &untilDay,
                                  const QString &fingerprint, const QString &problem)
{
    FtpCertificate certificate;
    certificate.subject = subject;
    certificate.issuer = issuer;
    certificate.validFrom = fromDay + u" 00:00:00 UTC"_s;
    certificate.validUntil = untilDay + u" 00:00:00 UTC"_s;
    certificate.fingerprint = fingerprint;
    certificate.problem = problem;
    return certificate;
}

// The table's order is the order the pictures are made and printed. A make that returns nullptr
// means the main window as it stands, a QMenu is pictured over the main window, and any other
// widget is shown, grabbed and deleted by main. The launcher window is built without Initialise,
// so its timer never starts and no program is started.
std::vector<Shot> Shots()
{
    return {
        {u"server-configuration"_s,
         [](Context &) -> QWidget * {
             // The dialog is loaded from the current user's state before the picture; the text
             // Load fills in is not looked at.
             auto *dialog = new CConfiguration;
             QString ignored;
             dialog->Load(ignored);
             return dialog;
         }},
        {u"server-certificate"_s,
         [](Context &c) -> QWidget * {
             // An empty third argument gives no earlier fingerprint, while the next shot passes
             // FirstFingerprint with a certificate that has another one.
             return new CCertificateDlg(
                 u"ftp.example.net"_s,
                 ExampleCertificate(u"CN=ftp.example.net, O=Example Hosting"_s,
                                    u"CN=ftp.example.net, O=Example Hosting"_s, u"2026-01-10"_s,
                                    u"2027-01-10"_s, FirstFingerprint,
                                    u"self-signed certificate"_s),
                 QString(), &c.main);
         }},
        {u"server-certificate-changed"_s,
         [](Context &c) -> QWidget * {
             return new CCertificateDlg(
                 u"ftp.example.net"_s,
                 ExampleCertificate(u"CN=ftp.example.net"_s, u"CN=Another Authority"_s,
                                    u"2026-11-01"_s, u"2027-11-01"_s,
                                    u"C4:07:5B:E2:19:AF:60:3D:8E:71:F2:0A:94:BC:36:D8:"
                                    "21:6F:E9:55:0B:C7:4A:93:1D:78:E0:2C:B6:5F:A1:09"_s,
                                    u"unable to get local issuer certificate"_s),
                 FirstFingerprint, &c.main);
         }},
        {u"login-unsuccessful"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Warning,
                            u"Login Unsuccessful. Please check the info and try again."_s,
                            QMessageBox::Ok);
         }},
        {u"main-backup"_s,
         [](Context &c) -> QWidget * {
             // Returning nullptr makes main picture the main window itself, here on its first tab.
             c.main.tabControl->setCurrentIndex(0);
             return nullptr;
         }},
        {u"main-restore"_s,
         [](Context &c) -> QWidget * {
             // Leaves tab 1 selected for the shots after it; MenuOf switches back to tab 0.
             c.main.tabControl->setCurrentIndex(1);
             return nullptr;
         }},
        {u"menu-main"_s, [](Context &c) { return MenuOf(c, 0); }},
        {u"menu-settings"_s, [](Context &c) { return MenuOf(c, 1); }},
        {u"menu-logs"_s, [](Context &c) { return MenuOf(c, 2); }},
        {u"menu-help"_s, [](Context &c) { return MenuOf(c, 3); }},
        {u"about"_s, [](Context &c) { return new CAboutDlg(&c.main); }},
        {u"log-backup"_s,
         [](Context &c) {
             // The titles are the ones RunLog::FileForTitle maps to backup.log and restore.log in
             // the user folder.
             return new CInfo(u"Backup Complete"_s, c.core.Settings().installDir,
                              c.core.UserFolder(), false, &c.main);
         }},
        {u"log-restore"_s,
         [](Context &c) {
             return new CInfo(u"Restore Complete"_s, c.core.Settings().installDir,
                              c.core.UserFolder(), false, &c.main);
         }},
        {u"log-backup-countdown"_s,
         [](Context &c) {
             // Made with its fourth argument true and ticked ten times before it is shown, so the
             // picture is taken after ten ticks rather than at the first.
             auto *viewer = new CInfo(u"Backup Partially Complete"_s, c.core.Settings().installDir,
                                      c.core.UserFolder(), true, &c.main);
             for (int i = 0; i < 10; ++i)
                 viewer->Tick();
             return viewer;
         }},
        {u"exit-question"_s,
         [](Context &c) {
             return Message(
                 &c.main, QMessageBox::Warning,
                 u"One or more Backup(s) are not finished yet? Do you still want to exit?"_s,
                 QMessageBox::Yes | QMessageBox::No);
         }},
        {u"delete-selected-question"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Warning,
                            u"Are you sure you want to delete selected backup list items?"_s,
                            QMessageBox::Yes | QMessageBox::No);
         }},
        {u"clear-backup-question"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Warning,
                            u"Are you sure you want to delete all backup list?"_s,
                            QMessageBox::Yes | QMessageBox::No);
         }},
        {u"backup-set-cleared"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information, u"Entire Backup Set Cleared."_s,
                            QMessageBox::Ok);
         }},
        {u"schedule-reminder"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information,
                            u"Please use Schedule Manager to schedule this backup."_s,
                            QMessageBox::Ok);
         }},
        {u"restore-set-not-available"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information,
                            RestoreSelectionModel::NotAvailableText(), QMessageBox::Ok);
         }},
        {u"key-exported"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information, u"Key File Exported Successfully."_s,
                            QMessageBox::Ok);
         }},
        {u"backup-settings"_s,
         [](Context &c) { return new CBackupSettings(c.core, &c.main, &c.main); }},
        {u"restore-settings"_s,
         [](Context &c) { return new CRestoreSettings(c.core, &c.main, &c.main); }},
        {u"backup-schedule"_s,
         [](Context &c) {
             // The stored start time and frequency fill the schedule dialog, so the picture shows
             // the sandbox's own schedule.
             const StoredSettings s = c.core.Settings();
             return new CSchedule(s.startDateTime, s.backupFrequency, &c.main);
         }},
        {u"backup-files"_s,
         [](Context &c) { return new CBackupFilesDlg(c.core, c.main, &c.main); }},
        {u"select-items"_s,
         [](Context &c) { return new CSelectDialog(&c.main, UserPaths::Home()); }},
        {u"restore-files"_s,
         [](Context &c) -> QWidget * {
             // Load runs before the show, so the picture holds what Load fills in rather than the
             // dialog as first built.
             auto *dialog = new CRestoreFilesDlg(c.core, c.main, &c.main);
             dialog->Load();
             return dialog;
         }},
        {u"key-export"_s,
         [](Context &c) { return new CKeyFileDialog(CKeyFileDialog::Export, &c.main); }},
        {u"key-import"_s,
         [](Context &c) { return new CKeyFileDialog(CKeyFileDialog::Import, &c.main); }},
        {u"restore-folder"_s, [](Context &c) { return new CFolderDialog(&c.main); }},
        {u"update-no-server"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information, UpdateTexts::NoUpdateServer(),
                            QMessageBox::Ok);
         }},
        {u"update-latest"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information,
                            UpdateTexts::AlreadyLatest() + u"1.20"_s, QMessageBox::Ok);
         }},
        {u"update-offer"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Warning, UpdateTexts::Format(174, u"1.21"_s),
                            QMessageBox::Yes | QMessageBox::No);
         }},
        {u"update-download"_s, [](Context &c) { return DownloadUnderWay(c, false); }},
        {u"update-download-cancelling"_s, [](Context &c) { return DownloadUnderWay(c, true); }},
        {u"update-credentials"_s,
         [](Context &c) { return new UpdateCredentialsDlg(u"updates.example.org"_s, &c.main); }},
        {u"update-replace"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::NoIcon,
                            UpdateTexts::Format(171, u"/home/ann/.local/bin/CorvaneNew"_s),
                            QMessageBox::Yes | QMessageBox::No);
         }},
        {u"update-download-error"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::NoIcon, UpdateTexts::Text(156), QMessageBox::Ok);
         }},
        {u"update-failed"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Critical, UpdateTexts::Text(105),
                            QMessageBox::Ok);
         }},
        {u"update-complete"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::Information, UpdateTexts::Text(175),
                            QMessageBox::Ok);
         }},
        {u"update-run-manually"_s,
         [](Context &c) {
             return Message(&c.main, QMessageBox::NoIcon,
                            UpdateTexts::UpdateStartFailed()
                                + u"/home/ann/Documents/CorvaneUpdate"_s,
                            QMessageBox::Ok);
         }},
        {u"launcher"_s, [](Context &) { return new CStartCorvaneDlg(QString()); }},
        {u"launcher-invalid-installation"_s,
         [](Context &) {
             // Made without a parent window, so it is drawn alone.
             return Message(nullptr, QMessageBox::Warning, UpdateTexts::InvalidInstallation(),
                            QMessageBox::Ok);
         }},
    };
}

// A window as drawn by itself has no frame (none under a bare Xvfb): its
// caption goes on a bar above it, so the picture shows the window's title.
QPixmap WithCaption(const QPixmap &window, const QString &caption)
{
    // The bar is one and a half lines of the application font, e.g. a font 16 pixels high gives a
    // 24-pixel bar. Sizes are in logical pixels: the pixmap is allocated at the window's device
    // pixel ratio and then told that ratio, so a 400 by 300 window at ratio 2 with that bar
    // becomes an 800 by 648 pixel picture.
    const QFontMetrics metrics(QApplication::font());
    const int bar = metrics.height() + metrics.height() / 2;
    const qreal ratio = window.devicePixelRatio();
    // The picture widens past the window when the caption plus half a bar of margin on each side
    // would not fit.
    const int width = qMax(qRound(window.width() / ratio),
                           metrics.horizontalAdvance(caption) + bar);
    QPixmap picture(QSize(width, qRound(window.height() / ratio) + bar) * ratio);
    picture.setDevicePixelRatio(ratio);
    // The grey shows to the right of a window narrower than its caption.
    picture.fill(QColor(0xEF, 0xEF, 0xEF));
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, width, bar), QColor(0x3C, 0x4A, 0x5A));
    painter.setPen(Qt::white);
    painter.drawText(QRect(bar / 2, 0, width - bar, bar), Qt::AlignVCenter | Qt::AlignLeft,
                     caption);
    painter.drawPixmap(0, bar, window);
    return picture;
}

// Writes folder/name.png; the path and pixel size go to standard output on success, and a failure
// is reported on standard error and returns false so main can count it.
bool Save(const QPixmap &picture, const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name + u".png"_s;
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s  %dx%d\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

// The main window's frame plus an open menu, as the user sees them.
QPixmap WithMenu(CCorvaneDlg &main, QWidget *menu)
{
    // The canvas is just large enough for both: e.g. a 600 by 400 window and a 200 by 500 menu at
    // (10, 25) give 600 by 525, transparent wherever neither covers.
    const QPixmap window = main.grab();
    const QPixmap popup = menu->grab();
    // A popup's pos() is in screen coordinates, so mapping it gives the menu's place relative to
    // the main window.
    const QPoint at = main.mapFromGlobal(menu->pos());
    QPixmap picture(qMax(window.width(), at.x() + popup.width()),
                    qMax(window.height(), at.y() + popup.height()));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, window);
    painter.drawPixmap(at, popup);
    return picture;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    // Exit codes: 2 for a missing folder argument, 1 when the main window cannot start or any
    // picture cannot be written, 0 otherwise.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: CorvaneScreenshots DIR [--font-points N]\n");
        return 2;
    }
    const QString folder = args[1];
    // The flag counts only after the program's name and with a value after it; the font is set
    // before any window exists, so every widget made later uses it.
    const qsizetype fontAt = args.indexOf(u"--font-points"_s);
    if (fontAt > 0 && fontAt + 1 < args.size()) {
        QFont font = QApplication::font();
        font.setPointSizeF(args[fontAt + 1].toDouble());
        QApplication::setFont(font);
    }
    // mkpath makes any missing parent folders; its result is not checked, so a folder that cannot
    // be made shows up as failed saves.
    QDir().mkpath(folder);

    CCorvaneDlg main;
    // Messages of the start-up go to the terminal, never into a box.
    main.runMessageBox = [](QMessageBox &box) {
        std::fprintf(stderr, "message: %s\n", qPrintable(box.text()));
        return int(QMessageBox::Ok);
    };
    // Only a negative result from Initialise lets the run go on; zero or more ends it with exit
    // code 1.
    if (main.Initialise() >= 0) {
        std::fprintf(stderr, "the main window could not start\n");
        return 1;
    }
    main.show();
    // 300 ms for the main window to be laid out and painted before the first shot.
    Settle(300);
    Context context{main, main.Core()};

    int failed = 0;
    // Shots() builds the table once; each make runs only after the previous window was grabbed and
    // then deleted or hidden.
    for (const Shot &shot : Shots()) {
        QWidget *window = shot.make(context);
        Settle();
        QPixmap picture;
        // qobject_cast of a null pointer is null, so menu is set only for a real QMenu.
        auto *menu = qobject_cast<QMenu *>(window);
        if (!window) {
            picture = WithCaption(main.grab(), main.windowTitle());
        } else if (menu) {
            // A menu gets a second Settle, 300 ms in all after its popup, before it is grabbed.
            Settle();
            picture = WithCaption(WithMenu(main, menu), main.windowTitle());
            // The menu is hidden, not deleted: it belongs to the main window's menu bar.
            menu->hide();
        } else {
            window->show();
            Settle();
            picture = WithCaption(window->grab(), window->windowTitle());
            // Each dialog is deleted after its picture, so no shot's window stays open behind the
            // next one.
            delete window;
        }
        if (!Save(picture, folder, shot.file))
            ++failed;
    }

    // A backup under way against the sandbox's server: the page with its
    // progress bar. Every file is sent again (not incremental), slowly
    // enough for the page to show it; the run is stopped after the picture.
    {
        CCorvaneCore &core = main.Core();
        // A copy of the settings: only-new-or-changed is turned off so every file is sent again,
        // and the 100 ms block pause slows the transfer. A failed ApplySettings is only printed;
        // the backup then runs with the settings in force.
        StoredSettings slow = core.Settings();
        slow.backupOnlyNewChanged = 0;
        slow.blockPauseMs = 100;
        QString error;
        if (!core.ApplySettings(slow, error))
            std::fprintf(stderr, "settings: %s\n", qPrintable(error));
        // No log viewer or question may wait for an answer here.
        main.runDialog = [](QDialog &) { return int(QDialog::Rejected); };
        main.tabControl->setCurrentIndex(0);
        core.StartBackupNow();
        QElapsedTimer waited;
        waited.start();
        // Polls every 100 ms, for at most 30 s, until the backup is active with at least one byte
        // done; when the time runs out the picture is taken anyway.
        while (waited.elapsed() < 30000) {
            const CoreStatus status = core.Status();
            if (status.backupActive && status.backup.bytesDone > 0)
                break;
            Settle(100);
        }
        Settle(1200); // a refresh of the page after the first bytes
        if (!core.Status().backupActive)
            std::fprintf(stderr, "the backup ended before its picture was taken\n");
        if (!Save(WithCaption(main.grab(), main.windowTitle()), folder, u"main-backup-running"_s))
            ++failed;
        // The wait for the stop shares the timer started above, so it ends at the latest 60 s
        // after the backup was started, not 60 s after the stop.
        core.StopBackup();
        while (core.Status().backupActive && waited.elapsed() < 60000)
            Settle(100);
    }

    // The notification area: the icon after the close box, idle and busy,
    // then its menu.
    main.tabControl->setCurrentIndex(0);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // The pictures show the icon after the window's close box was used, so the window is
        // closed first.
        main.close();
        const auto corner = [&](const QString &name) {
            Settle(800);
            const QPixmap desktop = QGuiApplication::primaryScreen()->grabWindow(0);
            // The bottom-right 160 by 48 pixels of the whole screen, enlarged twice to 320 by 96:
            // on a 1280 by 1024 screen the area starts at (1120, 976).
            const QRect area(desktop.width() - 160, desktop.height() - 48, 160, 48);
            if (!Save(desktop.copy(area).scaled(area.size() * 2), folder, name))
                ++failed;
        };
        corner(u"tray-idle"_s);
        // SetTray switches to the busy state and back, so the run goes on with the idle icon.
        main.SetTray(true, u"Backup in Progress"_s);
        corner(u"tray-busy"_s);
        main.SetTray(false, u"Larkvault"_s);
    } else {
        std::fprintf(stderr, "no notification area: no pictures of the tray icon\n");
    }
    // The tray menu is pictured whether or not a notification area exists, as a menu popped up at
    // a fixed screen point after TrayRightClick is called with an empty point.
    main.TrayRightClick(QPoint());
    main.trayMenu.popup(QPoint(10, 10));
    Settle(300);
    // Saved without a caption bar, as a menu has no title.
    if (!Save(main.trayMenu.grab(), folder, u"tray-menu"_s))
        ++failed;
    main.trayMenu.hide();
    // The exit code is 0 only when every Save in the run succeeded.
    return failed == 0 ? 0 : 1;
}
