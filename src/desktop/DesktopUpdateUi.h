#pragma once

#include "update/IUpdateUi.h"

#include <functional>

class CHttpDownloadDlg;
class QWidget;

// The update command's questions and messages as message boxes over the
// main window, its download as CHttpDownloadDlg, its credentials prompt as a
// small dialog whose answers are never kept.
class DesktopUpdateUi : public IUpdateUi
{
public:
    explicit DesktopUpdateUi(QWidget *parent) : parent_(parent) { }
    bool AskYesNo(const QString &text, Icon icon) override;
    void ShowMessage(const QString &text, Icon icon) override;
    int RunDownload(const QString &url, const QString &target) override;
    bool AskCredentials(const QString &server, QString &user, QString &password) override;

    // Handed to every download dialog (tests drive the clock and watch it).
    std::function<qint64()> clock;
    std::function<void(CHttpDownloadDlg &)> onDownloadStarted;

private:
    QWidget *parent_;
};
