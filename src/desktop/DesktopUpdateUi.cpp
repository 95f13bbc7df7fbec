#include "desktop/DesktopUpdateUi.h"

#include "desktop/CHttpDownloadDlg.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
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
    return dialog.DoModal();
}

bool DesktopUpdateUi::AskCredentials(const QString &server, QString &user, QString &password)
{
    QDialog dialog(parent_);
    dialog.setWindowTitle(u"Larkvault"_s);
    auto *layout = new QFormLayout(&dialog);
    auto *intro = new QLabel(u"The server %1 asks for a user name and password."_s.arg(server),
                             &dialog);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addRow(intro);
    auto *userEdit = new QLineEdit(&dialog);
    auto *passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addRow(u"&User name:"_s, userEdit);
    layout->addRow(u"&Password:"_s, passwordEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (runDialog(dialog) != QDialog::Accepted)
        return false;
    user = userEdit->text();
    password = passwordEdit->text();
    return true;
}
