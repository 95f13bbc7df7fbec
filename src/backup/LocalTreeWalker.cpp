/*
 * Walks a folder tree through descriptors opened relative to each folder being read, and reports
 * regular files, and links that lead to one, to the visit callback. Walker keeps the device and
 * inode of every folder on the current descent, so it never re-enters one. It also keeps one byte
 * path buffer, which each level extends and cuts back to its own base. Inspect answers for a
 * single path with stat, following links.
 */
#include "backup/LocalTreeWalker.h"

#include "settings/LocalFile.h"

#include <QList>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FolderId {
    dev_t dev;
    ino_t ino;
};

// Holds the callbacks by reference, so they must outlive the walk.
struct Walker {
    const LocalTreeWalker::Visit &visit;
    const LocalTreeWalker::Refuse &refused;
    QList<FolderId> descent;
    std::int64_t count = 0;

    // Takes over fd (an open folder) and closes it.
    void WalkFolder(int fd, QByteArray &path)
    {
        struct stat self = {};
        if (::fstat(fd, &self) != 0) {
            ::close(fd);
            return;
        }
        // Only folders on the current descent are compared, so a folder reached through two
        // separate branches is walked each time.
        for (const FolderId &id : std::as_const(descent)) {
            if (id.dev == self.st_dev && id.ino == self.st_ino) {
                ::close(fd);
                return;
            }
        }
        // On success the DIR owns fd, and closedir below closes it.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        descent.append({self.st_dev, self.st_ino});
        if (!path.endsWith('/'))
            path += '/';
        // Each entry name is appended at base; for example, with path "/a/" base is 3, and entry
        // "b" gives "/a/b".
        const qsizetype base = path.size();
        while (const dirent *e = ::readdir(dir)) {
            const char *name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            path.truncate(base);
            path += name;
            // Only this name is checked, because every ancestor's name was checked before it was
            // entered.
            if (std::strpbrk(name, "\n\r")) {
                if (refused)
                    refused(path);
                continue;
            }
            struct stat st = {};
            unsigned char type = e->d_type;
            // When the file system gives no type, fstatat without following links fills it in;
            // anything but a folder, file or link is marked a pipe so that it is skipped below.
            if (type == DT_UNKNOWN) {
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_FIFO;
            }
            if (type == DT_DIR) {
                // O_NOFOLLOW makes openat fail if the name is now a link, so only real folders are
                // entered; a folder that cannot be opened is passed over.
                const int sub = ::openat(::dirfd(dir), name,
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0)
                    WalkFolder(sub, path);
                continue;
            }
            if (type != DT_REG && type != DT_LNK)
                continue;
            // Follows a link to its file; a link to a folder is not a file.
            if (::fstatat(::dirfd(dir), name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            ++count;
            visit(path, static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec));
        }
        // Leaves the path as this folder plus "/"; the caller cuts it back to its own base before
        // its next name.
        path.truncate(base);
        descent.removeLast();
        ::closedir(dir);
    }
};

} // namespace

bool LocalTreeWalker::BreaksLines(const QByteArray &path)
{
    return path.contains('\n') || path.contains('\r');
}

std::int64_t LocalTreeWalker::Walk(const QString &folder, const Visit &visit, const Refuse &refused)
{
    const QByteArray native = LocalFile::Native(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    Walker walker{visit, refused, {}, 0};
    QByteArray path = native;
    path.reserve(4096);
    walker.WalkFolder(fd, path);
    return walker.count;
}

LocalTreeWalker::Kind LocalTreeWalker::Inspect(const QString &path, std::int64_t &size,
                                               std::int64_t &time)
{
    struct stat st = {};
    // An empty path counts as missing without calling stat.
    if (path.isEmpty() || ::stat(LocalFile::Native(path).constData(), &st) != 0)
        return Missing;
    if (S_ISDIR(st.st_mode))
        return Folder;
    if (!S_ISREG(st.st_mode))
        return Other;
    size = static_cast<std::int64_t>(st.st_size);
    time = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return File;
}
