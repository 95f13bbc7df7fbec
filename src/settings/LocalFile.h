#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A local file reached by the exact bytes of its path (see ByteText), on plain
// POSIX descriptors: no locale, no text conversion, no buffering surprises.
class LocalFile
{
public:
    enum OpenFlag : unsigned {
        ForRead = 0x01,
        ForWrite = 0x02,
        Create = 0x04,
        Truncate = 0x08,
        Append = 0x10,
        NoFollow = 0x20,  // refuse a symlink at the path itself
        Exclusive = 0x40, // fail when the file exists
    };

    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    bool Open(const QString &path, unsigned flags, unsigned mode = 0644);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int Handle() const { return fd_; }

    // Reads until size bytes came or the file ended; -1 on an error.
    std::int64_t Read(char *buffer, std::int64_t size);
    bool WriteAll(const char *data, std::int64_t size);
    bool Seek(std::int64_t offset);
    std::int64_t Size() const;
    bool Sync();
    // The errno text of the last failure.
    QString ErrorText() const { return error_; }

    // Writes the whole buffer to a descriptor, going on after EINTR and short
    // writes. False with error set to the errno of the failure.
    static bool WriteAll(int fd, const char *data, std::int64_t size, int &error);

    static QByteArray Native(const QString &path);
    static bool ReadAll(const QString &path, QByteArray &content);
    // Replaces the file whole through a temporary file in the same folder and
    // a rename, so a crash or a full disk leaves the old or the new content.
    static bool WriteAtomically(const QString &path, const QByteArray &content,
                                unsigned mode = 0644);
    // The two halves of that replace, for a file another routine writes:
    // a new file beside path (created 0600, then given mode) open on fd, and
    // its rename over path (the temporary file is removed when that fails,
    // errno kept). TempBeside gives "" and fd -1 when it cannot be made.
    static QString TempBeside(const QString &path, unsigned mode, int &fd);
    static bool Replace(const QString &temp, const QString &path);
    static bool Remove(const QString &path);
    static bool Exists(const QString &path);
    static bool IsFolder(const QString &path);

private:
    int fd_ = -1;
    QString error_;
};
