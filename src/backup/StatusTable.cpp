/*
 * Loads the status list into a table of parsed records kept in file order, with taken_ holding one
 * flag per record at the same position and index_ mapping each path to its positions plus a
 * cursor. FindUnchanged() only reads the index. Take() hands out each position of a path once,
 * moving that path's cursor forward.
 */
#include "backup/StatusTable.h"

#include "backup/ListReader.h"

bool StatusTable::Load(const QString &path)
{
    // Clearing first means a failed read leaves an empty table rather than the previous one.
    Clear();
    QStringList lines;
    if (!ListReader::ReadLines(path, lines))
        return false;
    entries_.reserve(lines.size());
    taken_.reserve(lines.size());
    index_.reserve(lines.size());
    for (const QString &line : std::as_const(lines))
        Add(line);
    return true;
}

void StatusTable::Clear()
{
    entries_.clear();
    taken_.clear();
    index_.clear();
}

bool StatusTable::Add(const QString &line)
{
    BackupRecord record;
    if (!BackupRecord::Parse(line, record))
        return false;
    // The new position is entries_.size() taken before the append, so the index and the entries
    // stay in step: a path in the first and fourth parsed records gets positions {0, 3}.
    index_[record.path].positions.append(entries_.size());
    entries_.append(std::move(record));
    taken_.append(false);
    return true;
}

qsizetype StatusTable::FindUnchanged(const QString &path, std::int64_t size, std::int64_t time,
                                     int onlyNewChanged) const
{
    const auto it = index_.constFind(path);
    if (it == index_.constEnd())
        return -1;
    // Taken flags are not consulted here, so an entry already handed out by Take() can still be
    // the unchanged match.
    for (const qsizetype i : it->positions) {
        const BackupRecord &e = entries_[i];
        if (onlyNewChanged != 0 && (e.size != size || e.time != time))
            continue;
        if (e.IsComplete())
            return i;
    }
    return -1;
}

qsizetype StatusTable::Take(const QString &path)
{
    const auto it = index_.find(path);
    // Once next reaches positions.size(), every entry of the path has been handed out and later
    // calls return -1.
    if (it == index_.end() || it->next >= it->positions.size())
        return -1;
    const qsizetype i = it->positions[it->next++];
    taken_[i] = true;
    return i;
}
