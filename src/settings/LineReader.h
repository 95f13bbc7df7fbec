#pragma once

#include "settings/LocalFile.h"

#include <QByteArray>
#include <QString>

// Reads a text file line by line in bounded memory: "\n" ends a line, and
// ASCII blanks (CR included, so CR LF files read the same) are trimmed from
// both ends. A line longer than MaxLine is passed over whole and reported as
// overlong, so a binary or damaged file never makes us hold it all.
class LineReader
{
public:
    static constexpr qsizetype MaxLine = 1024 * 1024;

    bool Open(const QString &path);
    // False at the end of the file (or on a read error).
    bool Next(QByteArray &line, bool &overlong);
    QString ErrorText() const { return file_.ErrorText(); }

private:
    bool Fill();
    static void Take(const char *text, qsizetype length, bool &overlong, QByteArray &line);

    LocalFile file_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool eof_ = false;
};
