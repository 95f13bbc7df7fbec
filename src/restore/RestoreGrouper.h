#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The files of one remote folder that follow one another in the restore list:
// one download call each.
struct RestoreGroup {
    QString remoteFolder; // up to and including the last "\" of the paths
    QStringList entries;  // name,size,have
};

// Cuts restore list lines (path,size,have) into groups of consecutive lines of
// the same remote folder (exact comparison). Fed line by line, so that the
// worker can stop between lines.
class RestoreGrouper
{
public:
    // Adds one line. When the line starts another folder, the group so far is
    // handed out in finished and true returned. A line with fewer than three
    // fields is skipped.
    bool Add(const QString &line, RestoreGroup &finished);
    // Hands out the last group; false when it is empty.
    bool Finish(RestoreGroup &finished);

    // All groups of the non-empty lines first..last (counted from 1, both
    // included) of a restore list read with ReadLines.
    static QList<RestoreGroup> Group(const QStringList &lines, std::int64_t first,
                                     std::int64_t last);

private:
    RestoreGroup current_;
};
