/*
 * Checks the pure layout helpers of a backup run against fixed inputs: how a plan is split among
 * workers, how consecutive records become per-folder batches, where files and archives go on the
 * server, and how archive names and date stamps are formed. Each test builds its expected values
 * by hand, so a change to any naming or slicing rule shows up here first.
 */
#include "backup/BackupBatches.h"
#include "backup/BackupSlices.h"
#include "backup/RemoteLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

TEST(BackupSlices, DividesThePlanBetweenWorkers)
{
    using S = BackupSlices::Slice;
    struct Case {
        std::uint32_t n;
        int threads;
        bool compressed;
        QList<S> slices;
    };
    // Slices are inclusive record ranges numbered from 1. For 10 records over 3 workers each slice
    // gets 3 and the last takes the remainder: 1-3, 4-6, 7-10. Fewer records than workers give one
    // record per slice. A compressed plan is one slice from 0 to n. Zero workers still yields a
    // single slice, and zero records yield no slice at all.
    const Case cases[] = {
        {10, 3, false, {{1, 3}, {4, 6}, {7, 10}}},
        {2, 5, false, {{1, 1}, {2, 2}}},
        {7, 5, false, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}}},
        {5, 5, false, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {3, 5, true, {{0, 3}}},
        {0, 5, false, {}},
        {0, 5, true, {}},
        {4, 0, false, {{1, 4}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BackupSlices::Divide(c.n, c.threads, c.compressed), c.slices)
            << "n=" << c.n << " t=" << c.threads << " compressed=" << c.compressed;
    }
}

