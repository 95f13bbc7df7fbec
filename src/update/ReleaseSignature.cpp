/*
 * Checks Ed25519 signatures over whole files: ReadFile loads a bounded regular file without
 * following a link at its name, Verify reads the PEM public key through ReadFile and runs
 * OpenSSL's one-shot check, and VerifyFile joins the two. Each failure returns false with its
 * reason in error, and unique_ptr deleters free the OpenSSL objects on every return path.
 */
#include "update/ReleaseSignature.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

QString ErrnoText(int err)
{
    return ByteText::Text(QByteArray(std::strerror(err)));
}

} // namespace

bool ReleaseSignature::ReadFile(const QString &file, qint64 maxSize, QByteArray &content,
                                QString &error)
{
    // O_NOFOLLOW makes open fail on a symbolic link at the name; every later check uses this
    // descriptor, not the name.
    const int fd = ::open(LocalFile::Native(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = ErrnoText(errno) + u": "_s + file;
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = u"not a regular file: "_s + file;
        return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > maxSize) {
        ::close(fd);
        error = u"too large: "_s + file;
        return false;
    }
    content.resize(static_cast<qsizetype>(st.st_size));
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t got = ::read(fd, content.data() + done, static_cast<size_t>(st.st_size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    // A file that changed its size while read is not the one that was signed.
    char extra = 0;
    const bool grew = ::read(fd, &extra, 1) > 0;
    ::close(fd);
    // A file that shrank leaves done below st_size; one that grew yields the extra byte.
    if (done != st.st_size || grew) {
        error = u"changed while read: "_s + file;
        return false;
    }
    return true;
}

bool ReleaseSignature::Verify(const QByteArray &data, const QByteArray &signature,
                              const QString &keyFile, QString &error)
{
    if (signature.size() != SignatureSize) {
        error = u"the signature is not 64 bytes"_s;
        return false;
    }
    QByteArray pem;
    if (!ReadFile(keyFile, MaxKeyFileSize, pem, error)) {
        error = u"publisher key: "_s + error;
        return false;
    }
    // Parsed from memory; the cast to int stays in range because ReadFile bounded the text to
    // MaxKeyFileSize.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio) {
        error = u"out of memory"_s;
        return false;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Any other key type is refused, even a well-formed public key.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        error = u"publisher key: not an Ed25519 public key: "_s + keyFile;
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and the whole of data is
    // verified in one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        error = u"cannot set up the signature check"_s;
        return false;
    }
    const int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
        static_cast<size_t>(signature.size()),
        reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()));
    // Only 1 means a match; 0 and negative results are both failures.
    if (ok != 1) {
        error = u"the signature does not verify"_s;
        return false;
    }
    return true;
}

bool ReleaseSignature::VerifyFile(const QString &file, const QByteArray &signature,
                                  const QString &keyFile, QString &error)
{
    QByteArray data;
    if (!ReadFile(file, MaxProgramSize, data, error))
        return false;
    return Verify(data, signature, keyFile, error);
}
