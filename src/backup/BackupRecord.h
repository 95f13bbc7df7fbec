#pragma once

#include <QString>

#include <cstdint>

// One record of the plan (backup_list.lst) or the status (status_list.lst):
// path, size, time, and the resume offset (plan) or the sent count (status).
//
// The lists have no quoting, so a path may itself hold ",": a reader takes
// the LAST three fields as the numbers and everything before them as the path.
// A line whose last three fields are not decimal integers, or whose path is
// empty, is malformed and skipped by every reader.
class BackupRecord
{
public:
    QString path;
    // The numbers as they were read, so that a record written back keeps its
    // exact text.
    QString sizeText;
    QString timeText;
    QString countText;
    std::int64_t size = 0;
    std::int64_t time = 0;
    std::int64_t count = 0;

    // Parses one line (a trailing CR is ignored). False for a malformed line.
    static bool Parse(const QString &line, BackupRecord &record);
    // "path,size,time,count" with the numbers in decimal.
    static QString Format(const QString &path, std::int64_t size, std::int64_t time,
                          std::int64_t count);

    // The line again, exactly as read.
    QString Line() const;
    // A status record saying the whole file reached the server: the sent
    // count is the size (compressed mode records its files so).
    QString SentInFull() const;
    // The entry that a batch for the upload carries: name (after the last
    // "/") + "," + size + "," + time + "," + offset, with this record's texts.
    QString BatchEntry() const;
    // Sent count at least the size, both taken as non-negative numbers.
    bool IsComplete() const;
};
