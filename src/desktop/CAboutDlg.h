#pragma once

#include "desktop/CTrayDialog.h"

class QPushButton;

// "About Larkvault": the program's icon, name and version. A tray dialog
// only by descent; it never shows an icon of its own.
class CAboutDlg : public CTrayDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    QPushButton *okButton;
};
