/*
 * Owns the OpenSSL client context of one FTP session, makes per-connection SSL objects with the
 * host-name check and session resumption, and turns a peer certificate into texts for the user.
 * Context is built on first use and registers KeepSession, which finds this object through the
 * context's app data and collects each new session in sessions_. NewConnection for a data
 * connection takes from that list, else from the control connection's session. The handshake runs
 * without verification; Describe reads the verify result afterwards and produces the fingerprint
 * whose form NormalizeFingerprint also yields for user input.
 */
#include "transfer/FtpTls.h"

#include "settings/ByteText.h"

#include <QStringList>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Printable ASCII only: a certificate's texts are the server's to choose.
QString Printable(QByteArray bytes)
{
    // Control characters, DEL and every byte at or above 0x80 become '?', so a UTF-8 name shows
    // one '?' per non-ASCII byte.
    for (char &c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    // Texts are capped at 400 bytes plus "...", 403 at most.
    if (bytes.size() > 400)
        bytes = bytes.left(400) + "...";
    return ByteText::Text(bytes);
}

template<typename Print>
QString ViaBio(Print print)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    print(bio);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // A zero or negative size yields an empty text.
    const QByteArray bytes(data, size > 0 ? size : 0);
    BIO_free(bio);
    return Printable(bytes);
}

QString NameText(const X509_NAME *name)
{
    return ViaBio([name](BIO *bio) {
        // One-line form with non-ASCII written as UTF-8 bytes instead of escapes; Printable then
        // turns those bytes into '?'.
        X509_NAME_print_ex(bio, name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    });
}

QString TimeText(const ASN1_TIME *time)
{
    return ViaBio([time](BIO *bio) { ASN1_TIME_print(bio, time); });
}

bool IsAddress(const QByteArray &host)
{
    // Big enough for an IPv6 address, the larger of the two forms.
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.constData(), buffer) == 1
           || ::inet_pton(AF_INET6, host.constData(), buffer) == 1;
}

} // namespace

FtpTls::FtpTls() = default;

FtpTls::~FtpTls()
{
    for (SSL_SESSION *session : sessions_)
        SSL_SESSION_free(session);
    SSL_CTX_free(context_);
}

int FtpTls::KeepSession(ssl_st *ssl, ssl_session_st *session)
{
    // Context stored this object as the context's app data; without it the session is left to
    // OpenSSL.
    auto *self = static_cast<FtpTls *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self)
        return 0;
    constexpr std::size_t Kept = 8;
    // At most 8 are kept; the oldest, at the front, is freed to make room.
    if (self->sessions_.size() >= Kept) {
        SSL_SESSION_free(self->sessions_.front());
        self->sessions_.erase(self->sessions_.begin());
    }
    self->sessions_.push_back(session);
    // Returning 1 tells OpenSSL the callback keeps the session reference, so sessions_ must free
    // it.
    return 1; // ours now
}

QString FtpTls::ErrorText()
{
    // ERR_get_error takes the earliest queued error; the rest are dropped with the clear.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return u"TLS failed"_s;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return Printable(QByteArray(text));
}

ssl_ctx_st *FtpTls::Context(QString &error)
{
    // Built once; later calls return the same context and leave error untouched.
    if (context_)
        return context_;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        error = u"TLS cannot start: "_s + ErrorText();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The handshake goes through whatever the certificate; whether we trust
    // it is decided before a single command goes out (Describe), so that the
    // user can be shown what was offered.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        ERR_clear_error(); // no system store: nothing is trusted but a pin
    // Sessions are kept by the session itself, for its data connections.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // Lets the static KeepSession reach this object from any connection of the context.
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_sess_set_new_cb(context, &FtpTls::KeepSession);
    // Partial writes let SendAll advance by what was written; the moving-buffer mode allows a
    // retried write from another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    context_ = context;
    return context_;
}

