/*
 * Turns the update command's questions, messages, download and credentials prompt into modal Qt
 * dialogs over the parent window. Message boxes and the credentials dialog run through the
 * replaceable runMessageBox and runDialog functions. The download dialog takes the time-out, clock
 * and start hook that are set on this object when the call is made.
 */
#include "desktop/DesktopUpdateUi.h"

#include "desktop/CHttpDownloadDlg.h"
#include "desktop/UpdateCredentialsDlg.h"

#include <QLineEdit>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

QMessageBox::Icon BoxIcon(IUpdateUi::Icon icon)
{
    switch (icon) {
    case IUpdateUi::Icon::Information: return QMessageBox::Information;
    case IUpdateUi::Icon::Warning: return QMessageBox::Warning;
    case IUpdateUi::Icon::Error: return QMessageBox::Critical;
    case IUpdateUi::Icon::None: break;
    }
    // Icon::None, and any value the switch does not name, gives a box without an icon.
    return QMessageBox::NoIcon;
}

} // namespace

DesktopUpdateUi::DesktopUpdateUi(QWidget *parent) : parent_(parent)
{
    runMessageBox = [](QMessageBox &box) { return box.exec(); };
    runDialog = [](QDialog &dialog) { return dialog.exec(); };
}

bool DesktopUpdateUi::AskYesNo(const QString &text, Icon icon)
{
    QMessageBox box(BoxIcon(icon), u"Larkvault"_s, text, QMessageBox::Yes | QMessageBox::No,
                    parent_);
    // No is the default button, so pressing Enter answers No.
    box.setDefaultButton(QMessageBox::No);
    return runMessageBox(box) == QMessageBox::Yes;
}

void DesktopUpdateUi::ShowMessage(const QString &text, Icon icon)
{
    QMessageBox box(BoxIcon(icon), u"Larkvault"_s, text, QMessageBox::Ok, parent_);
    runMessageBox(box);
}

int DesktopUpdateUi::RunDownload(const QString &url, const QString &target)
{
    CHttpDownloadDlg dialog(*this, parent_);
    dialog.url = url;
    dialog.target = target;
    dialog.timeoutMs = timeoutMs;
    dialog.clock = clock;
    dialog.onStarted = onDownloadStarted;
    // The dialog gets this object as well as the parent window.
    return dialog.DoModal();
}

bool DesktopUpdateUi::AskCredentials(const QString &server, QString &user, QString &password)
{
    UpdateCredentialsDlg dialog(server, parent_);
    // A cancelled or closed prompt returns false and leaves user and password as they were.
    if (runDialog(dialog) != QDialog::Accepted)
        return false;
    user = dialog.userEdit->text();
    password = dialog.passwordEdit->text();
    return true;
}
