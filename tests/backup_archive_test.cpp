/*
 * Tests the zip writer against the system's unzip tool, and tests the archive fingerprint record.
 * Each test writes its files into a TempFolder, builds an archive with Create, AddFile and Close,
 * and checks both what ZipWriter reports and what unzip lists, tests or extracts. The cases cover
 * awkward file names, files that vanish before Close, a write that hits a file-size limit,
 * same-size archives with different bytes, and an entry just past 4 GiB.
 */
#include "backup/ArchiveFingerprint.h"
#include "backup/RemoteLayout.h"
#include "backup/ZipWriter.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// exitCode stays -1 for a failed start or a timeout as well as for a crash.
struct UnzipRun {
    int exitCode = -1;
    QByteArray out;
};

UnzipRun Unzip(const QStringList &args)
{
    QProcess p;
    p.start(u"unzip"_s, args);
    UnzipRun r;
    // 600000 ms is ten minutes; a run that takes longer leaves exitCode at -1 and out empty.
    if (!p.waitForFinished(600000))
        return r;
    // A crash gives -1 rather than whatever exit code the process reports.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    return r;
}

QString Archive(const TempFolder &dir)
{
    return dir.File(u"backup.zip"_s);
}

} // namespace

TEST(ZipWriter, ArchiveHoldsFilesUnderTheirFullPath)
{
    TempFolder dir;
    // This file is larger than the others, and its content is extracted and compared at the end.
    const QString a = dir.Write(u"src/a.txt"_s, QByteArray(5000, 'a'));
    const QString comma = dir.Write(u"src/x,y,1,2.txt"_s, "comma");
    // The name's bytes are not valid UTF-8, so it travels through ByteText as raw bytes.
    const QString latin = dir.Write(ByteText::Text(QByteArray("src/\xe9t\xe9.txt")), "bytes");
    const QString tiny = dir.Write(u"src/sub/t"_s, "t");
    const QString empty = dir.Write(u"src/sub/empty"_s, "");

    ZipWriter zip;
    ASSERT_TRUE(zip.Create(Archive(dir)));
    QList<qsizetype> ids;
    // The ids are kept in the same order as the expected names built below.
    for (const QString &path : {a, comma, latin, tiny, empty})
        ids.append(zip.AddFile(path));
    EXPECT_EQ(zip.AddFile(a), ids[0]); // the same path again is the same entry
    ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();
    EXPECT_EQ(zip.ArchivedCount(), 5);
    for (const qsizetype id : ids)
        EXPECT_TRUE(zip.IsArchived(id));
    EXPECT_TRUE(zip.FileErrors().isEmpty());

    // -tqq quietly tests every entry's data, and exit code 0 means all entries passed.
    EXPECT_EQ(Unzip({u"-tqq"_s, Archive(dir)}).exitCode, 0);
    // -Z1 lists only the names, one per line in archive order; the trailing newline leaves an
    // empty item, which is removed below.
    const UnzipRun list = Unzip({u"-Z1"_s, Archive(dir)});
    ASSERT_EQ(list.exitCode, 0);
    QList<QByteArray> names = list.out.split('\n');
    names.removeAll(QByteArray());
    QList<QByteArray> expected;
    for (const QString &path : {a, comma, latin, tiny, empty})
        expected.append(ByteText::Bytes(RemoteLayout::EntryName(path)));
    EXPECT_EQ(names, expected);
    // Entry names carry no leading "/", so extraction does not write to absolute paths.
    EXPECT_FALSE(names[0].startsWith('/'));
    // -p extracts the named entry to standard output, which must equal the 5000 bytes written.
    EXPECT_EQ(Unzip({u"-p"_s, Archive(dir), ByteText::Display(RemoteLayout::EntryName(a))}).out,
              QByteArray(5000, 'a'));
}

