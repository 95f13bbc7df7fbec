/*
 * Cuts restore list lines into groups of consecutive lines that share one remote folder. Add keeps
 * one open group in current_ and hands it out when a line of another folder arrives. Finish must
 * be called after the last line to get the final group, as Group does.
 */
#include "restore/RestoreGrouper.h"

#include "restore/RestoreListLine.h"

#include <algorithm>

bool RestoreGrouper::Add(const QString &line, RestoreGroup &finished)
{
    QString path, size, have;
    if (!RestoreListLine::SplitRecord(line, path, size, have))
        return false;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\')) + 1;
    const QString folder = path.left(cut);
    const QString entry = path.mid(cut) + QLatin1Char(',') + size + QLatin1Char(',') + have;
    bool handedOut = false;
    // A folder that comes back after another folder opens a new group rather than joining its
    // earlier one.
    if (!current_.entries.isEmpty() && current_.remoteFolder != folder) {
        finished = std::move(current_);
        current_ = RestoreGroup();
        handedOut = true;
    }
    if (current_.entries.isEmpty())
        current_.remoteFolder = folder;
    current_.entries.append(entry);
    return handedOut;
}

bool RestoreGrouper::Finish(RestoreGroup &finished)
{
    if (current_.entries.isEmpty())
        return false;
    finished = std::move(current_);
    current_ = RestoreGroup();
    return true;
}

QList<RestoreGroup> RestoreGrouper::Group(const QStringList &lines, std::int64_t first,
                                          std::int64_t last)
{
    QList<RestoreGroup> groups;
    RestoreGrouper grouper;
    RestoreGroup done;
    const std::int64_t from = std::max<std::int64_t>(first, 1);
    const std::int64_t to = std::min<std::int64_t>(last, lines.size());
    for (std::int64_t number = from; number <= to; ++number) {
        if (grouper.Add(lines[static_cast<qsizetype>(number - 1)], done))
            groups.append(std::move(done));
    }
    if (grouper.Finish(done))
        groups.append(std::move(done));
    return groups;
}
