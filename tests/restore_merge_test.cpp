/*
 * Runs RestoreMerge::MergeInUserFolder on a temporary user folder that holds up to three files:
 * the restore list, the status list and the restore log. Put writes whichever files a case gives,
 * Get reads each one back with nullopt for an absent file, and Leftovers reports any other entry
 * left in the folder. The table test compares the outcome and all three files after one merge. The
 * other tests chain merges, or cap the file size with FileSizeLimit so that writing the new list
 * fails.
 */
#include "restore/RestoreMerge.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The three files of a merge in a user folder; nullopt = file absent.
struct Files {
    std::optional<QByteArray> list, status, log;
};

// Writes only the files that are present and never deletes the absent ones, so each case needs a
// fresh folder. Returns its argument unchanged.
Files Put(const TempFolder &dir, const Files &files)
{
    const auto put = [&](const QString &name, const std::optional<QByteArray> &content) {
        if (content)
            dir.Write(name, *content);
    };
    put(u"restore_list.lst"_s, files.list);
    put(u"rstatus_list.lst"_s, files.status);
    put(u"restore.log"_s, files.log);
    return files;
}

std::optional<QByteArray> Get(const TempFolder &dir, const QString &name)
{
    if (!LocalFile::Exists(dir.File(name)))
        return std::nullopt;
    return dir.Read(name);
}

