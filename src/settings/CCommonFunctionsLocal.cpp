// Local file utilities. Paths are byte texts joined and separated with "/";
// a leading "/" is the root.
#include "settings/CCommonFunctions.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The bytes of a path for the system; a NUL inside would silently cut the
// path short, so such a path is refused.
bool Native(const QString &path, QByteArray &native)
{
    native = LocalFile::Native(path);
    return !native.contains('\0');
}

struct Entry {
    QByteArray name;
    unsigned char type = DT_UNKNOWN;
};

QByteArray Join(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty() || folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

// Every entry of a folder but "." and "..", in the order the system gives
// them; the folder is closed again before the caller looks at any of them.
bool ReadFolder(const QByteArray &folder, std::vector<Entry> &entries)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return false;
    while (const dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        entries.push_back(Entry{QByteArray(d->d_name), d->d_type});
    }
    ::closedir(dir);
    return true;
}

// An entry's creation time where the file system keeps one, else the time of
// its last status change (the nearest the system has).
bool EntryTime(const QByteArray &path, std::int64_t &seconds)
{
    struct statx sx = {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx)
        != 0)
        return false;
    seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    return true;
}

// "%I:%M:%S %p" in local time, with the AM/PM marker of the C locale whatever
// locale the program runs in.
QString ClockText(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local))
        return QString();
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "AM" : "PM");
    return QString::fromLatin1(text);
}

bool IsFolderPath(const QByteArray &path)
{
    struct stat st = {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder of a path when it is missing; true when it is a folder
// afterwards.
bool MakeFolder(const QByteArray &path)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        ::mkdir(path.constData(), 0777);
        if (::stat(path.constData(), &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode);
}

std::int64_t CountTree(const QByteArray &folder)
{
    std::vector<Entry> entries;
    if (!ReadFolder(folder, entries))
        return 0;
    std::int64_t count = 0;
    for (const Entry &entry : entries) {
        const QByteArray path = Join(folder, entry.name);
        bool isFolder = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat st = {};
            isFolder = ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        // A symlink (DT_LNK) counts as one entry and is never followed, so a
        // link back up the tree cannot make the walk loop.
        count += isFolder ? CountTree(path) : 1;
    }
    return count;
}

bool HasWildcard(const QByteArray &name)
{
    return name.contains('*') || name.contains('?');
}

// Only "*" and "?" are wildcards; "[" and "\" stand for themselves.
QByteArray FnmatchPattern(const QByteArray &pattern)
{
    QByteArray out;
    for (char c : pattern) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool EntrySize(const QByteArray &path, std::uint64_t &size)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0)
        return false;
    // A folder matches too; like a directory entry it has no size of its own.
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace

bool CCommonFunctions::CreateFolderPath(const QString &path)
{
    QByteArray target;
    if (!Native(path, target))
        return false;
    if (target.size() > 1 && target.endsWith('/'))
        target.chop(1);
    if (target.isEmpty())
        return false;
    if (IsFolderPath(target))
        return true;
    qsizetype at = 0;
    for (;;) {
        const qsizetype slash = target.indexOf('/', at);
        if (slash < 0)
            break;
        const QByteArray folder = target.left(slash);
        // An empty component before the first "/" is the root, which exists.
        if (!folder.isEmpty() && !MakeFolder(folder)) {
            lastError = u"Cannot create the folder "_s + ByteText::Text(folder);
            return false;
        }
        at = slash + 1;
    }
    if (!MakeFolder(target)) {
        lastError = u"Cannot create the folder "_s + path;
        return false;
    }
    return true;
}

void CCommonFunctions::ListFolderFiles(QStringList &names, QStringList &times,
                                       const QString &folder)
{
    QByteArray base;
    std::vector<Entry> entries;
    if (!Native(folder, base) || !ReadFolder(base, entries))
        return;
    for (const Entry &entry : entries) {
        std::int64_t created = 0;
        EntryTime(Join(base, entry.name), created);
        names.append(ByteText::Text(entry.name));
        times.append(ClockText(created));
    }
}

void CCommonFunctions::PurgeFolderFiles(const QString &folder, int ageLimit)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    QByteArray base;
    std::vector<Entry> entries;
    if (!Native(folder, base) || !ReadFolder(base, entries))
        return;
    for (const Entry &entry : entries) {
        const QByteArray path = Join(base, entry.name);
        if (ageLimit > 0) {
            std::int64_t created = 0;
            if (!EntryTime(path, created) || now - created < ageLimit)
                continue;
        }
        // A plain file deletion: sub-folders stay, failures are passed over.
        ::unlink(path.constData());
    }
}

void CCommonFunctions::MoveFolderFiles(const QString &from, const QString &to)
{
    QByteArray source, target;
    std::vector<Entry> entries;
    if (!Native(from, source) || !Native(to, target) || !ReadFolder(source, entries))
        return;
    for (const Entry &entry : entries) {
        const QByteArray a = Join(source, entry.name);
        const QByteArray b = Join(target, entry.name);
        // Never replaces an entry at the target.
        if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            continue;
        // A file system without the no-replace rename: a hard link fails on an
        // existing target just the same. Folders cannot take this road.
        if (::linkat(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), 0) == 0)
            ::unlink(a.constData());
    }
}

int CCommonFunctions::CountLocalFiles(const QString &folder)
{
    QByteArray base;
    if (!Native(folder, base))
        return 0;
    const std::int64_t count = CountTree(base);
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

bool CCommonFunctions::QueryFileSize(const QString &path, std::uint64_t &size)
{
    size = 0;
    QByteArray native;
    if (!Native(path, native))
        return false;
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray name = native.mid(slash + 1);
    if (!HasWildcard(name))
        return !native.isEmpty() && EntrySize(native, size);
    const QByteArray folder = slash < 0    ? QByteArray()
                              : slash == 0 ? QByteArray("/")
                                           : native.left(slash);
    std::vector<Entry> entries;
    if (!ReadFolder(folder, entries))
        return false;
    const QByteArray pattern = FnmatchPattern(name);
    for (const Entry &entry : entries) {
        if (::fnmatch(pattern.constData(), entry.name.constData(), 0) == 0)
            return EntrySize(Join(folder, entry.name), size);
    }
    return false;
}
