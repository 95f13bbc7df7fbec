#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct x509_st;

// The connection security of an FTP account, as the registry stores it
// (SECURITY). Detect is only asked of a login test: TLS where the server
// offers it, else plain.
enum class FtpSecurity { Plain = 0, TlsRequired = 1, Detect = 2 };

// A server certificate as the user is shown it before trusting it.
struct FtpCertificate {
    QString subject;
    QString issuer;
    QString validFrom;
    QString validUntil;
    // SHA-256 of the DER form, upper-case hex pairs joined by ":".
    QString fingerprint;
    // Why the system store does not vouch for it ("" when it does).
    QString problem;

    bool IsEmpty() const { return fingerprint.isEmpty(); }
};

// The client side of FTP over TLS: one context per session, its checks of
// the server's certificate and the session the data connections resume.
class FtpTls
{
public:
    FtpTls();
    ~FtpTls();
    FtpTls(const FtpTls &) = delete;
    FtpTls &operator=(const FtpTls &) = delete;

    // The context: TLS 1.2 at least, the system's trusted certificates
    // (SSL_CERT_FILE / SSL_CERT_DIR where set). Null with error on failure.
    ssl_ctx_st *Context(QString &error);

    // A new connection object for host (SNI and the name check). A data
    // connection passes its control connection: the data connection then
    // resumes that TLS session, as servers may require.
    ssl_st *NewConnection(const QByteArray &host, ssl_st *resumeFrom, QString &error);

    // After the handshake: the peer's certificate and whether the system
    // store vouches for it and its name.
    static bool Describe(ssl_st *ssl, FtpCertificate &certificate);

    // The certificate for the user, one fact a line.
    static QString Text(const FtpCertificate &certificate);

    // "ab cd:EF..." with or without separators to the canonical form; false
    // when it is not 32 bytes of hex.
    static bool NormalizeFingerprint(const QString &text, QString &fingerprint);

    // The last TLS error of this thread as a text (and the queue cleared).
    static QString ErrorText();

private:
    static int KeepSession(ssl_st *ssl, ssl_session_st *session);

    ssl_ctx_st *context_ = nullptr;
    // Sessions the server handed out (TLS 1.3 tickets), newest last. A
    // server may take each only once: every data connection resumes with
    // one not used yet, and its own tickets serve the next.
    std::vector<ssl_session_st *> sessions_;
};
