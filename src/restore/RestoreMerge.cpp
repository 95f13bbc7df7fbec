#include "restore/RestoreMerge.h"

#include "restore/RestoreListLine.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <QHash>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString ErrnoText()
{
    return ByteText::Text(QByteArray(std::strerror(errno)));
}

bool RemoveIfPresent(const QString &path, QString &error)
{
    if (::unlink(LocalFile::Native(path).constData()) == 0 || errno == ENOENT)
        return true;
    error = u"Could not delete "_s + path + u": "_s + ErrnoText();
    return false;
}

QByteArray Join(const QStringList &lines)
{
    QByteArray content;
    for (const QString &line : lines) {
        content += ByteText::Bytes(line);
        content += '\n';
    }
    return content;
}

struct StatusEntry {
    std::uint64_t size = 0;
    std::uint64_t bytes = 0;
};

} // namespace

RestoreMerge::Result RestoreMerge::Merge(const QString &restoreListPath,
                                         const QString &statusListPath,
                                         const QString &restoreLogPath, QString &error)
{
    Result result;
    error.clear();
    CCommonFunctions cf;

    // No status list beside a filled restore list: the selection was just
    // made, so this restore starts with an empty log.
    if (!LocalFile::Exists(statusListPath)) {
        LocalFile list;
        if (list.Open(restoreListPath, LocalFile::ForRead) && list.Size() > 0) {
            result.outcome = RemoveIfPresent(restoreLogPath, error) ? FirstPass : NotMerged;
            return result;
        }
    }

    // The first status line of a path decides for it.
    QHash<QString, StatusEntry> status;
    QStringList statusLines;
    cf.ReadLines(statusLines, statusListPath);
    status.reserve(statusLines.size());
    for (const QString &line : std::as_const(statusLines)) {
        QString path, size, bytes;
        if (!RestoreListLine::SplitRecord(line, path, size, bytes))
            continue;
        if (!status.contains(path))
            status.insert(path, StatusEntry{RestoreListLine::ParseCount(size),
                                            RestoreListLine::ParseCount(bytes)});
    }

    QStringList listLines;
    if (cf.ReadLines(listLines, restoreListPath) != 1) {
        error = u"Could not read "_s + restoreListPath;
        return result;
    }

    QStringList remaining, completed, logged;
    for (const QString &line : std::as_const(listLines)) {
        QString path, size, have;
        if (!RestoreListLine::SplitRecord(line, path, size, have))
            continue;
        const auto it = status.constFind(path);
        const std::uint64_t received = it == status.constEnd() ? 0 : it->bytes;
        const QString record = path + u","_s + size + u","_s + QString::number(received);
        if (it != status.constEnd() && it->bytes >= it->size) {
            logged.append(path);
            completed.append(record);
        } else {
            remaining.append(record);
        }
    }

    if (!logged.isEmpty() && cf.AppendLines(logged, restoreLogPath) != 1) {
        error = cf.lastError;
        return result;
    }
    // The restore list before the status list: should the second step not
    // happen, the old status lines merge into the new list to the same result.
    if (remaining.isEmpty()) {
        if (!RemoveIfPresent(restoreListPath, error))
            return result;
    } else if (!LocalFile::WriteAtomically(restoreListPath, Join(remaining))) {
        error = u"Could not write "_s + restoreListPath + u": "_s + ErrnoText();
        return result;
    }
    // Kept even when empty: a missing status list would make the next merge
    // take the restore for a new one and delete its log.
    if (!LocalFile::WriteAtomically(statusListPath, Join(completed))) {
        error = u"Could not write "_s + statusListPath + u": "_s + ErrnoText();
        return result;
    }
    result.outcome = Merged;
    result.remaining = remaining.size();
    result.completed = completed.size();
    return result;
}

RestoreMerge::Result RestoreMerge::MergeInUserFolder(const QString &userFolder, QString &error)
{
    return Merge(userFolder + u"/restore_list.lst"_s, userFolder + u"/rstatus_list.lst"_s,
                 userFolder + u"/restore.log"_s, error);
}