TEST(BackupBatches, ConsecutiveRecordsOfOneFolderFormABatch)
{
    using B = BackupBatches::Batch;
    const QStringList paths{u"/A/1.txt"_s, u"/A/2.txt"_s, u"/B/3.txt"_s, u"/A/4.txt"_s};
    // Each batch is a start index and a count. The two /A/ records give {0,2} and /B/ gives {2,1};
    // the later /A/ record is not next to them, so it opens {3,1}.
    EXPECT_EQ(BackupBatches::Group(paths), (QList<B>{{0, 2}, {2, 1}, {3, 1}}));
    // Folders compare exactly: a sub-folder or another case is another batch.
    EXPECT_EQ(BackupBatches::Group({u"/A/x"_s, u"/A/s/y"_s, u"/a/z"_s, u"/a/w,1"_s}),
              (QList<B>{{0, 1}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(BackupBatches::Group({}).isEmpty());
    // The folder is everything up to and including the last slash, so a comma in the file name
    // does not move the split.
    EXPECT_EQ(BackupBatches::FolderOf(u"/home/ann/a,b.txt"_s), u"/home/ann/"_s);
    // An empty previous folder marks the first record, which opens no extra batch.
    EXPECT_FALSE(BackupBatches::StartsNewBatch(QString(), u"/A/"_s));
    EXPECT_TRUE(BackupBatches::StartsNewBatch(u"/A/"_s, u"/B/"_s));
}

TEST(RemoteLayout, PlacesFilesAndArchivesOnTheServer)
{
    struct Case {
        QString localFolder, backupFolder;
        int timestamp;
        QString remote;
    };
    const QString date = u"03142024"_s;
    // The remote folder is the backup folder with its slashes trimmed, then the stamp when
    // timestamp is nonzero, then Drive_Root followed by the local folder.
    const Case cases[] = {
        {u"/home/ann/Docs/"_s, QString(), 0, u"Drive_Root/home/ann/Docs/"_s},
        {u"/home/ann/Docs/"_s, QString(), 1, u"03142024/Drive_Root/home/ann/Docs/"_s},
        {u"/home/ann/Docs/"_s, u"Backup"_s, 1, u"Backup/03142024/Drive_Root/home/ann/Docs/"_s},
        {u"/"_s, u"Backup"_s, 0, u"Backup/Drive_Root/"_s},
        {u"/srv/a,b/"_s, u"/Backup/"_s, 0, u"Backup/Drive_Root/srv/a,b/"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RemoteLayout::RemoteFolder(c.localFolder, c.backupFolder, c.timestamp, date),
                  c.remote);
    }

    struct Archive {
        int timestamp, sequence;
        QString backupFolder, folder, name;
    };
    // The name is "backup", then the stamp if timestamped, then "-N" only when the sequence is
    // above 1, then ".zip". An empty backup folder maps to "/".
    const Archive archives[] = {
        {1, 1, u"Backup"_s, u"Backup"_s, u"backup03142024.zip"_s},
        {0, 1, QString(), u"/"_s, u"backup.zip"_s},
        {1, 2, u"Backup"_s, u"Backup"_s, u"backup03142024-2.zip"_s},
        {0, 3, QString(), u"/"_s, u"backup-3.zip"_s},
    };
    for (const Archive &a : archives) {
        EXPECT_EQ(RemoteLayout::ArchiveName(a.timestamp, date, a.sequence), a.name);
        EXPECT_EQ(RemoteLayout::ArchiveFolder(a.backupFolder), a.folder);
    }
    EXPECT_EQ(RemoteLayout::ArchivePath(u"/home/ann/.larkvault"_s, u"backup.zip"_s),
              u"/home/ann/.larkvault/backup.zip"_s);
    EXPECT_EQ(RemoteLayout::EntryName(u"/home/ann/a.txt"_s), u"home/ann/a.txt"_s);

    // The first name the server does not hold; only ours count as ours.
    const QString base = u"backup03142024.zip"_s;
    EXPECT_EQ(RemoteLayout::FreeArchiveName(base, {}), base);
    EXPECT_EQ(RemoteLayout::FreeArchiveName(base, {u"backup.zip"_s, u"backup03142024-2.zip"_s}),
              base);
    EXPECT_EQ(RemoteLayout::FreeArchiveName(base, {base, u"backup03142024-3.zip"_s}),
              u"backup03142024-2.zip"_s);
    EXPECT_EQ(RemoteLayout::FreeArchiveName(base, {base, u"backup03142024-2.zip"_s}),
              u"backup03142024-3.zip"_s);
    // Only the base itself or base plus "-N" with N of 2 or more and no leading zero belongs to
    // the series. Another stamp, "-1", "-02", non-digits, an empty suffix and the bare undated
    // name do not.
    for (const QString &name : {base, u"backup03142024-2.zip"_s, u"backup03142024-17.zip"_s})
        EXPECT_TRUE(RemoteLayout::IsArchiveOf(name, base)) << name.toStdString();
    for (const QString &name :
         {u"backup03152024.zip"_s, u"backup03142024-1.zip"_s, u"backup03142024-02.zip"_s,
          u"backup03142024-x.zip"_s, u"backup03142024-.zip"_s, u"backup.zip"_s, QString()})
        EXPECT_FALSE(RemoteLayout::IsArchiveOf(name, base)) << name.toStdString();
}

TEST(RemoteLayout, DateStampIsTheLocalDate)
{
    const char *old = std::getenv("TZ");
    // TZ is copied before it is overwritten so the process zone can be restored at the end; other
    // tests depend on that zone.
    const QByteArray saved = old ? QByteArray(old) : QByteArray();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(RemoteLayout::DateStamp(1710417600), u"03142024"_s); // 2024-03-14 12:00 UTC
    EXPECT_EQ(RemoteLayout::DateStamp(0), u"01011970"_s);
    ::setenv("TZ", "XYZ-14", 1); // UTC+14: already the next day
    ::tzset();
    // tzset was called after each setenv, which is what makes the stamp follow the new zone for
    // the same instant.
    EXPECT_EQ(RemoteLayout::DateStamp(1710417600), u"03152024"_s);
    if (old)
        ::setenv("TZ", saved.constData(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
