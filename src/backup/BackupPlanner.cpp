/*
 * Builds and maintains the plan and status lists of a backup run. PlanBackupRun reads the backup
 * set, checks each path, and either walks a folder through the utility object or places a single
 * file with PlanFile, then replaces both lists. MergeBackupResults runs after each pass of
 * workers: it reads the plan back, takes the matching status entries out of a StatusTable, and
 * writes new plan, status and log files. In both methods the writers are flushed before any
 * commit, so a write failure leaves the old files in place and is reported through lastError.
 * planRecords and completedFiles hold the counts of the last successful run.
 */
#include "backup/BackupPlanner.h"

#include "backup/BackupRecord.h"
#include "backup/ListReader.h"
#include "backup/ListWriter.h"
#include "backup/LocalTreeWalker.h"
#include "backup/StatusTable.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

int ClampCount(std::int64_t n)
{
    // Only large counts are capped; the callers' totals start at zero and only ever grow.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The log is written in one batch at the end, so a failed merge adds no line.
constexpr qsizetype WholeLog = std::numeric_limits<qsizetype>::max();

} // namespace

BackupPlanner::Files BackupPlanner::Files::In(const QString &userFolder)
{
    // The trailing "/" is added only when it is missing, so "/home/u" and "/home/u/" both give
    // "/home/u/backup.lst".
    QString base = userFolder;
    if (!base.endsWith(u'/'))
        base += u'/';
    return {base + u"backup.lst"_s, base + u"backup_list.lst"_s, base + u"status_list.lst"_s,
            base + u"backup.log"_s};
}

BackupPlanner::BackupPlanner(const Files &files, CCommonFunctions *functions)
    : files_(files), functions_(functions)
{
    // With no utility object supplied, the planner creates one and owns it through own_, so
    // functions_ is never null after construction.
    if (!functions_) {
        own_ = std::make_unique<CCommonFunctions>();
        functions_ = own_.get();
    }
}

BackupPlanner::~BackupPlanner() = default;

void BackupPlanner::PlanFile(const QString &path, std::int64_t size, std::int64_t time,
                             ListWriter &planFile, ListWriter &statusFile,
                             const StatusTable &status, int onlyNewChanged)
{
    // FindUnchanged also receives the onlyNewChanged flag, so the test it applies depends on that
    // setting.
    const qsizetype i = status.FindUnchanged(path, size, time, onlyNewChanged);
    if (i >= 0) {
        // The status line takes the size and time that were just read from disk and keeps the
        // entry's sent count exactly as it was written before.
        statusFile.Add(path + u',' + QString::number(size) + u',' + QString::number(time) + u','
                       + status.Entry(i).countText);
    } else {
        planFile.Add(BackupRecord::Format(path, size, time, 0));
    }
}

QString BackupPlanner::LineBreakReason()
{
    return u"its name holds a line break, which the backup lists cannot carry"_s;
}

int BackupPlanner::PlanBackupRun(int onlyNewChanged)
{
    lastError.clear();
    skipped.clear();
    StatusTable table;
    // The old status is read only when unchanged files may be kept out of the plan; otherwise the
    // table is left as constructed.
    if (onlyNewChanged != 0)
        table.Load(files_.status);

    QStringList set;
    if (!ListReader::ReadLines(files_.backupSet, set)) {
        lastError = u"Could not read "_s + files_.backupSet;
        return -1;
    }

    // Both writers replace their files. They are opened before the walk so that ScanLocalTree and
    // PlanFile can add records to them directly.
    ListWriter plan(files_.plan, ListWriter::Replace);
    ListWriter status(files_.status, ListWriter::Replace);
    std::int64_t total = 0;
    for (const QString &path : std::as_const(set)) {
        std::int64_t size = 0, time = 0;
        const LocalTreeWalker::Kind kind = LocalTreeWalker::Inspect(path, size, time);
        // A missing path is not checked for line breaks and not reported: the switch below ignores
        // it anyway.
        if (kind != LocalTreeWalker::Missing && LocalTreeWalker::BreaksLines(ByteText::Bytes(path))) {
            skipped.append({path, LineBreakReason()});
            continue;
        }
        switch (kind) {
        case LocalTreeWalker::Folder:
            total += functions_->ScanLocalTree(path, plan, status, table, onlyNewChanged, skipped);
            break;
        case LocalTreeWalker::File:
            ++total;
            PlanFile(path, size, time, plan, status, table, onlyNewChanged);
            break;
        default:
            break;
        }
    }

    // Both new lists are complete on disk before either replaces its old one.
    if (!plan.Flush() || !status.Flush() || !status.Commit() || !plan.Commit()) {
        // Only two writers exist here, so if the plan did not fail, the error must have come from
        // the status.
        lastError = plan.Failed() ? plan.ErrorText() : status.ErrorText();
        return -1;
    }
    // A log that does not exist is not an error. Any other failure is recorded in lastError, but
    // the run still returns its total because the lists are already committed.
    if (::unlink(LocalFile::Native(files_.log).constData()) != 0 && errno != ENOENT)
        lastError = u"Could not remove "_s + files_.log;
    planRecords = plan.Count();
    return ClampCount(total);
}

