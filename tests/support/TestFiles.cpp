/*
 * Static helpers for tests: seeded random content, reading a file, hashing it, and splitting it
 * into lines the way the program reads list files.
 */
#include "support/TestFiles.h"

#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QByteArray TestFiles::RandomBytes(int size, quint32 seed)
{
    // Seeded, so the same size and seed give the same bytes on every run, each from 0 to 255.
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

QByteArray TestFiles::Read(const QString &path)
{
    QByteArray content;
    LocalFile::ReadAll(path, content);
    return content;
}

QByteArray TestFiles::Hash(const QString &path)
{
    QByteArray content;
    // An unreadable file gives the fixed word "missing", which no hex hash can equal, so it is not
    // mistaken for an empty file.
    if (!LocalFile::ReadAll(path, content))
        return "missing";
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

QStringList TestFiles::Lines(const QString &path)
{
    QStringList lines;
    CCommonFunctions().ReadLines(lines, path);
    return lines;
}
