/*
 * Checks the local-file helpers of CCommonFunctions against a fresh TempFolder in each test:
 * building folder paths, listing, moving and purging folder entries, counting files below a tree,
 * and querying file sizes. Each test creates its files through TempFolder, calls one helper, and
 * then inspects the disk through LocalFile or a second listing. Entries lists a folder with
 * ListFolderFiles and sorts the names, so comparisons do not depend on directory order.
 */
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// ASSERT_EQ returns only from this helper, so a failed symlink marks the test failed, but the
// caller keeps running.
void Symlink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(LocalFile::Native(target).constData(), LocalFile::Native(link).constData()),
              0);
}

// Takes the list by value, so the caller's list keeps its order.
QStringList Sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QStringList Entries(const QString &folder)
{
    CCommonFunctions cf;
    QStringList names, times;
    // The times list is only needed because ListFolderFiles fills both lists; it is thrown away
    // here.
    cf.ListFolderFiles(names, times, folder);
    return Sorted(names);
}

} // namespace

TEST(LocalFiles, CreateFolderPathMakesEveryComponentAndStopsAtAFile)
{
    TempFolder dir;
    dir.Write(u"file"_s, "x");
    CCommonFunctions cf;
    // Paths are appended to the temporary folder's path. An empty mustExist or mustNotExist skips
    // that check.
    struct Case {
        QString path; // below the temporary folder
        bool result;
        QString mustExist, mustNotExist;
    };
    // A trailing slash and a doubled slash must both work. A path through the regular file "file"
    // must fail without creating "file/x", and a path naming that file itself must fail too.
    const Case cases[] = {
        {u"/a/b/"_s, true, u"/a/b"_s, QString()},
        {u"/a/b"_s, true, u"/a/b"_s, QString()}, // already there
        {u"/c//d"_s, true, u"/c/d"_s, QString()},
        {u"/file/x/y"_s, false, QString(), u"/file/x"_s},
        {u"/file"_s, false, QString(), QString()},
    };
    // The cases share one folder and run in order, so the second case finds /a/b already made by
    // the first and must still return true.
    for (const Case &c : cases) {
        EXPECT_EQ(cf.CreateFolderPath(dir.Path() + c.path), c.result) << c.path.toStdString();
        if (!c.mustExist.isEmpty()) {
            EXPECT_TRUE(LocalFile::IsFolder(dir.Path() + c.mustExist)) << c.path.toStdString();
        }
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(LocalFile::Exists(dir.Path() + c.mustNotExist)) << c.path.toStdString();
        }
    }
    // The root folder already exists, so true is expected. An empty path is expected to fail.
    EXPECT_TRUE(cf.CreateFolderPath(u"/"_s));
    EXPECT_FALSE(cf.CreateFolderPath(QString()));
    // A NUL would cut the path short and make another folder.
    EXPECT_FALSE(cf.CreateFolderPath(dir.Path() + u"/e"_s + QChar(0) + u"/f"_s));
    // The part before the NUL, "/e", must not have been created either.
    EXPECT_FALSE(LocalFile::Exists(dir.Path() + u"/e"_s));
}

TEST(LocalFiles, ListPurgeAndMoveWorkOnTheFolderItself)
{
    TempFolder dir;
    dir.Write(u"src/one"_s, "1");
    dir.Write(u"src/two"_s, "2");
    dir.Write(u"src/sub/inner"_s, "3");
    dir.Write(u"dst/two"_s, "already here");
    CCommonFunctions cf;

    // Both lists start with one entry, so the test can show that ListFolderFiles appends rather
    // than replaces: 1 kept entry plus 3 entries gives 4.
    QStringList names{u"kept"_s}, times{u"kept"_s};
    cf.ListFolderFiles(names, times, dir.File(u"src"_s));
    ASSERT_EQ(names.size(), 4);
    ASSERT_EQ(times.size(), 4);
    // mid(1) drops the pre-filled entry. The subfolder "sub" is listed next to the files.
    EXPECT_EQ(Sorted(names.mid(1)), (QStringList{u"one"_s, u"sub"_s, u"two"_s}));
    // Times are expected as 12-hour clock text, for example "03:07:59 PM". The hour must be 01 to
    // 12.
    const QRegularExpression clock(u"^(0[1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$"_s);
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_TRUE(clock.match(times[i]).hasMatch()) << times[i].toStdString();
    // A missing folder adds nothing, so the size stays at 4.
    cf.ListFolderFiles(names, times, dir.File(u"missing"_s));
    EXPECT_EQ(names.size(), 4);

    // "two" already exists in dst. The move is expected to leave src/two where it is and keep
    // dst/two's content, while "one" and "sub" move over.
    cf.MoveFolderFiles(dir.File(u"src"_s), dir.File(u"dst"_s));
    EXPECT_EQ(Entries(dir.File(u"src"_s)), QStringList{u"two"_s});
    EXPECT_EQ(Entries(dir.File(u"dst"_s)), (QStringList{u"one"_s, u"sub"_s, u"two"_s}));
    EXPECT_EQ(dir.Read(u"dst/two"_s), "already here");
    EXPECT_EQ(dir.Read(u"src/two"_s), "2");

    cf.PurgeFolderFiles(dir.File(u"dst"_s), 3600); // all of them are younger
    EXPECT_EQ(Entries(dir.File(u"dst"_s)).size(), 3);
    // A limit of zero or below is expected to remove every file, including the freshly written
    // "again", but to leave the folder "sub" and its content.
    for (int limit : {0, -5}) {
        dir.Write(u"dst/again"_s, "x");
        cf.PurgeFolderFiles(dir.File(u"dst"_s), limit);
        EXPECT_EQ(Entries(dir.File(u"dst"_s)), QStringList{u"sub"_s}) << limit;
    }
    EXPECT_EQ(dir.Read(u"dst/sub/inner"_s), "3");
}

