/*
 * Builds the certificate prompt. It shows a warning whose wording depends on whether a fingerprint
 * was trusted before, then the certificate's own text, and two buttons that accept or reject the
 * dialog.
 */
#include "desktop/CCertificateDlg.h"

#include "desktop/CorvaneIcons.h"
#include "settings/ByteText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CCertificateDlg::CCertificateDlg(const QString &host, const FtpCertificate &certificate,
                                 const QString &previous, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"Server Certificate"_s);
    setWindowIcon(CorvaneIcons::Program());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // An empty previous means no earlier fingerprint. Otherwise the old SHA-256 fingerprint is
    // quoted so the user can compare it with the new one in the text below.
    const QString head =
        previous.isEmpty()
            ? QString(u"The certificate of "_s + ByteText::Display(host)
                      + u" is not vouched for by this system. Trust it only when its "
                        "fingerprint is the one the server's administrator gave you."_s)
            : u"The certificate of "_s + ByteText::Display(host)
                  + u" is not the one trusted before (SHA-256 "_s + previous
                  + u"). It may have been renewed, or someone may be in between. Trust the new "
                    "one only when its fingerprint is the one the server's administrator gave "
                    "you."_s;
    textLabel = new QLabel(head + u"\n\n"_s + FtpTls::Text(certificate), this);
    textLabel->setWordWrap(true);
    // The text is selectable so the fingerprint can be copied for comparison.
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // About 70 average characters wide, so word wrap does not squeeze the text into a narrow
    // column.
    textLabel->setMinimumWidth(QFontMetrics(textLabel->font()).averageCharWidth() * 70);
    trustButton = new QPushButton(u"Trust"_s, this);
    cancelButton = new QPushButton(u"Cancel"_s, this);
    // Cancel is the default, so Enter refuses the certificate rather than trusting it.
    cancelButton->setDefault(true);
    connect(trustButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(trustButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(textLabel);
    layout->addLayout(buttons);
}
