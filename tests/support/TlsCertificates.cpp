/*
 * Makes throwaway TLS material with the openssl command in a temporary folder: a test authority,
 * two server certificates it signs, and two self-signed ones. Name() maps each kind to a file
 * stem, giving <stem>.pem and <stem>.key. Make() must succeed before the files or fingerprints are
 * used. Every openssl call goes through Run(), which records the failing arguments in error_.
 */
#include "support/TlsCertificates.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/FtpChildProcess.h"

TlsCertificates::TlsCertificates() = default;

QString TlsCertificates::Name(Kind kind)
{
    switch (kind) {
    case Trusted:
        return u"trusted"_s;
    case WrongName:
        return u"wrongname"_s;
    case SelfSigned:
        return u"selfsigned"_s;
    case OtherSelfSigned:
        return u"otherselfsigned"_s;
    }
    // Reached only for a value outside the enum, and gives an empty stem.
    return {};
}

QString TlsCertificates::CertificateFile(Kind kind) const
{
    return folder_.File(Name(kind) + u".pem"_s);
}

QString TlsCertificates::KeyFile(Kind kind) const
{
    return folder_.File(Name(kind) + u".key"_s);
}

bool TlsCertificates::Run(const QList<QByteArray> &argv)
{
    QList<QByteArray> full{"/usr/bin/openssl"};
    full += argv;
    if (FtpChildProcess::Run(full) == 0)
        return true;
    // The arguments, without the program name and joined by spaces, show which step failed.
    error_ = u"openssl failed: "_s + ByteText::Text(argv.join(' '));
    return false;
}

bool TlsCertificates::Make()
{
    const auto path = [this](const QString &name) { return ByteText::Bytes(folder_.File(name)); };
    // EC keys: made at once, where RSA keys would cost seconds.
    const QList<QByteArray> newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes"};
    // The authority is self-signed, valid for two days, and marked as a certificate authority so
    // that it may sign the server certificates below.
    if (!Run(QList<QByteArray>{"req", "-x509"} + newKey
             + QList<QByteArray>{"-keyout", path(u"authority.key"_s), "-out",
                                 path(u"authority.pem"_s), "-days", "2", "-subj",
                                 "/CN=Larkvault Test Authority", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    struct Signed {
        Kind kind;
        const char *altNames;
    };
    for (const Signed &s : {Signed{Trusted, "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                            Signed{WrongName, "subjectAltName=DNS:other.example"}}) {
        const QString name = Name(s.kind);
        // The extension file gives the signed certificate its subject alternative names, which
        // host name checks compare, and marks it as not an authority.
        const QByteArray extensions = "basicConstraints=CA:FALSE\n" + QByteArray(s.altNames) + "\n";
        LocalFile::WriteAtomically(folder_.File(name + u".ext"_s), extensions, 0600);
        // A key and a signing request come first, then the authority signs the request.
        // -CAcreateserial makes the serial file on first use.
        if (!Run(QList<QByteArray>{"req"} + newKey
                 + QList<QByteArray>{"-keyout", path(name + u".key"_s), "-out",
                                     path(name + u".csr"_s), "-subj",
                                     "/CN=" + ByteText::Bytes(name) + ".test"})
            || !Run({"x509", "-req", "-in", path(name + u".csr"_s), "-CA", path(u"authority.pem"_s),
                     "-CAkey", path(u"authority.key"_s), "-CAcreateserial", "-days", "2",
                     "-extfile", path(name + u".ext"_s), "-out", path(name + u".pem"_s)}))
            return false;
    }
    for (Kind kind : {SelfSigned, OtherSelfSigned}) {
        const QString name = Name(kind);
        // The self-signed certificates carry only the loopback address as an alternative name.
        if (!Run(QList<QByteArray>{"req", "-x509"} + newKey
                 + QList<QByteArray>{"-keyout", path(name + u".key"_s), "-out",
                                     path(name + u".pem"_s), "-days", "2", "-subj",
                                     "/CN=" + ByteText::Bytes(name) + ".test", "-addext",
                                     "subjectAltName=IP:127.0.0.1"}))
            return false;
    }
    return true;
}

QString TlsCertificates::Fingerprint(Kind kind) const
{
    QByteArray out;
    FtpChildProcess::Output({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                             LocalFile::Native(CertificateFile(kind))},
                            out);
    // "sha256 Fingerprint=AB:CD:..."
    out = out.trimmed();
    // The text after the first '=' is the colon-separated hex. With no '=', indexOf gives -1 and
    // the whole trimmed output is kept.
    return QString::fromLatin1(out.mid(out.indexOf('=') + 1));
}
