#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Creating and opening restored files without following a symbolic link that
// someone planted on the way: the base folder is the user's own choice and is
// opened as it is; every folder below it and the file itself are reached with
// openat/mkdirat and O_NOFOLLOW, one component at a time.
// Descriptors returned here belong to the caller (close them with ::close).
class SafeLocalPath
{
public:
    // Opens base/components..., creating missing folders when create is set.
    // A link or a file in place of a folder fails. -1 with error on failure.
    static int OpenFolder(const QString &base, const QStringList &components, bool create,
                          QString &error);
    // Opens name in the folder; flags are LocalFile::OpenFlag values (NoFollow
    // is always added). -1 with error on failure.
    static int OpenFile(int folder, const QString &name, unsigned flags, QString &error,
                        unsigned mode = 0644);
    // Size of a plain file in the folder (a link counts as missing).
    static bool FileSize(int folder, const QString &name, std::uint64_t &size);
    static bool Remove(int folder, const QString &name);
    static bool Rename(int folder, const QString &from, const QString &to);
};
