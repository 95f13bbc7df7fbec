#pragma once

#include "support/TempFolder.h"

#include <QList>
#include <QString>

using namespace Qt::Literals::StringLiterals;

// Throwaway certificates for FTP over TLS, made with the openssl program:
// a test authority, and server certificates it signed or that sign
// themselves. Trust the authority by pointing SSL_CERT_FILE at AuthorityFile().
class TlsCertificates
{
public:
    enum Kind {
        Trusted,    // by the authority, for 127.0.0.1 and localhost
        WrongName,  // by the authority, for another host
        SelfSigned, // by nobody, for 127.0.0.1
        OtherSelfSigned,
    };

    TlsCertificates();
    // False with Error() when openssl failed.
    bool Make();
    const QString &Error() const { return error_; }

    QString AuthorityFile() const { return folder_.File(u"authority.pem"_s); }
    QString CertificateFile(Kind kind) const;
    QString KeyFile(Kind kind) const;
    // "AB:CD:..." as the client shows it.
    QString Fingerprint(Kind kind) const;

private:
    bool Run(const QList<QByteArray> &argv);
    static QString Name(Kind kind);

    TempFolder folder_;
    QString error_;
};
