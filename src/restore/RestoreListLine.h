#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

// The fields of the restore side's list lines. The numbers are always the
// last fields, so a path that holds "," keeps all of its text:
//   listing line (restore_set.lst)                 path,size
//   restore list and status lines                  path,size,have
class RestoreListLine
{
public:
    // Cuts a listing line at its last ",". False (path = the whole line,
    // size empty) when the line holds no ",".
    static bool SplitListing(const QString &line, QString &path, QString &size);
    // Cuts a restore list or status line at its last two ",". False when it
    // holds fewer than two.
    static bool SplitRecord(const QString &line, QString &path, QString &size, QString &have);
    // The leading decimal digits of text (blanks before them skipped) as an
    // unsigned 64-bit count; no digits give 0, too many digits the largest value.
    static std::uint64_t ParseCount(QStringView text);
};
