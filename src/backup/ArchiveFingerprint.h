#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 of a compressed backup's archive, kept beside it in
// archive + ".sha256" (the digest in hex and a line feed). An archive left
// behind by a send that failed is resumed on the server only when the new
// archive of the retry has the same digest; equal sizes alone never count.
//
// Compressed pass, as the worker uses it:
//   1. previous = Load(archive); remove the old archive and Forget(archive);
//   2. build the new archive; Save(archive, digest) after it is closed;
//   3. offset = ResumeOffset(previous, digest): -1 (ask the server how much
//      it holds and go on from there) or 0 (send from the start);
//   4. after a successful send remove the archive and Forget(archive).
class ArchiveFingerprint
{
public:
    // The SHA-256 of the file's bytes in lower-case hex; false (digest
    // empty) when it cannot be read.
    static bool Compute(const QString &path, QByteArray &digest);
    static QString SidePath(const QString &archivePath);
    // Computes the archive's digest and writes it beside the archive (atomic
    // rewrite). False when either fails; the digest is set when it could be
    // computed.
    static bool Save(const QString &archivePath, QByteArray &digest);
    // The digest kept beside the archive; empty when there is none or the
    // side file does not hold a digest.
    static QByteArray Load(const QString &archivePath);
    static void Forget(const QString &archivePath);
    // -1 when previous is a digest equal to the new archive's, else 0.
    static int ResumeOffset(const QByteArray &previous, const QByteArray &current);
};
