#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The file that stands in for a per-user registry key: one value per line,
//
//     <kind> <name> <data as lower-case hex, may be empty>
//
// kinds: "text" (a string value, one byte per character), "binary" (plain
// bytes, as earlier versions kept KEY1/KEY2), "protected" (a protected value
// kept in this file because no keyring answered when it was written) and
// "keyring" (a protected value whose bytes are in the user's keyring; the data
// field stays empty). A value that is absent has no line; an empty value has a
// line with no data. Lines starting with "#", blank lines and malformed lines
// are passed over. The file is private to its user (mode 0600) and is always
// rewritten whole through a temporary file and a rename.
class RegistryStore
{
public:
    struct Value {
        enum Kind { Text, Binary, Protected, Keyring };
        Kind kind = Text;
        QString name;
        QByteArray data;
    };

    enum LoadResult { Loaded, Missing, Unreadable };

    // Refuses files larger than this: no real store comes near it.
    static constexpr qsizetype MaxFileSize = 16 * 1024 * 1024;

    static LoadResult Load(const QString &path, QList<Value> &values, QString &error);
    static bool Save(const QString &path, const QList<Value> &values, QString &error);

    static void Parse(const QByteArray &content, QList<Value> &values);
    static QByteArray Format(const QList<Value> &values);

    // Names are 1 to 255 printable ASCII characters without blanks; they
    // compare without regard to case, as registry value names do.
    static bool ValidName(const QString &name);
    static qsizetype Find(const QList<Value> &values, const QString &name);
};
