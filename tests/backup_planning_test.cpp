/*
 * Tests the list-file side of backup planning, with every list kept in a temporary user folder
 * beside a data folder. BackupRecord parses the "path,size,time,count" lines. ListWriter buffers
 * them and either appends or replaces a list on Commit. BackupPlanner::PlanBackupRun scans the
 * backup set into the plan and carries unchanged files into the status list. MergeBackupResults
 * then folds what workers wrote to the status back into plan, status and log. Later cases feed
 * merged lists into a new plan, so the tests also pin down the order in which these calls hand
 * files to one another.
 */
#include "backup/BackupPlanner.h"
#include "backup/BackupRecord.h"
#include "backup/ListWriter.h"
#include "backup/StatusTable.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

void SetTime(const QString &path, std::int64_t time)
{
    // Access and modification times are both set to the same whole second, which makes the time
    // field of planned records predictable.
    const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, LocalFile::Native(path).constData(), times, 0), 0);
}

QStringList Lines(const QByteArray &content)
{
    QStringList lines;
    // Blank pieces are dropped, so a trailing newline adds no empty entry.
    for (const QByteArray &line : content.split('\n')) {
        if (!line.isEmpty())
            lines.append(ByteText::Text(line));
    }
    return lines;
}

QStringList DirNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(LocalFile::Native(folder).constData());
    // If the folder cannot be opened the loop never runs and the result is empty. Dot names are
    // skipped, and what is left shows whether any temporary file remains.
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        if (e->d_name[0] != '.')
            names.append(ByteText::Text(QByteArray(e->d_name)));
    }
    if (dir)
        ::closedir(dir);
    names.sort();
    return names;
}

// A user folder with its list files and a data folder beside it; "@" in a
// list text stands for the data folder.
struct Lists {
    TempFolder dir;
    // Members start in declaration order, so dir already exists when data and files are built from
    // its path.
    QString data = dir.Path() + u"/data"_s;
    BackupPlanner::Files files = BackupPlanner::Files::In(dir.Path() + u"/user"_s);

    Lists() { ::mkdir(LocalFile::Native(dir.Path() + u"/user"_s).constData(), 0755); }

    QString File(const QString &name, const QByteArray &content, std::int64_t time)
    {
        const QString path = dir.Write(u"data/"_s + name, content);
        SetTime(path, time);
        return path;
    }
    QByteArray Expand(const char *text) const
    {
        return QByteArray(text).replace('@', LocalFile::Native(data));
    }
    // The text goes in through an atomic write and '@' is expanded first, so one case string
    // serves both as input and as expected output.
    void Put(const QString &path, const char *text) const
    {
        ASSERT_TRUE(LocalFile::WriteAtomically(path, Expand(text)));
    }
    // The file's content, or "absent".
    static QByteArray Get(const QString &path)
    {
        QByteArray content;
        // "absent" keeps a removed file apart from an empty one, since an empty list is written as
        // no file at all.
        return LocalFile::ReadAll(path, content) ? content : QByteArray("absent");
    }
};

} // namespace