ssl_st *FtpTls::NewConnection(const QByteArray &host, ssl_st *resumeFrom, QString &error)
{
    SSL_CTX *context = Context(error);
    if (!context)
        return nullptr;
    SSL *ssl = SSL_new(context);
    if (!ssl) {
        error = u"TLS cannot start: "_s + ErrorText();
        return nullptr;
    }
    bool named = true;
    // An IP literal gets no SNI name and is checked against the certificate's IP addresses
    // instead.
    if (IsAddress(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.constData()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl, host.constData()) == 1
                && SSL_set1_host(ssl, host.constData()) == 1;
    }
    if (!named) {
        SSL_free(ssl);
        error = u"TLS cannot check the name "_s + Printable(host) + u": "_s + ErrorText();
        return nullptr;
    }
    if (resumeFrom) {
        // A ticket not used yet, else the control's session (TLS 1.2 ones
        // can be resumed again and again).
        SSL_SESSION *session = nullptr;
        // Newest first; each session taken is removed so it is used once, and non-resumable ones
        // are freed and skipped.
        while (!session && !sessions_.empty()) {
            session = sessions_.back();
            sessions_.pop_back();
            if (SSL_SESSION_is_resumable(session) != 1) {
                SSL_SESSION_free(session);
                session = nullptr;
            }
        }
        if (!session)
            session = SSL_get1_session(resumeFrom);
        if (session) {
            SSL_set_session(ssl, session);
            // SSL_set_session holds its own reference, so the one taken here is released.
            SSL_SESSION_free(session);
        }
    }
    return ssl;
}

bool FtpTls::Describe(ssl_st *ssl, FtpCertificate &certificate)
{
    // Cleared so no field of an earlier certificate survives a failed call.
    certificate = {};
    X509 *peer = SSL_get1_peer_certificate(ssl);
    if (!peer) {
        certificate.problem = u"the server showed no certificate"_s;
        return false;
    }
    certificate.subject = NameText(X509_get_subject_name(peer));
    certificate.issuer = NameText(X509_get_issuer_name(peer));
    certificate.validFrom = TimeText(X509_get0_notBefore(peer));
    certificate.validUntil = TimeText(X509_get0_notAfter(peer));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, shown as 32 pairs such as "0A:FF:...", 95 characters.
    if (X509_digest(peer, EVP_sha256(), digest, &length) == 1) {
        QStringList pairs;
        for (unsigned int i = 0; i < length; ++i)
            pairs.append(QString::asprintf("%02X", digest[i]));
        certificate.fingerprint = pairs.join(u':');
    }
    X509_free(peer);
    // Verification was off during the handshake, but the result is still recorded, including the
    // host-name check set by NewConnection.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK)
        certificate.problem =
            Printable(QByteArray(X509_verify_cert_error_string(verified)));
    // True only when the store vouches for the certificate and a fingerprint exists.
    return verified == X509_V_OK && !certificate.fingerprint.isEmpty();
}

QString FtpTls::Text(const FtpCertificate &c)
{
    QString text = u"Subject: "_s + c.subject + u"\nIssuer: "_s + c.issuer + u"\nValid from "_s
                   + c.validFrom + u" until "_s + c.validUntil + u"\nSHA-256 fingerprint: "_s
                   + c.fingerprint;
    if (!c.problem.isEmpty())
        text += u"\nNot trusted: "_s + c.problem;
    return text;
}

bool FtpTls::NormalizeFingerprint(const QString &text, QString &fingerprint)
{
    QString hex;
    for (const QChar c : text) {
        if (c == u':' || c == u' ' || c == u'-')
            continue;
        // Lower-case hex is accepted and stored upper-case; any other character rejects the whole
        // text.
        const char16_t u = c.toUpper().unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return false;
        hex.append(QChar(u));
    }
    // 64 hex digits are the 32 bytes of SHA-256; for example "ab cd-..." becomes "AB:CD:...", the
    // form Describe produces.
    if (hex.size() != 64)
        return false;
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(hex.mid(i, 2));
    fingerprint = pairs.join(u':');
    return true;
}