// Only the merge's own files: no temporary copy left behind.
QStringList Leftovers(const TempFolder &dir)
{
    // Lists files and folders, skipping "." and "..". Only the three merge files are then removed
    // from the result.
    QStringList names = QDir(dir.Path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.removeAll(u"restore_list.lst"_s);
    names.removeAll(u"rstatus_list.lst"_s);
    names.removeAll(u"restore.log"_s);
    return names;
}

// Files may grow to at most bytes while it lives (root ignores folder modes,
// this limit holds for everyone); a write past it fails with EFBIG.
class FileSizeLimit
{
public:
    // The old limit and handler are saved before anything changes. Ignoring SIGXFSZ makes a write
    // past the limit fail with an error instead of ending the test process. Only the soft limit is
    // lowered, and the hard limit stays as it was.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back the saved limit and then the saved signal handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // Copying is deleted, so only one object ever restores the saved limit and handler.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace

TEST(RestoreMerge, MergeTable)
{
    // Each row gives the files before the merge, the expected outcome, and the files after it.
    // Lines read path,size,received, and the last two fields are taken from the right, so commas
    // inside a path stay part of it. A path whose first status line has received equal to size is
    // written to the new status list and appended to the log. Any other path keeps its list line,
    // with received taken from that status line, or 0 if there is none. For example, b.txt,1000,0
    // with status 400 becomes b.txt,1000,400.
    const struct Case {
        const char *what;
        Files before;
        RestoreMerge::Outcome outcome;
        Files after;
    } cases[] = {
        {"one complete, one at 400 of 1000",
         {"\\B\\D\\a.txt,100,0\n\\B\\D\\b.txt,1000,0\n",
          "\\B\\D\\b.txt,1000,400\n\\B\\D\\a.txt,100,100\n", std::nullopt},
         RestoreMerge::Merged,
         {"\\B\\D\\b.txt,1000,400\n", "\\B\\D\\a.txt,100,100\n", "\\B\\D\\a.txt\n"}},
        {"no status entry: stays with 0 received",
         {"\\B\\x,5,3\n", "\\B\\other,1,1\n", "\\B\\earlier\n"},
         RestoreMerge::Merged,
         {"\\B\\x,5,0\n", "", "\\B\\earlier\n"}},
        {"a path listed twice, complete: logged twice",
         {"\\B\\a,7,0\r\n\\B\\a,7,0\n", "\\B\\a,7,7\n", "\\B\\earlier\n"},
         RestoreMerge::Merged,
         {std::nullopt, "\\B\\a,7,7\n\\B\\a,7,7\n", "\\B\\earlier\n\\B\\a\n\\B\\a\n"}},
        {"first pass: status list missing, list filled",
         {"\\B\\a,7,0\n", std::nullopt, "\\B\\old\n"},
         RestoreMerge::FirstPass,
         {"\\B\\a,7,0\n", std::nullopt, std::nullopt}},
        {"status list missing, list empty: complete",
         {"", std::nullopt, "\\B\\old\n"},
         RestoreMerge::Merged,
         {std::nullopt, "", "\\B\\old\n"}},
        {"restore list missing: nothing changes",
         {std::nullopt, "\\B\\a,7,7\n", "\\B\\old\n"},
         RestoreMerge::NotMerged,
         {std::nullopt, "\\B\\a,7,7\n", "\\B\\old\n"}},
        {"the first status line of a path decides",
         {"\\B\\a,1000,0\n", "\\B\\a,1000,400\n\\B\\a,1000,1000\n", std::nullopt},
         RestoreMerge::Merged,
         {"\\B\\a,1000,400\n", "", std::nullopt}},
        {"commas in paths, 64-bit counts, short lines dropped",
         {"\\B\\we,ird,10,0\n\\B\\big,5368709121,0\n\\B\\short,1\n\\B\\big2,5368709120,0\n",
          "\\B\\we,ird,10,10\n\\B\\big,5368709121,5368709120\n\\B\\big2,5368709120,5368709120\n",
          std::nullopt},
         RestoreMerge::Merged,
         {"\\B\\big,5368709121,5368709120\n",
          "\\B\\we,ird,10,10\n\\B\\big2,5368709120,5368709120\n", "\\B\\we,ird\n\\B\\big2\n"}},
    };
    // Each row gets its own TempFolder, so files from one case never reach the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        Put(dir, c.before);
        QString error;
        // error is printed only when the outcome differs.
        const RestoreMerge::Result result = RestoreMerge::MergeInUserFolder(dir.Path(), error);
        EXPECT_EQ(result.outcome, c.outcome) << ByteText::Bytes(error).toStdString();
        EXPECT_EQ(Get(dir, u"restore_list.lst"_s), c.after.list);
        EXPECT_EQ(Get(dir, u"rstatus_list.lst"_s), c.after.status);
        EXPECT_EQ(Get(dir, u"restore.log"_s), c.after.log);
        EXPECT_TRUE(Leftovers(dir).isEmpty()) << Leftovers(dir).join(u' ').toStdString();
    }
}

TEST(RestoreMerge, APassThatGotNothingKeepsTheLog)
{
    // Pass one completes a file; pass two reaches no file at all (say the
    // server was down). The log of the running restore must survive.
    TempFolder dir;
    // In the first merge, a is complete and b has no status yet, which should give one completed
    // and one remaining.
    Put(dir, {"\\B\\a,5,0\n\\B\\b,5,0\n", "\\B\\a,5,5\n", std::nullopt});
    QString error;
    RestoreMerge::Result result = RestoreMerge::MergeInUserFolder(dir.Path(), error);
    ASSERT_EQ(result.outcome, RestoreMerge::Merged);
    EXPECT_EQ(result.remaining, 1);
    EXPECT_EQ(result.completed, 1);

    // The second and third merges find no progress for b. Each must still report Merged and must
    // neither drop the log nor log a again.
    result = RestoreMerge::MergeInUserFolder(dir.Path(), error);
    ASSERT_EQ(result.outcome, RestoreMerge::Merged);
    result = RestoreMerge::MergeInUserFolder(dir.Path(), error);
    ASSERT_EQ(result.outcome, RestoreMerge::Merged);
    EXPECT_EQ(dir.Read(u"restore.log"_s), "\\B\\a\n");
    EXPECT_EQ(dir.Read(u"restore_list.lst"_s), "\\B\\b,5,0\n");
}

TEST(RestoreMerge, UnwritableFolderLeavesBothLists)
{
    TempFolder dir;
    // b stands at 2 of 5, so a merge would have to rewrite the restore list.
    Put(dir, {"\\B\\a,5,0\n\\B\\b,5,0\n", "\\B\\b,5,2\n", std::nullopt});
    QString error;
    RestoreMerge::Result result;
    {
        // The new restore list cannot be written whole.
        FileSizeLimit limit(4);
        // The limit is lifted when this block ends, before the checks below.
        result = RestoreMerge::MergeInUserFolder(dir.Path(), error);
    }
    // A failed write must report NotMerged with an error text, leave both lists byte for byte as
    // they were, and leave no partial file behind.
    EXPECT_EQ(result.outcome, RestoreMerge::NotMerged);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(dir.Read(u"restore_list.lst"_s), "\\B\\a,5,0\n\\B\\b,5,0\n");
    EXPECT_EQ(dir.Read(u"rstatus_list.lst"_s), "\\B\\b,5,2\n");
    EXPECT_TRUE(Leftovers(dir).isEmpty()) << Leftovers(dir).join(u' ').toStdString();
}
