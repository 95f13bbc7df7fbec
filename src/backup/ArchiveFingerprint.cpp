#include "backup/ArchiveFingerprint.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <openssl/evp.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype HexLength = 64;

bool IsDigest(const QByteArray &text)
{
    if (text.size() != HexLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

bool ArchiveFingerprint::Compute(const QString &path, QByteArray &digest)
{
    digest.clear();
    LocalFile file;
    if (!file.Open(path, LocalFile::ForRead))
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const std::int64_t n = file.Read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1)
            return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
        return false;
    digest = QByteArray(reinterpret_cast<const char *>(md), static_cast<qsizetype>(length)).toHex();
    return true;
}

QString ArchiveFingerprint::RecordPath(const QString &userFolder)
{
    return userFolder + u"/backup_archive.lst"_s;
}

ArchiveFingerprint::Pending ArchiveFingerprint::Load(const QString &userFolder)
{
    QByteArray text;
    if (!LocalFile::ReadAll(RecordPath(userFolder), text))
        return {};
    text = text.trimmed();
    const qsizetype comma = text.lastIndexOf(',');
    if (comma <= 0)
        return {};
    const QByteArray name = text.left(comma);
    const QByteArray digest = text.mid(comma + 1);
    // A name of ours: no folder, no control character.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return {};
    if (!IsDigest(digest))
        return {};
    return {ByteText::Text(name), digest};
}

bool ArchiveFingerprint::Save(const QString &userFolder, const Pending &pending)
{
    return LocalFile::WriteAtomically(RecordPath(userFolder),
                                      ByteText::Bytes(pending.name) + ',' + pending.digest + '\n');
}

void ArchiveFingerprint::Forget(const QString &userFolder)
{
    LocalFile::Remove(RecordPath(userFolder));
}
