#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers the run tests share.
class TestFiles
{
public:
    // Reproducible random content.
    static QByteArray RandomBytes(int size, quint32 seed);
    // The file's bytes; empty when it cannot be read.
    static QByteArray Read(const QString &path);
    // SHA-256 in hex, or "missing".
    static QByteArray Hash(const QString &path);
    // The non-empty lines, trimmed (as the program reads list files).
    static QStringList Lines(const QString &path);
};
