/*
 * Wraps one POSIX file descriptor, retrying calls cut short by EINTR and keeping the strerror text
 * of the last failure in error_ for ErrorText. Paths become bytes through Native, and a path
 * holding a NUL is refused. The static helpers make a crash-safe replace: TempBeside creates a
 * private file beside the target, WriteAtomically fills, syncs and closes it, and Replace renames
 * it over the target or removes it.
 */
#include "settings/LocalFile.h"

#include "settings/ByteText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int err)
{
    return ByteText::Text(QByteArray(std::strerror(err)));
}

} // namespace

LocalFile::~LocalFile()
{
    Close();
}

QByteArray LocalFile::Native(const QString &path)
{
    return ByteText::Bytes(path);
}

bool LocalFile::Open(const QString &path, unsigned flags, unsigned mode)
{
    // Reopening closes any earlier descriptor first, so a reused object does not keep the old one
    // open.
    Close();
    int oflags = O_CLOEXEC;
    // With neither ForRead nor ForWrite the file opens read-only. For example,
    // ForWrite|Create|Exclusive gives O_WRONLY|O_CREAT|O_EXCL plus O_CLOEXEC.
    if ((flags & ForRead) && (flags & ForWrite))
        oflags |= O_RDWR;
    else if (flags & ForWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & Create)
        oflags |= O_CREAT;
    if (flags & Truncate)
        oflags |= O_TRUNC;
    if (flags & Append)
        oflags |= O_APPEND;
    if (flags & NoFollow)
        oflags |= O_NOFOLLOW;
    if (flags & Exclusive)
        oflags |= O_EXCL;
    const QByteArray native = Native(path);
    if (native.contains('\0')) {
        // The system would see only the part before the NUL: another file.
        error_ = ErrnoText(EINVAL);
        return false;
    }
    do {
        fd_ = ::open(native.constData(), oflags, static_cast<mode_t>(mode));
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        error_ = ErrnoText(errno);
        return false;
    }
    // Only opens that read need this check, because POSIX open already refuses a directory for
    // writing with EISDIR.
    if (!(flags & ForWrite) || (flags & ForRead)) {
        // A folder opens for reading on Linux; it is not a file here.
        struct stat st = {};
        // A failing fstat is not treated as an error here; the open stands.
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            error_ = ErrnoText(EISDIR);
            Close();
            return false;
        }
    }
    return true;
}

void LocalFile::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int64_t LocalFile::Read(char *buffer, std::int64_t size)
{
    std::int64_t got = 0;
    // Loops because read may return fewer bytes than asked. A result shorter than size therefore
    // means the file ended.
    while (got < size) {
        const ssize_t n = ::read(fd_, buffer + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = ErrnoText(errno);
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

bool LocalFile::WriteAll(const char *data, std::int64_t size)
{
    int error = 0;
    if (WriteAll(fd_, data, size, error))
        return true;
    error_ = ErrnoText(error);
    return false;
}

bool LocalFile::WriteAll(int fd, const char *data, std::int64_t size, int &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 makes no progress, so it is reported as ENOSPC instead of
            // looping forever.
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool LocalFile::Seek(std::int64_t offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = ErrnoText(errno);
        return false;
    }
    return true;
}

std::int64_t LocalFile::Size() const
{
    struct stat st = {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool LocalFile::Sync()
{
    // Also false when no file is open.
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool LocalFile::ReadAll(const QString &path, QByteArray &content)
{
    LocalFile file;
    if (!file.Open(path, ForRead))
        return false;
    content.clear();
    // On an error, content may keep the bytes read before it.
    char buffer[65536];
    for (;;) {
        const std::int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        content.append(buffer, static_cast<qsizetype>(n));
    }
    return true;
}

QString LocalFile::TempBeside(const QString &path, unsigned mode, int &fd)
{
    fd = -1;
    if (Native(path).contains('\0'))
        return QString();
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively as 0600.
    // For example, "store" becomes something like "store.a1B2c3".
    QByteArray tmpl = Native(path) + ".XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return QString();
    // fchmod sets the wanted mode through the descriptor, so the umask cannot narrow it. On
    // failure the half-made file is removed.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        ::close(fd);
        ::unlink(tmpl.constData());
        fd = -1;
        return QString();
    }
    return ByteText::Text(tmpl);
}

bool LocalFile::Replace(const QString &temp, const QString &path)
{
    if (::rename(Native(temp).constData(), Native(path).constData()) == 0)
        return true;
    // errno is saved around unlink so that the caller still sees why the rename failed.
    const int error = errno;
    ::unlink(Native(temp).constData());
    errno = error;
    return false;
}

bool LocalFile::WriteAtomically(const QString &path, const QByteArray &content, unsigned mode)
{
    int fd = -1;
    const QString temp = TempBeside(path, mode, fd);
    if (fd < 0)
        return false;
    int error = 0;
    bool ok = WriteAll(fd, content.constData(), content.size(), error);
    // fsync puts the data on disk before the rename makes it visible. close runs even after an
    // earlier failure, because it is evaluated before ok, and its own failure also counts.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        return Replace(temp, path);
    Remove(temp);
    return false;
}

bool LocalFile::Remove(const QString &path)
{
    return ::unlink(Native(path).constData()) == 0;
}

bool LocalFile::Exists(const QString &path)
{
    struct stat st = {};
    // lstat does not follow a symlink, so a dangling link counts as existing.
    return ::lstat(Native(path).constData(), &st) == 0;
}

bool LocalFile::IsFolder(const QString &path)
{
    struct stat st = {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
