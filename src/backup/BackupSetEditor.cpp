/*
 * Edits the backup set file. Items reads the current lines; Add and Remove build a new list in
 * memory and hand it to WriteItems, which replaces the whole file atomically. error_ keeps the
 * text of the last failure for ErrorText.
 */
#include "backup/BackupSetEditor.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"

using namespace Qt::Literals::StringLiterals;

BackupSetEditor::BackupSetEditor(QString backupSetFile) : file_(std::move(backupSetFile))
{ }

QStringList BackupSetEditor::Items() const
{
    QStringList items;
    CCommonFunctions cf;
    cf.ReadLines(items, file_);
    return items;
}

// An empty item would match every path through startsWith, so it is rejected first.
bool BackupSetEditor::Covers(const QString &item, const QString &path)
{
    if (item.isEmpty())
        return false;
    if (path == item)
        return true;
    // Whole components only: /Data covers /Data/Sub but not /Database.
    if (item.endsWith(u'/'))
        return path.startsWith(item);
    // Here path starts with item and is not equal to it, so it is longer and at(item.size()) is
    // within range.
    return path.startsWith(item) && path.at(item.size()) == u'/';
}

bool BackupSetEditor::Add(const QStringList &picked, QStringList *added)
{
    QStringList items = Items();
    QStringList fresh;
    QStringList refused;
    for (QString path : picked) {
        // One path per line: a name holding a line break would become items
        // of its own, such as a folder nobody picked.
        if (path.contains(u'\n') || path.contains(u'\r')) {
            refused.append(LocalName::Printable(path));
            continue;
        }
        // The loop runs until no "//" is left, so "a///b" becomes "a/b" even though one replace
        // pass would leave "a//b".
        while (path.contains(u"//"_s))
            path.replace(u"//"_s, u"/"_s);
        // A lone "/" keeps its slash, so the root is still a valid item.
        if (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        if (path.isEmpty())
            continue;
        bool covered = false;
        // The list being checked grows during this call, so a path picked twice, or picked
        // together with a folder above it, is added only once. Items that are already in the set
        // and lie below a new folder are kept.
        for (const QString &item : std::as_const(items)) {
            if (Covers(item, path)) {
                covered = true;
                break;
            }
        }
        if (covered)
            continue;
        items.append(path);
        fresh.append(path);
    }
    if (added)
        *added = fresh;
    // The accepted paths are written before the refusal is reported, so a mix of valid and invalid
    // picks still saves the valid ones.
    if (!fresh.isEmpty() && !WriteItems(items))
        return false;
    if (!refused.isEmpty()) {
        error_ = u"A backup set item cannot hold a line break: "_s + refused.join(u", "_s);
        return false;
    }
    return true;
}

bool BackupSetEditor::Remove(const QStringList &selected, QStringList *removed)
{
    // Linux file names are case-sensitive: only the exact line goes.
    QStringList kept;
    QStringList gone;
    for (const QString &item : Items()) {
        if (selected.contains(item))
            gone.append(item);
        else
            kept.append(item);
    }
    if (removed)
        *removed = gone;
    // The file is rewritten even when nothing matched.
    return WriteItems(kept);
}

bool BackupSetEditor::Clear()
{
    return WriteItems({});
}

bool BackupSetEditor::WriteItems(const QStringList &items)
{
    QByteArray content;
    for (const QString &item : items) {
        content += ByteText::Bytes(item);
        content += '\n';
    }
    // Each item ends with '\n', so an empty list writes an empty file and does not delete it.
    if (!LocalFile::WriteAtomically(file_, content)) {
        error_ = u"Could not write the backup set "_s + file_;
        return false;
    }
    return true;
}