TEST(ZipWriter, FileThatCannotBeAddedIsReportedAlone)
{
    TempFolder dir;
    const QString good = dir.Write(u"src/good.txt"_s, "good content");
    const QString goes = dir.Write(u"src/goes.txt"_s, "removed before close");
    const QString other = dir.Write(u"src/other.txt"_s, "other content");

    ZipWriter zip;
    ASSERT_TRUE(zip.Create(Archive(dir)));
    const qsizetype g = zip.AddFile(good);
    // A missing file and a folder are refused at AddFile with -1 and get no id, yet both still
    // appear among the file errors.
    EXPECT_EQ(zip.AddFile(dir.File(u"src/missing.txt"_s)), -1);
    EXPECT_EQ(zip.AddFile(dir.File(u"src"_s)), -1); // a folder is not a file
    const qsizetype late = zip.AddFile(goes);
    const qsizetype o = zip.AddFile(other);
    ASSERT_GE(late, 0);
    ASSERT_TRUE(LocalFile::Remove(goes)); // fails only while Close() reads it
    ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();

    EXPECT_TRUE(zip.IsArchived(g));
    EXPECT_FALSE(zip.IsArchived(late));
    EXPECT_TRUE(zip.IsArchived(o));
    // Two files are archived, good and other; goes was accepted by AddFile but fails when Close
    // reads it.
    EXPECT_EQ(zip.ArchivedCount(), 2);
    ASSERT_EQ(zip.FileErrors().size(), 3);
    EXPECT_TRUE(zip.FileErrors()[0].startsWith(dir.File(u"src/missing.txt"_s)));
    // The errors appear in the order they arose: the two refused at AddFile, then the one that
    // failed in Close.
    EXPECT_TRUE(zip.FileErrors()[2].startsWith(goes));

    EXPECT_EQ(Unzip({u"-tqq"_s, Archive(dir)}).exitCode, 0);
    // The archive holds exactly the two readable files, in the order they were added.
    EXPECT_EQ(Unzip({u"-Z1"_s, Archive(dir)}).out,
              ByteText::Bytes(RemoteLayout::EntryName(good) + u'\n' + RemoteLayout::EntryName(other)
                              + u'\n'));
}

TEST(ZipWriter, FullDiskIsReportedAndLeavesTheOldArchive)
{
    TempFolder dir;
    const QString old = dir.Write(u"backup.zip"_s, "the earlier archive");
    // 256 KiB of pseudo-random bytes is four times the 64 KiB limit set below, so the compressed
    // entry cannot fit under it.
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    std::uint64_t x = 88172645463325252u; // xorshift: bytes deflate cannot shrink
    for (qsizetype i = 0; i < noise.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        noise[i] = static_cast<char>(x >> 24);
    }
    const QString big = dir.Write(u"src/noise"_s, noise);

    // Going past RLIMIT_FSIZE sends SIGXFSZ, which would end the test process; with the signal
    // ignored, the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ZipWriter zip;
    // The new archive is created over the old archive's path, and the old contents must survive
    // the failed Close.
    ASSERT_TRUE(zip.Create(old));
    ASSERT_GE(zip.AddFile(big), 0);
    // The limit applies only around Close, so Create and AddFile are unaffected, and it is
    // restored right after so later tests can write freely.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool closed = zip.Close();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(closed);
    EXPECT_FALSE(zip.ErrorText().isEmpty());
    EXPECT_EQ(zip.ArchivedCount(), 0);
    // The failed write leaves the earlier archive byte for byte.
    EXPECT_EQ(dir.Read(u"backup.zip"_s), "the earlier archive");
}

