#pragma once

#include "update/IUpdateUi.h"

#include <functional>

class CHttpDownloadDlg;
class QDialog;
class QMessageBox;
class QWidget;

// The update command's questions and messages as message boxes over the
// main window, its download as CHttpDownloadDlg, its credentials prompt as a
// small dialog whose answers are never kept.
class DesktopUpdateUi : public IUpdateUi
{
public:
    explicit DesktopUpdateUi(QWidget *parent);
    bool AskYesNo(const QString &text, Icon icon) override;
    void ShowMessage(const QString &text, Icon icon) override;
    int RunDownload(const QString &url, const QString &target) override;
    bool AskCredentials(const QString &server, QString &user, QString &password) override;

    // Run a message box or the credentials prompt modally; tests answer
    // them here.
    std::function<int(QMessageBox &)> runMessageBox;
    std::function<int(QDialog &)> runDialog;
    // The time-out of the download, in milliseconds.
    int timeoutMs = 60000;
    // Handed to every download dialog (tests drive the clock and watch it).
    std::function<qint64()> clock;
    std::function<void(CHttpDownloadDlg &)> onDownloadStarted;

private:
    QWidget *parent_;
};