TEST(LocalFiles, CountLocalFilesNeverFollowsAFolderLink)
{
    TempFolder dir;
    dir.Write(u"tree/a"_s, "");
    dir.Write(u"tree/b"_s, "");
    dir.Write(u"tree/c"_s, "");
    dir.Write(u"tree/sub/d"_s, "");
    dir.Write(u"tree/sub/e"_s, "");
    CCommonFunctions cf;
    // Empty folders add nothing, so 5 counts only a, b, c, d and e.
    ASSERT_TRUE(cf.CreateFolderPath(dir.File(u"tree/empty/deeper"_s)));
    EXPECT_EQ(cf.CountLocalFiles(dir.File(u"tree"_s)), 5);

    // A link back up the tree and one to a file: each is one entry.
    Symlink(dir.File(u"tree"_s), dir.File(u"tree/sub/loop"_s));
    Symlink(dir.File(u"tree/a"_s), dir.File(u"tree/alias"_s));
    // 7 is the 5 files plus one per link. The loop link is not walked into; walking it would
    // recount the tree without end.
    EXPECT_EQ(cf.CountLocalFiles(dir.File(u"tree"_s)), 7);
    EXPECT_EQ(cf.CountLocalFiles(dir.File(u"missing"_s)), 0);
}

TEST(LocalFiles, QueryFileSizeGivesTheFull64BitSizeAndTakesWildcards)
{
    TempFolder dir;
    // 5 GiB plus 123 lies beyond 32 bits, so a size cut to 32 bits would show up as a wrong value.
    const std::uint64_t big = 5ULL * 1024 * 1024 * 1024 + 123; // sparse: no disk space used
    {
        LocalFile file;
        ASSERT_TRUE(file.Open(dir.File(u"big.bin"_s), LocalFile::ForWrite | LocalFile::Create));
        // Extending with ftruncate sets the file's size without writing its content.
        ASSERT_EQ(::ftruncate(file.Handle(), static_cast<off_t>(big)), 0);
    }
    dir.Write(u"[x].txt"_s, "12345");
    ASSERT_TRUE(CCommonFunctions().CreateFolderPath(dir.File(u"folder"_s)));
    CCommonFunctions cf;
    struct Case {
        QString name;
        bool found;
        std::uint64_t size;
    };
    // "*" and "?" act as wildcards, while brackets are literal, so "[x]*" matches only "[x].txt"
    // and "x*" matches nothing. A folder is found with size 0, and a wildcard under a missing
    // folder is not found.
    const Case cases[] = {
        {u"big.bin"_s, true, big},  {u"big*"_s, true, big}, {u"b?g.bin"_s, true, big},
        {u"[x].txt"_s, true, 5},    {u"[x]*"_s, true, 5}, // brackets stand for themselves
        {u"x*"_s, false, 0},        {u"folder"_s, true, 0}, {u"missing"_s, false, 0},
        {u"missing/*"_s, false, 0},
    };
    for (const Case &c : cases) {
        // Seeded with 777, so the test can see that the helper writes 0 when nothing is found and
        // for a folder, instead of leaving the value as it was.
        std::uint64_t size = 777;
        EXPECT_EQ(cf.QueryFileSize(dir.File(c.name), size), c.found) << c.name.toStdString();
        EXPECT_EQ(size, c.size) << c.name.toStdString();
    }
}
