#pragma once

#include "transfer/FtpTls.h"

#include <QDialog>

class QLabel;
class QPushButton;

// "Server Certificate": a certificate the system does not vouch for (or one
// that is not the certificate trusted before), shown with its subject,
// issuer, validity and SHA-256 fingerprint. Trust accepts it; Cancel, the
// default, refuses it.
class CCertificateDlg : public QDialog
{
    Q_OBJECT
public:
    // previous: the fingerprint trusted before ("" when none).
    CCertificateDlg(const QString &host, const FtpCertificate &certificate,
                    const QString &previous, QWidget *parent = nullptr);

    QLabel *textLabel;
    QPushButton *trustButton;
    QPushButton *cancelButton;
};
