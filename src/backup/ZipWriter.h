#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct zip;

// A standard ZIP archive of local files (deflate through zlib, ZIP64 where a
// size needs it), written by libzip. Each file is stored under its full path
// without the leading "/" (RemoteLayout::EntryName), the path's bytes as the
// entry name.
//
//   Create(path) -> AddFile(file)... -> Close()
//
// A file that cannot be added is reported for that file alone and leaves the
// archive usable: AddFile() checks that it can be read, and a file that fails
// while Close() reads it (removed or unreadable meanwhile) is left out and
// the archive written without it. IsArchived() tells, per entry, whether the
// file is in the closed archive, so the caller records only those as sent.
// An archive that cannot be written at all (a full disk) makes Close() false
// with ErrorText(); an older file at the path is then left as it was.
class ZipWriter
{
public:
    ZipWriter();
    // Drops an archive that was not closed.
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Starts a new archive at path (an existing file is replaced by Close()).
    bool Create(const QString &path);
    // Adds the file at path; returns its entry id (0, 1, ...), or -1 when
    // the file cannot be read (FileErrors() says why). A path added twice
    // returns the id of its first entry.
    qsizetype AddFile(const QString &path);
    // Writes the archive. With no entry left, libzip writes no file at all:
    // ArchivedCount() is then 0 and there is nothing to send.
    bool Close();
    // Drops the archive without writing it.
    void Discard();

    bool IsArchived(qsizetype id) const;
    qsizetype ArchivedCount() const;
    // One line per file that could not be added: path + ": " + reason.
    const QStringList &FileErrors() const { return fileErrors_; }
    // Why Create() or Close() failed.
    const QString &ErrorText() const { return error_; }

    struct Entry;

private:
    zip *archive_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
    QHash<QByteArray, qsizetype> byName_;
    QStringList fileErrors_;
    QString error_;
};
