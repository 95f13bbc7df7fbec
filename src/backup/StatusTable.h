#pragma once

#include "backup/BackupRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

// The status of earlier sends (status_list.lst) in file order, with an index
// from path to the entries of that path, built once per load: the lookups of
// a planning or merge cost the entries of one path, not the whole table.
class StatusTable
{
public:
    // Replaces the table with the records of the file; malformed lines are
    // skipped. False (and an empty table) when the file cannot be read.
    bool Load(const QString &path);
    void Clear();
    // Appends one entry (a line of the status); false when it is malformed.
    bool Add(const QString &line);

    qsizetype Size() const { return entries_.size(); }
    const BackupRecord &Entry(qsizetype i) const { return entries_[i]; }

    // The unchanged-file test: the first entry in table order whose path is
    // path, whose size and time are size and time when onlyNewChanged is not
    // 0, and whose sent count is at least its size. -1 when there is none.
    qsizetype FindUnchanged(const QString &path, std::int64_t size, std::int64_t time,
                            int onlyNewChanged) const;

    // The first entry of this path that has not been taken yet, now taken
    // (a path planned twice gets its entries in order). -1 when none is left.
    qsizetype Take(const QString &path);
    bool IsTaken(qsizetype i) const { return taken_[i]; }

private:
    struct PathEntries {
        QList<qsizetype> positions; // in table order
        qsizetype next = 0;         // first one not taken
    };
    QList<BackupRecord> entries_;
    QList<bool> taken_;
    QHash<QString, PathEntries> index_;
};
