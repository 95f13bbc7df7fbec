#pragma once

#include <QByteArray>
#include <QString>

// The key file that moves the encryption keys between machines: exactly 48
// bytes, KEY1 (32) then KEY2 (16), no header.
class KeyFile
{
public:
    static constexpr qsizetype Size = 48;

    enum Result {
        Done,
        FileFailed,  // the key file could not be read or written; nothing changed
        StoreFailed, // the registry key could not be read or written
    };

    // Writes the stored keys to path, replacing a file there (created 0600,
    // never through a symbolic link). message: the text for the user.
    static Result Export(const QString &path, QString &message);
    // Stores the keys of the file at path, protected. A file of any other
    // length than 48 bytes is refused and changes nothing.
    static Result Import(const QString &path, QString &message);
    // Reads the two keys of a key file (exactly 48 bytes).
    static bool Load(const QString &path, QByteArray &key1, QByteArray &key2, QString &message);
};
