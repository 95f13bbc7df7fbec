#pragma once

#include <QByteArray>
#include <QString>

// The publisher's signature of a released program: Ed25519 over the whole
// file, 64 bytes, checked against the publisher's public key (a PEM
// "PUBLIC KEY" file, as `scripts/sign-release` makes it). Nothing downloaded
// is run or put in place before it verified.
class ReleaseSignature
{
public:
    static constexpr qsizetype SignatureSize = 64;
    // Programs larger than this are not ours: they are refused unread.
    static constexpr qint64 MaxProgramSize = 256LL * 1024 * 1024;
    static constexpr qint64 MaxKeyFileSize = 64 * 1024;

    // True when signature is the publisher's signature of data. error tells
    // why not (for a diagnostic; the user sees text 105).
    static bool Verify(const QByteArray &data, const QByteArray &signature,
                       const QString &keyFile, QString &error);
    // The same for a file (never followed through a symbolic link).
    static bool VerifyFile(const QString &file, const QByteArray &signature,
                           const QString &keyFile, QString &error);
    // Reads a whole regular file of at most maxSize bytes, not through a link.
    static bool ReadFile(const QString &file, qint64 maxSize, QByteArray &content,
                         QString &error);
};
