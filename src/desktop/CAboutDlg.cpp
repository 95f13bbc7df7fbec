/*
 * Builds the fixed-size About box: a doubled large icon on the left spanning three grid rows, with
 * the name and version, the description and a right-aligned OK button stacked beside it; OK
 * accepts the dialog.
 */
#include "desktop/CAboutDlg.h"

#include "desktop/CorvaneIcons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

using namespace Qt::Literals::StringLiterals;

CAboutDlg::CAboutDlg(QWidget *parent) : CTrayDialog(parent)
{
    setWindowTitle(u"About Larkvault"_s);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *icon = new QLabel(this);
    // Twice the style's large-icon metric, so the icon follows the platform's scaling.
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize) * 2;
    icon->setPixmap(CorvaneIcons::Program().pixmap(side, side));
    auto *name = new QLabel(u"Larkvault, Version 1.20"_s, this);
    auto *about = new QLabel(u"FTP backup client"_s, this);
    okButton = new QPushButton(u"OK"_s, this);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(name, 0, 1);
    layout->addWidget(about, 1, 1, Qt::AlignRight);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    layout->addLayout(buttons, 2, 1);
    // Widens the gap between the icon column and the text column to three times the default.
    layout->setHorizontalSpacing(layout->horizontalSpacing() * 3);
    // The dialog takes exactly its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