TEST(BackupRecord, LastThreeFieldsAreTheNumbers)
{
    struct Case {
        const char *line;
        bool ok;
        const char *path;
        std::int64_t size, time, count;
    };
    // The last three comma fields are the numbers and all before them is the path, so commas in a
    // name survive. Values above 32 bits and a count of -1 parse, and a trailing CR is dropped.
    // Too few fields, a non-digit, an empty number, an empty path or an overflowing number all
    // fail.
    const Case cases[] = {
        {"/a,1,2,3", true, "/a", 1, 2, 3},
        {"/x/a,b,1,2.txt,10,20,30", true, "/x/a,b,1,2.txt", 10, 20, 30},
        {"/a,6000000000,1700000000,6000000000", true, "/a", 6000000000, 1700000000, 6000000000},
        {"/a,5,2,-1", true, "/a", 5, 2, -1},
        {"/a,1,2,3\r", true, "/a", 1, 2, 3},
        {"/a,1,2", false, "", 0, 0, 0},
        {"/a,1,x,3", false, "", 0, 0, 0},
        {"/a,1,2,", false, "", 0, 0, 0},
        {",1,2,3", false, "", 0, 0, 0},
        {"/a,99999999999999999999,2,3", false, "", 0, 0, 0},
        {"", false, "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        BackupRecord r;
        ASSERT_EQ(BackupRecord::Parse(ByteText::Text(QByteArray(c.line)), r), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(r.path, ByteText::Text(QByteArray(c.path)));
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.time, c.time);
        EXPECT_EQ(r.count, c.count);
    }
    BackupRecord r;
    ASSERT_TRUE(BackupRecord::Parse(u"/d/a,b.txt,007,2,3"_s, r));
    // Line keeps each number as it was written ("007"). BatchEntry drops the folder. SentInFull
    // copies the size text into the count.
    EXPECT_EQ(r.Line(), u"/d/a,b.txt,007,2,3"_s);
    EXPECT_EQ(r.BatchEntry(), u"a,b.txt,007,2,3"_s);
    EXPECT_EQ(r.SentInFull(), u"/d/a,b.txt,007,2,007"_s);
}

TEST(ListWriter, BatchesWriteWhatLineByLineAppendsWrite)
{
    TempFolder dir;
    QStringList lines;
    for (int i = 0; i < 500; ++i)
        lines.append(u"/p/file "_s + QString::number(i) + u",1,2,3"_s);
    const QString byLine = dir.Write(u"by-line"_s, "partial");
    const QString batched = dir.Write(u"batched"_s, "partial");
    CCommonFunctions cf;
    for (const QString &line : lines)
        ASSERT_EQ(cf.AppendLine(line, byLine), 1);
    {
        // The capacity is 100 lines, so 500 lines take several flushes, and the output must still
        // match the "partial" prefix plus the line-by-line appends byte for byte.
        ListWriter writer(batched, ListWriter::Append, 100);
        for (const QString &line : lines)
            ASSERT_TRUE(writer.Add(line));
    } // the rest is flushed on destruction
    EXPECT_EQ(dir.Read(u"by-line"_s), dir.Read(u"batched"_s));

    // Writes to /dev/full always fail. After the failed Flush the writer stays failed and refuses
    // any further Add.
    ListWriter full(u"/dev/full"_s, ListWriter::Append);
    full.Add(u"x"_s);
    EXPECT_FALSE(full.Flush());
    EXPECT_TRUE(full.Failed());
    EXPECT_FALSE(full.ErrorText().isEmpty());
    EXPECT_FALSE(full.Add(u"y"_s));
}

TEST(ListWriter, ReplaceTakesEffectOnlyOnCommit)
{
    TempFolder dir;
    const QString path = dir.Write(u"list"_s, "old\n");
    {
        ListWriter writer(path, ListWriter::Replace, 4);
        writer.Add(u"new one"_s);
        writer.Add(u"new two"_s);
        EXPECT_EQ(dir.Read(u"list"_s), "old\n");
    } // never committed
    EXPECT_EQ(dir.Read(u"list"_s), "old\n");
    EXPECT_EQ(DirNames(dir.Path()), QStringList{u"list"_s});

    ListWriter writer(path, ListWriter::Replace, 4);
    writer.Add(u"new one"_s);
    writer.Add(u"new two"_s);
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(dir.Read(u"list"_s), "new one\nnew two\n");

    ListWriter empty(path, ListWriter::Replace);
    // Committing an empty Replace writer deletes the list.
    ASSERT_TRUE(empty.Commit());
    EXPECT_FALSE(LocalFile::Exists(path)); // an empty list is an absent file
    EXPECT_TRUE(DirNames(dir.Path()).isEmpty());
}

TEST(PlanBackupRun, UnchangedFileTest)
{
    // One file @/f (5 bytes, time 1000) against an old status.
    struct Case {
        const char *name;
        int onlyNewChanged;
        const char *status; // nullptr: no status_list.lst
        const char *plan, *newStatus;
    };
    // A status entry carries the file when path, size and time match exactly and the count is at
    // least the size. It is then left out of the plan, and status entries for other paths are
    // dropped. In the "first entry" case count 4 fails, time 999 fails, and the count-6 line is
    // carried while the count-7 line is not. With onlyNewChanged 0 the status is ignored and
    // removed.
    const Case cases[] = {
        {"missing status", 1, nullptr, "@/f,5,1000,0\n", "absent"},
        {"empty status", 1, "", "@/f,5,1000,0\n", "absent"},
        {"unchanged, carried", 1, "@/f,5,1000,5\n@/gone,1,1,1\n", "absent", "@/f,5,1000,5\n"},
        {"encrypted count above size", 1, "@/f,5,1000,32\n", "absent", "@/f,5,1000,32\n"},
        {"newer time", 1, "@/f,5,999,5\n", "@/f,5,1000,0\n", "absent"},
        {"other size", 1, "@/f,4,1000,9\n", "@/f,5,1000,0\n", "absent"},
        {"partly sent", 1, "@/f,5,1000,4\n", "@/f,5,1000,0\n", "absent"},
        {"first entry that passes decides", 1,
         "@/f,5,1000,4\n@/f,5,999,9\n@/f,5,1000,6\n@/f,5,1000,7\n", "absent", "@/f,5,1000,6\n"},
        {"malformed lines skipped", 1, "junk\n@/f,5\n@/f,5,1000,5\n", "absent", "@/f,5,1000,5\n"},
        {"other case is another path", 1, "@/F,5,1000,5\n", "@/f,5,1000,0\n", "absent"},
        {"not incremental", 0, "@/f,5,1000,5\n", "@/f,5,1000,0\n", "absent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lists l;
        l.File(u"f"_s, "12345", 1000);
        l.Put(l.files.backupSet, "@\n");
        if (c.status)
            l.Put(l.files.status, c.status);
        BackupPlanner planner(l.files);
        // The return counts the files found in the set, whether they were planned or carried, so
        // it is 1 even when the plan ends up absent.
        EXPECT_EQ(planner.PlanBackupRun(c.onlyNewChanged), 1);
        EXPECT_EQ(Lists::Get(l.files.plan), l.Expand(c.plan));
        EXPECT_EQ(Lists::Get(l.files.status), l.Expand(c.newStatus));
    }
}

TEST(PlanBackupRun, SetOfFoldersAndFilesCountsAndOrders)
{
    Lists l;
    for (const char *name : {"Data/a", "Data/b", "Data/sub/c", "Data/sub/d", "Data/sub/e"})
        l.File(ByteText::Text(QByteArray(name)), "xy", 100);
    l.File(u"x.txt"_s, "123", 200);
    // The CRLF line and the blank line are tolerated, and the missing entry adds nothing. Planning
    // also removes the log and replaces the stale plan.
    l.Put(l.files.backupSet, "@/Data\r\n\n@/no-such-file\n@/x.txt\n");
    l.Put(l.files.log, "@/old\n");
    l.Put(l.files.plan, "@/stale,1,1,0\n");

    BackupPlanner planner(l.files);
    EXPECT_EQ(planner.CountBackupSet(), 6);
    EXPECT_EQ(planner.PlanBackupRun(1), 6);
    EXPECT_EQ(planner.planRecords, 6);
    const QStringList plan = Lines(Lists::Get(l.files.plan));
    ASSERT_EQ(plan.size(), 6);
    // The order of files inside a scanned folder is not fixed, so the folder's five records are
    // sorted before the compare. The file named after it in the set still comes last.
    QStringList firstFive = plan.mid(0, 5);
    firstFive.sort();
    const QString d = l.data;
    EXPECT_EQ(firstFive, (QStringList{d + u"/Data/a,2,100,0"_s, d + u"/Data/b,2,100,0"_s,
                                      d + u"/Data/sub/c,2,100,0"_s, d + u"/Data/sub/d,2,100,0"_s,
                                      d + u"/Data/sub/e,2,100,0"_s}));
    EXPECT_EQ(plan[5], d + u"/x.txt,3,200,0"_s);
    EXPECT_FALSE(LocalFile::Exists(l.files.log));
    EXPECT_EQ(DirNames(l.dir.Path() + u"/user"_s),
              (QStringList{u"backup.lst"_s, u"backup_list.lst"_s})); // no temporary left

    // A set naming the file twice plans it twice.
    l.Put(l.files.backupSet, "@/x.txt\n@/x.txt\n");
    EXPECT_EQ(planner.PlanBackupRun(1), 2);
    EXPECT_EQ(Lists::Get(l.files.plan), l.Expand("@/x.txt,3,200,0\n@/x.txt,3,200,0\n"));
}

TEST(PlanBackupRun, UnreadableSetChangesNothing)
{
    Lists l;
    l.Put(l.files.plan, "@/p,1,1,0\n");
    l.Put(l.files.status, "@/s,1,1,1\n");
    l.Put(l.files.log, "@/s\n");
    BackupPlanner planner(l.files);
    // Without a set file both calls return -1 and set lastError. The plan, status and log stay
    // byte for byte as they were.
    EXPECT_EQ(planner.PlanBackupRun(1), -1);
    EXPECT_EQ(planner.CountBackupSet(), -1);
    EXPECT_FALSE(planner.lastError.isEmpty());
    EXPECT_EQ(Lists::Get(l.files.plan), l.Expand("@/p,1,1,0\n"));
    EXPECT_EQ(Lists::Get(l.files.status), l.Expand("@/s,1,1,1\n"));
    EXPECT_EQ(Lists::Get(l.files.log), l.Expand("@/s\n"));

    CCommonFunctions cf;
    StatusTable table;
    ListWriter plan(l.dir.File(u"p"_s)), status(l.dir.File(u"s"_s));
    QList<SkippedName> skipped;
    // Scanning a folder that does not exist yields 0 and writes nothing to either writer.
    EXPECT_EQ(cf.ScanLocalTree(l.dir.File(u"no-such-folder"_s), plan, status, table, 1, skipped),
              0);
    EXPECT_EQ(plan.Count() + status.Count(), 0);
}

TEST(PlanBackupRun, LinksAreNotFollowedIntoFolders)
{
    Lists l;
    l.File(u"Data/real.txt"_s, "12345", 300);
    const QByteArray data = LocalFile::Native(l.data);
    const auto in = [&](const char *name) { return QByteArray(data + "/Data/" + name); };
    ASSERT_EQ(::symlink(data.constData(), in("loop").constData()), 0);
    ASSERT_EQ(::symlink(QByteArray(data + "/Data").constData(), in("up").constData()), 0);
    ASSERT_EQ(::symlink("real.txt", in("link.txt").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", in("dangling").constData()), 0);
    ASSERT_EQ(::mkfifo(in("pipe").constData(), 0644), 0);
    l.Put(l.files.backupSet, "@/Data\n");

    BackupPlanner planner(l.files);
    // Links to folders, including the loop back to the data folder, are not descended into. The
    // dangling link and the FIFO are skipped. The link to real.txt is planned under its own name
    // with the target's size and time.
    EXPECT_EQ(planner.CountBackupSet(), 2);
    EXPECT_EQ(planner.PlanBackupRun(1), 2);
    QStringList plan = Lines(Lists::Get(l.files.plan));
    plan.sort();
    EXPECT_EQ(plan, (QStringList{l.data + u"/Data/link.txt,5,300,0"_s,
                                 l.data + u"/Data/real.txt,5,300,0"_s}));
}

TEST(PlanBackupRun, PathWithCommaIsPlannedMergedAndCarried)
{
    Lists l;
    const QString odd = l.File(u"a,b,1,2.txt"_s, "abc", 700);
    l.File(u"plain.txt"_s, "abcd", 700);
    l.Put(l.files.backupSet, "@\n");
    BackupPlanner planner(l.files);
    ASSERT_EQ(planner.PlanBackupRun(1), 2);
    QStringList plan = Lines(Lists::Get(l.files.plan));
    plan.sort();
    EXPECT_EQ(plan, (QStringList{odd + u",3,700,0"_s, l.data + u"/plain.txt,4,700,0"_s}));

    // The worker reports both as sent; the merge moves both to the status.
    CCommonFunctions cf;
    // A count equal to the size marks both files as sent. The merge removes the plan and writes
    // each path, without its three numbers, to the log.
    cf.AppendLines({odd + u",3,700,3"_s, l.data + u"/plain.txt,4,700,4"_s}, l.files.status);
    ASSERT_EQ(planner.MergeBackupResults(), BackupPlanner::Merged);
    EXPECT_EQ(Lists::Get(l.files.plan), "absent");
    EXPECT_EQ(Lines(Lists::Get(l.files.log)),
              (QStringList{plan[0].section(u',', 0, -4), plan[1].section(u',', 0, -4)}));

    // The next incremental run finds both unchanged.
    ASSERT_EQ(planner.PlanBackupRun(1), 2);
    EXPECT_EQ(Lists::Get(l.files.plan), "absent");
    QStringList status = Lines(Lists::Get(l.files.status));
    status.sort();
    EXPECT_EQ(status, (QStringList{odd + u",3,700,3"_s, l.data + u"/plain.txt,4,700,4"_s}));
}

TEST(PlanBackupRun, NamesWithLineBreaksAreSkippedAndReported)
{
    // A folder named "evil<LF>" holding the path of a file outside the set:
    // written as it is, its record would be a line of its own for that file.
    Lists l;
    const QString outside = l.dir.Write(u"secret/target.txt"_s, "not in the set");
    l.File(u"set/evil\n"_s + outside, "planted", 100);
    l.File(u"set/a\rb.txt"_s, "cr", 100);
    l.File(u"set/c\nd.txt"_s, "lf", 100);
    const QString fine = l.File(u"set/fine.txt"_s, "fine", 100);
    l.Put(l.files.backupSet, "@/set\n");

    BackupPlanner planner(l.files);
    // Every name holding CR or LF is left out, both in the count and in the plan. A folder with
    // such a name is reported itself and never entered, so the file outside the set is never
    // reached.
    EXPECT_EQ(planner.CountBackupSet(), 1);
    ASSERT_EQ(planner.PlanBackupRun(1), 1);
    EXPECT_EQ(Lines(Lists::Get(l.files.plan)), QStringList{fine + u",4,100,0"_s});
    EXPECT_EQ(Lists::Get(l.files.status), "absent");
    QStringList skipped;
    for (const SkippedName &s : std::as_const(planner.skipped)) {
        skipped.append(s.path);
        EXPECT_TRUE(s.reason.contains(u"line break"_s));
    }
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{l.data + u"/set/a\rb.txt"_s, l.data + u"/set/c\nd.txt"_s,
                                    l.data + u"/set/evil\n"_s}));

    // A later plan starts its list afresh.
    l.Put(l.files.backupSet, "@/set/fine.txt\n");
    ASSERT_EQ(planner.PlanBackupRun(1), 1);
    EXPECT_TRUE(planner.skipped.isEmpty());
}

TEST(MergeBackupResults, FoldsStatusIntoPlan)
{
    // @/a.txt holds 100 bytes with time 50 unless the case changes it.
    struct Case {
        const char *name;
        const char *plan, *status;
        int newSize; // 0: unchanged
        const char *newPlan, *newStatus, *log;
    };
    // In "complete with time now" the status takes the file's time on disk, 50, and keeps the
    // reported count of 132. A count below the size goes back into the plan so the transfer
    // resumes from it, while a changed size replans with count 0. Files gone from disk and
    // malformed plan lines are dropped. Completed entries come first in the new status, then the
    // other valid entries as they were read. A path planned twice takes its status entries in
    // order, so 40 stays planned and 100 completes.
    const Case cases[] = {
        {"complete", "@/a.txt,100,50,0\n", "@/a.txt,100,50,100\n", 0, "absent",
         "@/a.txt,100,50,100\n", "@/a.txt\n"},
        {"complete with time now", "@/a.txt,100,10,0\n", "@/a.txt,100,10,132\n", 0, "absent",
         "@/a.txt,100,50,132\n", "@/a.txt\n"},
        {"resume offset kept", "@/a.txt,100,50,0\n", "@/a.txt,100,50,40\n", 0,
         "@/a.txt,100,50,40\n", "absent", "absent"},
        {"size changed", "@/a.txt,100,50,0\n", "@/a.txt,100,50,40\n", 150, "@/a.txt,150,60,0\n",
         "absent", "absent"},
        {"no entry", "@/a.txt,100,50,0\n", "@/other,1,1,0\n", 0, "@/a.txt,100,50,0\n",
         "@/other,1,1,0\n", "absent"},
        {"vanished file dropped", "@/gone.txt,5,5,0\n@/a.txt,100,50,0\n", nullptr, 0,
         "@/a.txt,100,50,0\n", "absent", "absent"},
        {"carried entries written back as read", "@/a.txt,100,50,0\n",
         "@/c,07,7,7\njunk\n@/a.txt,100,50,100\n@/d,1,2,3\r\n", 0, "absent",
         "@/a.txt,100,50,100\n@/c,07,7,7\n@/d,1,2,3\n", "@/a.txt\n"},
        {"planned twice takes entries in order", "@/a.txt,100,50,0\n@/a.txt,100,50,0\n",
         "@/a.txt,100,50,40\n@/a.txt,100,50,100\n", 0, "@/a.txt,100,50,40\n",
         "@/a.txt,100,50,100\n", "@/a.txt\n"},
        {"nothing sent", "@/a.txt,100,50,0\nbad,1\n", nullptr, 0, "@/a.txt,100,50,0\n", "absent",
         "absent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lists l;
        const QString a = l.File(u"a.txt"_s, QByteArray(100, 'a'), 50);
        if (c.newSize) {
            l.File(u"a.txt"_s, QByteArray(c.newSize, 'b'), 60);
        }
        l.Put(l.files.plan, c.plan);
        if (c.status)
            l.Put(l.files.status, c.status);
        BackupPlanner planner(l.files);
        ASSERT_EQ(planner.MergeBackupResults(), BackupPlanner::Merged);
        EXPECT_EQ(Lists::Get(l.files.plan), l.Expand(c.newPlan));
        EXPECT_EQ(Lists::Get(l.files.status), l.Expand(c.newStatus));
        EXPECT_EQ(Lists::Get(l.files.log), l.Expand(c.log));
    }
}

TEST(MergeBackupResults, MissingPlanChangesNothing)
{
    Lists l;
    l.Put(l.files.status, "@/a,1,1,1\n");
    l.Put(l.files.log, "@/a\n");
    BackupPlanner planner(l.files);
    // Without a plan the merge reports NoPlan and creates, changes and removes nothing.
    EXPECT_EQ(planner.MergeBackupResults(), BackupPlanner::NoPlan);
    EXPECT_EQ(Lists::Get(l.files.status), l.Expand("@/a,1,1,1\n"));
    EXPECT_EQ(Lists::Get(l.files.log), l.Expand("@/a\n"));
    EXPECT_EQ(DirNames(l.dir.Path() + u"/user"_s),
              (QStringList{u"backup.log"_s, u"status_list.lst"_s}));
}

TEST(MergeBackupResults, FullDiskKeepsTheOldLists)
{
    Lists l;
    QByteArray plan, status;
    // Half the 400 files are fully sent. The 2000 extra carried entries push the rewritten status
    // past the 16 KiB limit set below.
    for (int i = 0; i < 400; ++i) {
        const QString f = l.File(u"f"_s + QString::number(i), "x", 9);
        const QByteArray path = LocalFile::Native(f);
        plan += path + ",1,9,0\n";
        status += path + (i % 2 ? ",1,9,1\n" : ",1,9,0\n");
    }
    for (int i = 0; i < 2000; ++i)
        status += "/carried/entry/number/" + QByteArray::number(i) + ",1,1,1\n";
    ASSERT_TRUE(LocalFile::WriteAtomically(l.files.plan, plan));
    ASSERT_TRUE(LocalFile::WriteAtomically(l.files.status, status));
    l.Put(l.files.backupSet, "@\n");

    // A file size limit stands in for a full disk: writes beyond it fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    BackupPlanner planner(l.files);
    const BackupPlanner::MergeResult merged = planner.MergeBackupResults();
    const int planned = planner.PlanBackupRun(0);
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(merged, BackupPlanner::Failed);
    EXPECT_EQ(planned, -1);
    EXPECT_FALSE(planner.lastError.isEmpty());
    // Both failed operations leave the old plan and status in place, with no temporary files
    // beside them.
    EXPECT_EQ(Lists::Get(l.files.plan), plan);
    EXPECT_EQ(Lists::Get(l.files.status), status);
    EXPECT_EQ(DirNames(l.dir.Path() + u"/user"_s),
              (QStringList{u"backup.lst"_s, u"backup_list.lst"_s, u"status_list.lst"_s}));

    // Without the limit the same merge goes through.
    EXPECT_EQ(planner.MergeBackupResults(), BackupPlanner::Merged);
    EXPECT_EQ(planner.planRecords, 200);
    EXPECT_EQ(planner.completedFiles, 200);
}