TEST(ArchiveFingerprint, SameBytesSameDigestAndThePendingRecord)
{
    TempFolder dir;
    const QString f1 = dir.Write(u"src/one"_s, "first file");
    const QString f2 = dir.Write(u"src/two"_s, "second file");
    const auto build = [&](QByteArray &digest) {
        ZipWriter zip;
        ASSERT_TRUE(zip.Create(Archive(dir)));
        zip.AddFile(f1);
        zip.AddFile(f2);
        ASSERT_TRUE(zip.Close());
        ASSERT_TRUE(ArchiveFingerprint::Compute(Archive(dir), digest));
    };
    QByteArray first, again, changed;
    build(first);
    EXPECT_EQ(first.size(), 64);
    build(again);
    // Building twice from unchanged files gives equal digests.
    EXPECT_EQ(first, again);

    // Same sizes, other bytes: another archive of the same size.
    const QByteArray before = dir.Read(u"backup.zip"_s);
    dir.Write(u"src/two"_s, "SECOND FILE");
    struct stat st = {};
    ::stat(LocalFile::Native(f1).constData(), &st);
    // The new content has the same length as the old, and f2's time is set to f1's, so the archive
    // keeps its size while its bytes differ.
    const timespec times[2] = {st.st_mtim, st.st_mtim};
    ::utimensat(AT_FDCWD, LocalFile::Native(f2).constData(), times, 0);
    build(changed);
    EXPECT_EQ(dir.Read(u"backup.zip"_s).size(), before.size());
    EXPECT_NE(first, changed);

    // With no record file yet, Load gives an unset record.
    EXPECT_FALSE(ArchiveFingerprint::Load(dir.Path()).IsSet());
    ASSERT_TRUE(ArchiveFingerprint::Save(dir.Path(), {u"backup-2.zip"_s, first}));
    const ArchiveFingerprint::Pending pending = ArchiveFingerprint::Load(dir.Path());
    EXPECT_EQ(pending.name, u"backup-2.zip"_s);
    EXPECT_EQ(pending.digest, first);
    // Every line here must give an unset record. The last three lines hold a valid digest, so they
    // are refused for their names alone.
    const QList<QByteArray> bads = {
        "no comma\n", "backup.zip,not a digest\n", "../x/backup.zip," + first, "," + first,
        // Not a name of ours: its local file is removed.
        "backup.lst," + first, "config," + first, "backup-1.zip," + first};
    for (const QByteArray &bad : bads) {
        dir.Write(u"backup_archive.lst"_s, bad);
        EXPECT_FALSE(ArchiveFingerprint::Load(dir.Path()).IsSet()) << bad.constData();
    }
    // Forget removes the record file itself, not just its contents.
    ArchiveFingerprint::Forget(dir.Path());
    EXPECT_FALSE(LocalFile::Exists(ArchiveFingerprint::RecordPath(dir.Path())));
}

TEST(ZipWriter, EntryAboveFourGigabytes)
{
    // Deflating 4 GiB of zeros takes about half a minute here: run on demand.
    if (qEnvironmentVariableIsEmpty("LARKVAULT_BIG_ARCHIVE_TEST"))
        GTEST_SKIP() << "set LARKVAULT_BIG_ARCHIVE_TEST=1 to write a 4 GiB entry";
    TempFolder dir;
    const QString big = dir.Write(u"src/big"_s, "");
    // The size is just past 2^32 bytes, which does not fit a 32-bit zip size field.
    const std::int64_t size = (std::int64_t(1) << 32) + 12345;
    // truncate extends the empty file with zeros without the test having to write them.
    ASSERT_EQ(::truncate(LocalFile::Native(big).constData(), size), 0);
    const QString tail = dir.Write(u"src/tail"_s, "after the big one");

    ZipWriter zip;
    ASSERT_TRUE(zip.Create(Archive(dir)));
    ASSERT_GE(zip.AddFile(big), 0);
    // A small file after the big entry checks that an entry placed past 4 GiB in the archive is
    // still found and read correctly.
    ASSERT_GE(zip.AddFile(tail), 0);
    ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();
    const UnzipRun list = Unzip({u"-Zl"_s, Archive(dir)});
    ASSERT_EQ(list.exitCode, 0);
    // -Zl lists each entry with its uncompressed size, and the exact byte count must appear in
    // that listing.
    EXPECT_TRUE(list.out.contains(QByteArray::number(size))) << list.out.toStdString();
    EXPECT_EQ(Unzip({u"-p"_s, Archive(dir), ByteText::Display(RemoteLayout::EntryName(tail))}).out,
              "after the big one");
    EXPECT_EQ(Unzip({u"-tqq"_s, Archive(dir)}).exitCode, 0);
}
