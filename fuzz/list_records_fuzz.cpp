// The records of the list files as a crash, a full disk or another program
// may have left them: the plan and status lists (path,size,time,count), the
// restore list and the restore status list (path,size,have). A record that
// parses writes back to the same line, and what the readers build from the
// lines (the status table, the download batches, a restore merge) holds
// exactly the records that parse.
//
// Input: the file's bytes. For the merge, the lines before the first line
// "--" are the restore list and the lines after it the restore status list.
#include "FuzzSupport.h"

#include "backup/BackupRecord.h"
#include "backup/ListReader.h"
#include "backup/StatusTable.h"
#include "restore/RestoreGrouper.h"
#include "restore/RestoreListLine.h"
#include "restore/RestoreMerge.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "transfer/TransferEntry.h"

#include <charconv>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

void CheckBackupRecord(const QString &line, const BackupRecord &record)
{
    QString withoutCr = line;
    if (withoutCr.endsWith(u'\r'))
        withoutCr.chop(1);
    FUZZ_CHECK(record.Line() == withoutCr);
    FUZZ_CHECK(!record.path.isEmpty());

    // Written anew from its numbers, it reads back the same.
    BackupRecord again;
    FUZZ_CHECK(BackupRecord::Parse(
        BackupRecord::Format(record.path, record.size, record.time, record.count), again));
    FUZZ_CHECK(again.path == record.path && again.size == record.size && again.time == record.time
               && again.count == record.count);

    // The upload takes its batch entry with the same numbers.
    TransferEntry entry;
    FUZZ_CHECK(TransferEntry::Parse(record.BatchEntry(), 3, entry));
    FUZZ_CHECK(entry.name == record.path.mid(record.path.lastIndexOf(u'/') + 1));
    FUZZ_CHECK(entry.values[0] == record.size && entry.values[1] == record.time
               && entry.values[2] == record.count);
}

// The leading digits as a count, read independently.
std::uint64_t ExpectedCount(const QString &text)
{
    const QByteArray bytes = ByteText::Bytes(text);
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(bytes.constData() + i,
                                              bytes.constData() + bytes.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<std::uint64_t>::max();
    return error == std::errc() ? value : 0;
}

void CheckRestoreLines(const QStringList &lines)
{
    QStringList records;
    for (const QString &line : lines) {
        QString path, size, have;
        if (RestoreListLine::SplitRecord(line, path, size, have)) {
            FUZZ_CHECK(path + u',' + size + u',' + have == line);
            FUZZ_CHECK(RestoreListLine::ParseCount(size) == ExpectedCount(size));
            FUZZ_CHECK(RestoreListLine::ParseCount(have) == ExpectedCount(have));
            records << line;
        }
        if (RestoreListLine::SplitListing(line, path, size))
            FUZZ_CHECK(path + u',' + size == line);
        else
            FUZZ_CHECK(path == line && !line.contains(u','));
    }
    // The download batches hold every record, in order, cut into folder and
    // entry without losing a character.
    qsizetype at = 0;
    for (const RestoreGroup &group : RestoreGrouper::Group(lines, 1, lines.size())) {
        FUZZ_CHECK(!group.entries.isEmpty());
        FUZZ_CHECK(group.remoteFolder.isEmpty() || group.remoteFolder.endsWith(u'\\'));
        for (const QString &entry : group.entries) {
            FUZZ_CHECK(at < records.size());
            FUZZ_CHECK(group.remoteFolder + entry == records[at]);
            QString name, size, have;
            FUZZ_CHECK(RestoreListLine::SplitRecord(u"\\"_s + entry, name, size, have));
            FUZZ_CHECK(name.lastIndexOf(u'\\') == 0);
            ++at;
        }
    }
    FUZZ_CHECK(at == records.size());
}

void CheckMerge(const QByteArray &content)
{
    static const FuzzSupport::ScratchFile list("restore-list");
    static const FuzzSupport::ScratchFile status("rstatus-list");
    static const FuzzSupport::ScratchFile log("restore-log");
    const qsizetype cut = content.startsWith("--\n") ? 0 : content.indexOf("\n--\n");
    const QByteArray listPart = cut < 0 ? content : content.left(cut);
    const QByteArray statusPart = cut < 0 ? QByteArray() : content.mid(cut + 4);
    list.Write(listPart);
    status.Write(statusPart);
    log.Remove();

    CCommonFunctions cf;
    QStringList before;
    FUZZ_CHECK(cf.ReadLines(before, list.Path()) == 1);
    qsizetype records = 0;
    for (const QString &line : before) {
        QString path, size, have;
        records += RestoreListLine::SplitRecord(line, path, size, have) ? 1 : 0;
    }

    QString error;
    const RestoreMerge::Result result = RestoreMerge::Merge(list.Path(), status.Path(), log.Path(),
                                                            error);
    FUZZ_CHECK(result.outcome == RestoreMerge::Merged);
    FUZZ_CHECK(result.remaining + result.completed == records);
    QStringList after;
    if (result.remaining > 0) {
        FUZZ_CHECK(cf.ReadLines(after, list.Path()) == 1);
    }
    FUZZ_CHECK(after.size() == result.remaining);
    for (const QString &line : after) {
        QString path, size, have;
        FUZZ_CHECK(RestoreListLine::SplitRecord(line, path, size, have));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FuzzSupport::ScratchFile file("list");
    file.Write(data, size);

    QStringList lines;
    FUZZ_CHECK(ListReader::ReadLines(file.Path(), lines));
    StatusTable built;
    QList<BackupRecord> parsed;
    for (const QString &line : lines) {
        FUZZ_CHECK(!line.isEmpty() && !line.contains(u'\n'));
        BackupRecord record;
        const bool ok = BackupRecord::Parse(line, record);
        FUZZ_CHECK(built.Add(line) == ok);
        if (ok) {
            CheckBackupRecord(line, record);
            parsed << record;
        }
    }

    StatusTable table;
    FUZZ_CHECK(table.Load(file.Path()));
    FUZZ_CHECK(table.Size() == parsed.size());
    for (qsizetype i = 0; i < table.Size(); ++i) {
        const BackupRecord &entry = table.Entry(i);
        FUZZ_CHECK(entry.Line() == parsed[i].Line());
        const qsizetype found = table.FindUnchanged(entry.path, entry.size, entry.time, 1);
        if (entry.IsComplete())
            FUZZ_CHECK(found >= 0 && found <= i);
        if (found >= 0)
            FUZZ_CHECK(table.Entry(found).path == entry.path && table.Entry(found).IsComplete()
                       && table.Entry(found).size == entry.size
                       && table.Entry(found).time == entry.time);
    }
    for (qsizetype i = 0; i < table.Size(); ++i) {
        const qsizetype taken = table.Take(table.Entry(i).path);
        FUZZ_CHECK(taken >= 0 && table.IsTaken(taken));
        FUZZ_CHECK(table.Entry(taken).path == table.Entry(i).path);
    }

    CheckRestoreLines(lines);
    CheckMerge(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    return 0;
}
