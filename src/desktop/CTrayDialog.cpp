#include "desktop/CTrayDialog.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>

CTrayDialog::CTrayDialog(QWidget *parent) : QDialog(parent)
{
    trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

CTrayDialog::~CTrayDialog()
{
    TrayHide();
}

void CTrayDialog::TraySetIcon(int iconId, const QIcon &icon)
{
    trayIconId_ = iconId;
    icon_ = icon;
}

void CTrayDialog::TraySetToolTip(const QString &tip)
{
    tip_ = tip;
}

void CTrayDialog::TrayUpdate()
{
    emit TrayUpdated(trayIconId_, tip_);
    if (trayIconShown != 1 || !trayIcon_)
        return;
    trayIcon_->setIcon(icon_);
    trayIcon_->setToolTip(tip_);
}

bool CTrayDialog::TrayShow()
{
    if (!trayAvailable())
        return false;
    if (!trayIcon_) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>();
        // Every kind of notification area shows this menu on a right click,
        // also those that never report the click itself.
        trayIcon_->setContextMenu(&trayMenu);
        connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
    }
    trayIcon_->setIcon(icon_);
    trayIcon_->setToolTip(tip_);
    trayIcon_->show();
    trayIconShown = 1;
    return true;
}

bool CTrayDialog::TrayHide()
{
    if (trayIconShown != 1)
        return false;
    if (trayIcon_)
        trayIcon_->hide();
    trayIconShown = 0;
    return true;
}

void CTrayDialog::Activated(int reason)
{
    const QPoint pos = QCursor::pos();
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        TrayLeftButtonDown(pos);
        // Notification areas that speak D-Bus report a double-click as two
        // single clicks and never as a double-click.
        if (lastTrigger_.isValid()
            && lastTrigger_.elapsed() <= QApplication::doubleClickInterval()) {
            lastTrigger_.invalidate();
            TrayLeftDoubleClick(pos);
        } else {
            lastTrigger_.start();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        lastTrigger_.invalidate();
        TrayLeftDoubleClick(pos);
        break;
    case QSystemTrayIcon::Context:
        TrayRightClick(pos);
        break;
    default:
        break;
    }
}

void CTrayDialog::TrayLeftButtonDown(const QPoint &)
{ }

void CTrayDialog::TrayLeftDoubleClick(const QPoint &)
{
    if (minimizeToTray == 1 && trayIconShown == 1 && TrayHide())
        showNormal();
    // Above all other windows from now on.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (shown)
            show();
    }
    raise();
    activateWindow();
}

void CTrayDialog::TrayRightClick(const QPoint &)
{
    // The menu itself is opened by the notification area: it is the icon's
    // context menu.
    const QList<QAction *> items = trayMenu.actions();
    if (trayDefaultItem >= 0 && trayDefaultItem < items.size())
        trayMenu.setDefaultAction(items[trayDefaultItem]);
}

void CTrayDialog::TrayRightDoubleClick(const QPoint &)
{ }

void CTrayDialog::TrayMouseMove(const QPoint &)
{ }

void CTrayDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    if (minimizeToTray != 1 || trayIconShown == 1 || !TrayShow())
        return; // no notification area: an ordinary minimised window
    // Hidden once the window system has finished minimising; restored later
    // as a normal window.
    QTimer::singleShot(0, this, [this] {
        hide();
        setWindowState(windowState() & ~Qt::WindowMinimized);
    });
}

void CTrayDialog::HideToTray()
{
    if (!trayAvailable()) {
        showMinimized();
        return;
    }
    if (trayIconShown != 1)
        TrayShow();
    hide();
}
