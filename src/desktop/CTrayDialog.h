#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;

// A dialog that can live in the notification area: minimising it (and, for
// the main window, closing it) hides it and shows the icon; a double-click
// on the icon brings it back, a right click opens trayMenu. The icon and its
// tip are stored at any time and reach the notification area while the icon
// is shown.
class CTrayDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CTrayDialog(QWidget *parent = nullptr);
    ~CTrayDialog() override;

    // The icon: an id of the tray table (IdleIcon, BusyIcon) and its image.
    void TraySetIcon(int iconId, const QIcon &icon);
    void TraySetToolTip(const QString &tip);
    // Passes the stored icon and tip on while the icon is shown.
    void TrayUpdate();
    // Adds the icon to the notification area; false where there is none.
    bool TrayShow();
    // Removes the icon; false when it was not shown.
    bool TrayHide();

    int TrayIconId() const { return trayIconId_; }
    QString TrayToolTip() const { return tip_; }

    // The mouse on the icon, at the cursor's position.
    virtual void TrayLeftButtonDown(const QPoint &pos);
    virtual void TrayLeftDoubleClick(const QPoint &pos);
    virtual void TrayRightClick(const QPoint &pos);
    virtual void TrayRightDoubleClick(const QPoint &pos);
    virtual void TrayMouseMove(const QPoint &pos);

    // Whether the desktop has a notification area; tests replace it.
    std::function<bool()> trayAvailable;

    int trayIconShown = 0;
    int minimizeToTray = 1;
    QMenu trayMenu;
    int trayDefaultItem = 0;

signals:
    // TrayUpdate() ran with this icon and tip, shown or not.
    void TrayUpdated(int iconId, const QString &tip);

protected:
    void changeEvent(QEvent *event) override;
    // The close box of the main window: into the notification area, or,
    // where there is none, minimised, so the window never vanishes with no
    // way back.
    void HideToTray();

private:
    void Activated(int reason);

    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    int trayIconId_ = 0;
    QIcon icon_;
    QString tip_;
    QElapsedTimer lastTrigger_;
};
