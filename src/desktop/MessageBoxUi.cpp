/*
 * AskYesNo shows a warning box with No as its default button, and ShowMessage shows an information
 * box. Both are titled Larkvault and are modal over the parent.
 */
#include "desktop/MessageBoxUi.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

bool MessageBoxUi::AskYesNo(const QString &text)
{
    return QMessageBox::warning(parent_, u"Larkvault"_s, text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No)
           == QMessageBox::Yes;
}

void MessageBoxUi::ShowMessage(const QString &text)
{
    QMessageBox::information(parent_, u"Larkvault"_s, text);
}
