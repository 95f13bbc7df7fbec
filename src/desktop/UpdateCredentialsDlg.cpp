/*
 * Builds the credentials prompt as a form: an introduction naming the server, a user-name field, a
 * masked password field, and OK and Cancel wired to accept and reject. The caller reads the two
 * fields after an accepted run.
 */
#include "desktop/UpdateCredentialsDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

UpdateCredentialsDlg::UpdateCredentialsDlg(const QString &server, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"Larkvault"_s);
    auto *layout = new QFormLayout(this);
    auto *intro = new QLabel(u"The server %1 asks for a user name and password."_s.arg(server),
                             this);
    // Plain text format keeps a server name from being read as markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addRow(intro);
    userEdit = new QLineEdit(this);
    passwordEdit = new QLineEdit(this);
    // The password is masked as it is typed; the field's text is still read in full.
    passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addRow(u"&User name:"_s, userEdit);
    layout->addRow(u"&Password:"_s, passwordEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The width is measured in average characters, so it follows the user's font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}
