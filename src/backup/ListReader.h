#pragma once

#include <QString>
#include <QStringList>

// Reads a list file into its lines, byte for byte (see ByteText): lines end
// at "\n", a trailing "\r" is dropped, empty lines are passed over. Nothing
// else is trimmed, so a path that begins or ends with a blank survives.
class ListReader
{
public:
    // False (lines untouched) when the file cannot be read.
    static bool ReadLines(const QString &path, QStringList &lines);
};
