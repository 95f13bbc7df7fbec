/*
 * Keeps the record of an archive whose upload has not yet been confirmed: Compute hashes a local
 * archive with SHA-256, Save writes "name,digest" atomically, Load reads it back and accepts it
 * only when the name has the archive form and the digest is 64 lower-case hex digits, and Forget
 * deletes it. Save and Load meet in one file under the user folder. The name and digest checks are
 * kept in Load because the caller deletes the local file the record names.
 */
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
    // The digest is the 32-byte SHA-256 written as hex, so it always has 64 characters.
    if (text.size() != HexLength)
        return false;
    for (const char c : text) {
        // Only lower case is accepted, because toHex in Compute writes lower case; a digest edited
        // to upper case is rejected.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// "backup", the date digits if any, "-N" from 2 on if any, ".zip".
bool IsArchiveName(const QByteArray &name)
{
    // "backup" plus ".zip" is ten characters, and the two cannot overlap, so every name that
    // passes this check is at least ten bytes long and the slice below is valid.
    if (!name.startsWith("backup") || !name.endsWith(".zip"))
        return false;
    const QByteArray middle = name.sliced(6, name.size() - 10);
    const qsizetype dash = middle.indexOf('-');
    const QByteArray date = dash < 0 ? middle : middle.left(dash);
    for (const char c : date)
        if (c < '0' || c > '9')
            return false;
    if (dash < 0)
        return true;
    const QByteArray number = middle.mid(dash + 1);
    bool ok = false;
    // The text after the dash must read back exactly as the number: "backup123-2.zip" passes, but
    // "-02", "-1", "-x" or a second dash fail. A comma in the name also fails here, which keeps
    // the name and digest split in Load unambiguous.
    const int n = number.toInt(&ok);
    return ok && n >= 2 && number == QByteArray::number(n);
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
    // The file is hashed in 1 MiB reads, so an archive of any size needs only this one buffer.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A negative read is an error and zero is end of file; either way the digest stays empty
        // until the final step succeeds.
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
    // Trimming drops the '\n' that Save writes at the end of the line.
    text = text.trimmed();
    // The last comma is used because the digest never contains one; a comma at position 0 would
    // mean an empty name, so that is rejected too.
    const qsizetype comma = text.lastIndexOf(',');
    if (comma <= 0)
        return {};
    const QByteArray name = text.left(comma);
    const QByteArray digest = text.mid(comma + 1);
    // Only a name the worker makes: the worker removes the local file of
    // this name, and another name could be the backup set or the settings.
    if (!IsArchiveName(name) || !IsDigest(digest))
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
