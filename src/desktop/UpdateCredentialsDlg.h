#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// The prompt of a server or proxy that asks for a user name and password
// before it gives the download. What the user types is handed to that one
// transfer and never stored.
class UpdateCredentialsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateCredentialsDlg(const QString &server, QWidget *parent = nullptr);

    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
};
