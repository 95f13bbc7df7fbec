#pragma once

#include <QString>
#include <QStringList>

// The backup set backup.lst: one absolute local path per line, file or
// folder, in the order the items were added. Every change is written at once.
class BackupSetEditor
{
public:
    explicit BackupSetEditor(QString backupSetFile);

    // The non-empty lines of backup.lst (empty when it cannot be read).
    QStringList Items() const;

    // Adds the picked paths in order. Doubled separators are reduced. A path
    // that is an item of the set, or lies inside a folder of the set, is not
    // added. Returns the paths that were added; false when the set could
    // not be written, or when a path held a line break (the others are added).
    bool Add(const QStringList &picked, QStringList *added = nullptr);

    // Removes every line equal to one of the given texts.
    bool Remove(const QStringList &selected, QStringList *removed = nullptr);

    // Empties the set (backup.lst exists and is empty afterwards).
    bool Clear();

    QString ErrorText() const { return error_; }

    // True when path is item itself or lies below it, component by component.
    static bool Covers(const QString &item, const QString &path);

private:
    bool WriteItems(const QStringList &items);

    QString file_;
    QString error_;
};
