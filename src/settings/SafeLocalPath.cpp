/*
 * Opens folders and files below a base folder one name at a time, with openat and mkdirat.
 * Symbolic links on the way are refused unless root or the current user owns them. OpenFolder
 * returns a descriptor for the last folder, and callers pass it to OpenFile, FileSize, Remove and
 * Rename, which all resolve names relative to it. ErrnoText turns errno into message text and
 * gives ELOOP its own wording about links.
 */
#include "settings/SafeLocalPath.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// ELOOP gets its own text because that is how O_NOFOLLOW reports a link.
QString ErrnoText(int err)
{
    if (err == ELOOP)
        return u"a symbolic link is in its path"_s;
    return ByteText::Text(QByteArray(std::strerror(err)));
}

// The first attempt uses O_NOFOLLOW so that a link is never entered without the ownership check
// below. Interrupted calls are retried.
int OpenDirAt(int at, const QByteArray &name)
{
    int fd;
    do {
        fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A link opened with O_NOFOLLOW and O_DIRECTORY may fail with either ELOOP or ENOTDIR, so both
    // lead to the lstat-style check.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        // A link that root or this user made is part of the system (/home
        // pointing elsewhere, say); one anybody else made may be a trap.
        struct stat link = {};
        // A link owned by root or by the effective user is opened again without O_NOFOLLOW.
        // O_DIRECTORY still requires its target to be a folder.
        if (::fstatat(at, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(link.st_mode) && (link.st_uid == 0 || link.st_uid == ::geteuid())) {
            do {
                fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            return fd;
        }
        // In every other case errno is set again: ELOOP if the entry is a link with another owner,
        // or ENOTDIR if it is something other than a folder. The caller's message then names the
        // right cause.
        if (::fstatat(at, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(link.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

} // namespace

int SafeLocalPath::OpenFolder(const QString &base, const QStringList &components, bool create,
                              QString &error)
{
    QString shown = base;
    // The base is opened with plain open and follows links, because the user chose it.
    int fd = ::open(LocalFile::Native(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && create && errno == ENOENT) {
        // The chosen folder itself may be new; its own path is the user's.
        QByteArray path = LocalFile::Native(base);
        // Each prefix of the path is created in turn. For example, "/a/b/c" tries "/a", "/a/b" and
        // "/a/b/c". EEXIST on an existing prefix is ignored. Any other error stops the loop, and
        // the reopen below reports errno.
        for (qsizetype i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                const QByteArray part = path.left(i);
                if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
                    break;
            }
        }
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = u"Could not create the restore folder "_s + shown + u": "_s + ErrnoText(errno);
        return -1;
    }
    for (const QString &component : components) {
        // shown is the path used only in messages. A '/' is added unless the base already ends
        // with one.
        if (!shown.endsWith(QLatin1Char('/')))
            shown += QLatin1Char('/');
        shown += component;
        // Each component must be a single plain name. Empty, ".", ".." and names containing '/'
        // are refused before any call, so the walk cannot step up or across folders by name.
        if (component.isEmpty() || component == u"."_s || component == u".."_s
            || component.contains(QLatin1Char('/'))) {
            ::close(fd);
            error = u"Could not create the restore folder "_s + LocalName::Printable(shown)
                    + u": unsafe folder name"_s;
            return -1;
        }
        const QByteArray name = LocalFile::Native(component);
        int next = OpenDirAt(fd, name);
        // A missing folder is made only when create is set. It is then opened through OpenDirAt,
        // so anything put there in the meantime is still checked. EEXIST covers a folder another
        // process made first.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, name.constData(), 0777) == 0 || errno == EEXIST)
                next = OpenDirAt(fd, name);
        }
        // errno is saved before close, which may change it.
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            error = u"Could not create the restore folder "_s + LocalName::Printable(shown)
                    + u": "_s + ErrnoText(err);
            return -1;
        }
        // The parent is closed once the child is open, so only one descriptor is held at a time.
        fd = next;
    }
    return fd;
}

int SafeLocalPath::OpenFile(int folder, const QString &name, unsigned flags, QString &error,
                            unsigned mode)
{
    // Non-blocking until it is known to be a plain file (a FIFO would hang).
    int oflags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // Read and write together give O_RDWR, write alone gives O_WRONLY, and anything else opens
    // read-only.
    if ((flags & LocalFile::ForRead) && (flags & LocalFile::ForWrite))
        oflags |= O_RDWR;
    else if (flags & LocalFile::ForWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & LocalFile::Create)
        oflags |= O_CREAT;
    if (flags & LocalFile::Truncate)
        oflags |= O_TRUNC;
    if (flags & LocalFile::Append)
        oflags |= O_APPEND;
    if (flags & LocalFile::Exclusive)
        oflags |= O_EXCL;
    const QByteArray native = LocalFile::Native(name);
    int fd;
    do {
        // mode matters only when O_CREAT is set and the file is new. Interrupted calls are
        // retried.
        fd = ::openat(folder, native.constData(), oflags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = u"Could not open "_s + LocalName::Printable(name) + u": "_s
                + (errno == ELOOP ? u"it is a symbolic link"_s : ErrnoText(errno));
        return -1;
    }
    struct stat st = {};
    // fstat checks the object that was actually opened, so folders, devices and FIFOs are refused
    // even if they replaced a file after the name was looked up.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = u"Could not open "_s + LocalName::Printable(name) + u": not a plain file"_s;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is returned in blocking mode, since O_NONBLOCK was cleared just above.
    return fd;
}

bool SafeLocalPath::FileSize(int folder, const QString &name, std::uint64_t &size)
{
    struct stat st = {};
    size = 0;
    // AT_SYMLINK_NOFOLLOW makes a link report as a link, not a regular file, so the result is
    // false with size 0.
    if (::fstatat(folder, LocalFile::Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool SafeLocalPath::Remove(int folder, const QString &name)
{
    // With flags 0, unlinkat removes only non-folders. A link is removed itself, not its target.
    return ::unlinkat(folder, LocalFile::Native(name).constData(), 0) == 0;
}

bool SafeLocalPath::Rename(int folder, const QString &from, const QString &to)
{
    // Both names are in the same folder. renameat replaces an existing entry named to.
    return ::renameat(folder, LocalFile::Native(from).constData(), folder,
                      LocalFile::Native(to).constData())
           == 0;
}
