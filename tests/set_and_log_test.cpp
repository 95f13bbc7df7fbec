/*
 * Exercises two pieces that work on plain files: the backup set editor and the run log loader. The
 * backup set editor keeps one path per line in a list file and rewrites the file after each add,
 * remove or clear. The run log loader picks a log file by a run's title, drops blank lines and
 * frames it with the file's modification time. Each test uses its own temporary folder, so the
 * file bytes can be compared exactly after every call.
 */
#include "backup/BackupSetEditor.h"
#include "logs/RunLog.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>

using namespace Qt::Literals::StringLiterals;

TEST(BackupSet, AddRefusesWhatTheSetAlreadyCoversByWholeComponents)
{
    TempFolder dir;
    BackupSetEditor set(dir.File(u"backup.lst"_s));
    QStringList added;
    // The second Add is checked against this first entry.
    ASSERT_TRUE(set.Add({u"/srv/Data"_s}, &added));
    ASSERT_TRUE(set.Add(
        {u"/srv/Data/Sub"_s, u"/srv/Database"_s, u"/srv/Data"_s, u"//home//ann/"_s, QString()},
        &added));
    // The out list holds only this call's additions. "/srv/Data/Sub" and the repeated "/srv/Data"
    // are covered by whole path components. "/srv/Database" only shares characters, so it is
    // added. "//home//ann/" loses its doubled and trailing slashes, and the empty string is
    // skipped.
    EXPECT_EQ(added, (QStringList{u"/srv/Database"_s, u"/home/ann"_s}));
    EXPECT_EQ(dir.Read(u"backup.lst"_s), "/srv/Data\n/srv/Database\n/home/ann\n");

    // A folder added after an item inside it keeps both, as the set editor does.
    ASSERT_TRUE(set.Add({u"/srv"_s}, &added));
    EXPECT_EQ(set.Items().size(), 4);
}

TEST(BackupSet, RemoveAndClear)
{
    TempFolder dir;
    dir.Write(u"backup.lst"_s, "/a\n\n/b\n/B\n/a\n");
    BackupSetEditor set(dir.File(u"backup.lst"_s));
    QStringList removed;
    ASSERT_TRUE(set.Remove({u"/a"_s, u"/b"_s}, &removed));
    // Matching is case sensitive and counts each occurrence, so both "/a" lines are reported and
    // "/B" stays. The blank line does not survive the rewrite.
    EXPECT_EQ(removed, (QStringList{u"/a"_s, u"/b"_s, u"/a"_s}));
    EXPECT_EQ(dir.Read(u"backup.lst"_s), "/B\n");
    ASSERT_TRUE(set.Clear());
    EXPECT_TRUE(set.Items().isEmpty());
    struct stat st = {};
    EXPECT_EQ(::stat(dir.File(u"backup.lst"_s).toLatin1().constData(), &st), 0);
    // Clear empties the list file but leaves it in place.
    EXPECT_EQ(st.st_size, 0);
}

TEST(RunLogView, DateLineAndLinesByTitle)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempFolder dir;
    const QString log = dir.Write(u"backup.log"_s, "/a\n/b\n\n/c\n");
    struct timeval times[2] = {{1204560300, 0}, {1204560300, 0}}; // 2008-03-03 16:05 UTC
    ASSERT_EQ(::utimes(log.toLatin1().constData(), times), 0);

    const RunLog backup = RunLog::Load(u"Backup Partially Complete"_s, dir.Path());
    EXPECT_EQ(backup.frame, u"Log Dated: Monday, March 03, 2008 04:05 PM"_s);
    EXPECT_EQ(backup.lines, (QStringList{u"/a"_s, u"/b"_s, u"/c"_s}));

    // A restore title reads a different log file, which this folder lacks, so found is false and
    // the frame carries no date.
    const RunLog restore = RunLog::Load(u"Restore Complete"_s, dir.Path());
    EXPECT_FALSE(restore.found);
    EXPECT_EQ(restore.frame, u"Log"_s);
    EXPECT_TRUE(RunLog::Load(u"Something Else"_s, dir.Path()).lines.isEmpty());
}
