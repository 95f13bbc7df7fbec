#pragma once

#include <QByteArray>
#include <QString>

// The archive of a compressed pass whose send did not succeed, kept in
// userFolder/backup_archive.lst as one line: its name on the server, ",",
// and the SHA-256 of its bytes in hex. The next pass sends under that name
// again (the server holds our partial copy there, no earlier archive), and
// resumes only when its new archive has the same digest: equal sizes alone
// never count.
//
// Compressed pass, as the worker uses it:
//   1. pending = Load(userFolder); its local file goes;
//   2. build the new archive, Compute() its digest;
//   3. choose the name (pending's, or a free one), Save() {name, digest}
//      before the upload, so a crash in it leaves the record;
//   4. after a send the server proves whole: Forget().
class ArchiveFingerprint
{
public:
    struct Pending {
        QString name;
        QByteArray digest;
        bool IsSet() const { return !name.isEmpty(); }
    };

    // The SHA-256 of the file's bytes in lower-case hex; false (digest
    // empty) when it cannot be read.
    static bool Compute(const QString &path, QByteArray &digest);
    static QString RecordPath(const QString &userFolder);
    // The record; unset when there is none or it does not hold a plain
    // archive name and a digest.
    static Pending Load(const QString &userFolder);
    // Atomic rewrite; false when it cannot be written.
    static bool Save(const QString &userFolder, const Pending &pending);
    static void Forget(const QString &userFolder);
};