int BackupPlanner::CountBackupSet()
{
    lastError.clear();
    QStringList set;
    if (!ListReader::ReadLines(files_.backupSet, set)) {
        lastError = u"Could not read "_s + files_.backupSet;
        return -1;
    }
    std::int64_t total = 0;
    const LocalTreeWalker::Visit none = [](const QByteArray &, std::int64_t, std::int64_t) {};
    for (const QString &path : std::as_const(set)) {
        std::int64_t size = 0, time = 0;
        // The line-break test comes before Inspect, in the same way that PlanBackupRun leaves such
        // names out, so this count matches what planning would produce.
        if (LocalTreeWalker::BreaksLines(ByteText::Bytes(path)))
            continue;
        switch (LocalTreeWalker::Inspect(path, size, time)) {
        case LocalTreeWalker::Folder:
            // The visitor does nothing; the walk is used only for the number of files it returns.
            total += LocalTreeWalker::Walk(path, none);
            break;
        case LocalTreeWalker::File:
            ++total;
            break;
        default:
            break;
        }
    }
    return ClampCount(total);
}

BackupPlanner::MergeResult BackupPlanner::MergeBackupResults()
{
    lastError.clear();
    QStringList planned;
    if (!ListReader::ReadLines(files_.plan, planned))
        return NoPlan;
    StatusTable table;
    table.Load(files_.status);

    ListWriter plan(files_.plan, ListWriter::Replace);
    ListWriter status(files_.status, ListWriter::Replace);
    ListWriter log(files_.log, ListWriter::Append, WholeLog);
    for (const QString &line : std::as_const(planned)) {
        BackupRecord record;
        if (!BackupRecord::Parse(line, record))
            continue;
        std::int64_t size = 0, time = 0;
        if (LocalTreeWalker::Inspect(record.path, size, time) != LocalTreeWalker::File)
            continue; // gone since it was planned
        // Take marks the entry as claimed, so the loop after this one writes back only the entries
        // that no planned record matched.
        const qsizetype i = table.Take(record.path);
        if (i >= 0 && table.Entry(i).IsComplete()) {
            log.Add(record.path);
            status.Add(record.path + u',' + QString::number(size) + u',' + QString::number(time)
                       + u',' + table.Entry(i).countText);
            continue;
        }
        std::int64_t offset = 0;
        // The sent count is reused only when the size has not changed. Example: an entry with size
        // 1000 and count 400 resumes at 400 if the file is still 1000 bytes, but starts again at 0
        // if it is now 1200.
        if (i >= 0 && table.Entry(i).size == size && table.Entry(i).count > 0)
            offset = table.Entry(i).count;
        plan.Add(BackupRecord::Format(record.path, size, time, offset));
    }
    for (qsizetype i = 0; i < table.Size(); ++i) {
        if (!table.IsTaken(i))
            status.Add(table.Entry(i).Line());
    }

    // Everything that can fail for lack of space happens before the renames;
    // the log is rolled back by its writer when its append fails.
    if (!plan.Flush() || !status.Flush() || !log.Flush() || !status.Commit() || !plan.Commit()) {
        lastError = plan.Failed()     ? plan.ErrorText()
                    : status.Failed() ? status.ErrorText()
                                      : log.ErrorText();
        // Discard removes the lines the log writer appended, so a failed merge leaves backup.log
        // as it was.
        log.Discard();
        return Failed;
    }
    planRecords = plan.Count();
    completedFiles = log.Count();
    return Merged;
}
