/*
 * Tests RestoreSelectionModel, the tree built from listing lines of the form path,size. The tests
 * cover node layout and texts, size formatting, mapping ticked paths to listing lines and records,
 * and writing the chosen records into a user folder. Nodes are int ids below the invisible
 * TreeRoot; Children, Text, IsFile and RemotePath read the tree. Ticks come from TickPath, which
 * matches whole path components, or from SetChecked on a node. SelectedLines and SelectedRecords
 * then gather the listing lines below the ticked nodes.
 */
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

std::string S(const QString &text)
{
    // Converts through ByteText, so gtest messages show the text's bytes.
    return ByteText::Bytes(text).toStdString();
}

// Child of node with this text, or -1.
int Child(const RestoreSelectionModel &model, int node, const QString &text)
{
    // Compares the full node text, so a file node must be looked up with its size suffix, such as
    // "a.txt - 1 Bytes".
    for (const int c : model.Children(node))
        if (model.Text(c) == text)
            return c;
    return -1;
}

} // namespace

TEST(RestoreSelectionTree, BuildsFoldersAndFileNodesInListingOrder)
{
    RestoreSelectionModel model;
    model.Build({u"\\Backup\\Drive_C\\a.txt,1234"_s, u"\\Backup\\Drive_C\\d\\b.txt,2048"_s});

    // TreeRoot has one visible child, "\", and every path hangs below it.
    ASSERT_EQ(model.Children(RestoreSelectionModel::TreeRoot).size(), 1);
    const int root = model.Children(RestoreSelectionModel::TreeRoot)[0];
    EXPECT_EQ(model.Text(root), u"\\"_s);
    const int backup = Child(model, root, u"Backup"_s);
    ASSERT_GE(backup, 0);
    const int drive = Child(model, backup, u"Drive_C"_s);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(model.Children(drive).size(), 2);
    const int a = model.Children(drive)[0];
    const int d = model.Children(drive)[1];
    // 1234 bytes is about 1.2 KB and rounds to 1.
    EXPECT_EQ(model.Text(a), u"a.txt - 1 KBytes"_s);
    EXPECT_TRUE(model.IsFile(a));
    EXPECT_EQ(model.Text(d), u"d"_s);
    EXPECT_FALSE(model.IsFile(d));
    ASSERT_EQ(model.Children(d).size(), 1);
    EXPECT_EQ(model.Text(model.Children(d)[0]), u"b.txt - 2 KBytes"_s);
    // RemotePath rebuilds the backslash path from the node texts, leaving out the size suffix.
    EXPECT_EQ(model.RemotePath(d), u"\\Backup\\Drive_C\\d"_s);
    EXPECT_EQ(model.RemotePath(a), u"\\Backup\\Drive_C\\a.txt"_s);
    // The 7 nodes are TreeRoot, "\", Backup, Drive_C, a.txt, d and b.txt.
    EXPECT_EQ(model.NodeCount(), 7); // invisible top + 6 nodes
}

TEST(RestoreSelectionTree, FileNodeTexts)
{
    RestoreSelectionModel model;
    model.Build(
        {u"\\B\\x.txt,100"_s, u"\\B\\we,ird.txt,9"_s, u"\\B\\no size"_s, u"\\B\\x.txt,100"_s});
    // The first child of "\" is B.
    const int b = model.Children(model.Children(RestoreSelectionModel::TreeRoot)[0])[0];
    QStringList texts;
    for (const int c : model.Children(b))
        texts.append(model.Text(c));
    // A name with "," keeps it; the same line twice gives two nodes.
    EXPECT_EQ(texts, (QStringList{u"x.txt - 100 Bytes"_s, u"we,ird.txt - 9 Bytes"_s, u"no size"_s,
                                  u"x.txt - 100 Bytes"_s}));
}

TEST(RestoreSelectionTree, SizeText)
{
    // Sizes under 1024 stay in bytes. Larger sizes are divided by 1024 per step up to TBytes and
    // then rounded, half away from zero. The unit is chosen before rounding, so 1048575 gives
    // 1023.999, which shows as "1024 KBytes" rather than 1 MByte. Sizes above TBytes stay in
    // TBytes: the largest 64-bit value gives 16777216. Text that is not a number counts as 0.
    const struct {
        QString size, text;
    } cases[] = {
        {u"1023"_s, u"1023 Bytes"_s},
        {u"1024"_s, u"1 KBytes"_s},
        {u"1536"_s, u"2 KBytes"_s},
        {u"2560"_s, u"3 KBytes"_s}, // 2.5: half away from zero, not to even
        {u"1234"_s, u"1 KBytes"_s},
        {u"1048575"_s, u"1024 KBytes"_s},
        {u"5629499534213120"_s, u"5120 TBytes"_s}, // 5 x 1024^5
        {u"18446744073709551615"_s, u"16777216 TBytes"_s},
        {u"0"_s, u"0 Bytes"_s},
        {u"junk"_s, u"0 Bytes"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RestoreSelectionModel::SizeText(c.size), c.text) << S(c.size);
}

TEST(RestoreSelectionTree, SelectionMatchesWholeComponents)
{
    const QStringList listing{
        u"\\Backup\\Drive_C\\a.txt,1234"_s,            // 0
        u"\\Backup\\Drive_C\\a.txt.bak,10"_s,          // 1
        u"\\Backup\\Drive_C\\d\\b.txt,2048"_s,         // 2
        u"\\Backup\\Drive_C\\docs\\x.txt,5"_s,         // 3
        u"\\Backup\\Drive_C\\my - dir\\c - d.txt,7"_s, // 4
        u"\\Backup\\Drive_C\\my\\y.txt,7"_s,           // 5
        u"\\Backup\\Drive_C\\we,ird.txt,9"_s,          // 6
        u"\\Backup\\Drive_C\\d\\e\\f.txt,1"_s,         // 7
        u"\\Other\\Drive_C\\d\\b.txt,3"_s,             // 8
    };
    const struct {
        QStringList ticks;
        std::vector<qsizetype> lines;
    } cases[] = {
        {{u"\\Backup\\Drive_C\\d"_s}, {2, 7}},
        {{u"\\Backup\\Drive_C\\a.txt"_s}, {0}},
        {{u"/Backup/Drive_C/a.txt.bak"_s}, {1}},
        // A ticked folder and a ticked file inside it: the file once.
        {{u"\\Backup\\Drive_C\\d"_s, u"\\Backup\\Drive_C\\d\\b.txt"_s}, {2, 7}},
        {{u"\\Backup\\Drive_C\\my - dir"_s}, {4}},
        {{u"\\Backup\\Drive_C\\my - dir\\c - d.txt"_s}, {4}},
        {{u"\\Backup\\Drive_C\\we,ird.txt"_s}, {6}},
        // Nodes in tree order, each node's lines in listing order.
        {{u"\\Backup\\Drive_C\\docs"_s, u"\\Backup\\Drive_C\\a.txt"_s}, {0, 3}},
        {{u"\\"_s}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{u"\\Backup"_s}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        RestoreSelectionModel model;
        model.Build(listing);
        // ASSERT stops the test at the first path that fails to tick.
        for (const QString &tick : c.ticks)
            ASSERT_TRUE(model.TickPath(tick)) << S(tick);
        EXPECT_EQ(model.SelectedLines(), c.lines) << S(c.ticks.join(u" + "_s));
    }
}

TEST(RestoreSelectionTree, TickingANodeAndTickPathAgree)
{
    RestoreSelectionModel model;
    model.Build({u"\\B\\D\\a.txt,1"_s, u"\\B\\D\\x\\b.txt,2"_s, u"\\B\\D\\a.txt,1"_s});
    // An unknown name and a partial name are both rejected, and neither leaves a tick.
    EXPECT_FALSE(model.TickPath(u"\\B\\D\\nope"_s));
    EXPECT_FALSE(model.TickPath(u"\\B\\D\\a.tx"_s));
    EXPECT_TRUE(model.SelectedLines().empty());

    // The dialog ticks the node itself; a duplicated line comes along.
    const int d = model.Children(
        model.Children(model.Children(RestoreSelectionModel::TreeRoot)[0])[0])[0];
    const int a = Child(model, d, u"a.txt - 1 Bytes"_s);
    model.SetChecked(a, true);
    // Records add ",0" as the received count. The duplicated listing line yields a second record.
    EXPECT_EQ(model.SelectedRecords(),
              (QStringList{u"\\B\\D\\a.txt,1,0"_s, u"\\B\\D\\a.txt,1,0"_s}));
    model.ClearChecks();
    // A trailing backslash still names the folder x.
    ASSERT_TRUE(model.TickPath(u"\\B\\D\\x\\"_s));
    EXPECT_EQ(model.SelectedRecords(), QStringList{u"\\B\\D\\x\\b.txt,2,0"_s});
}

TEST(RestoreSelectionTree, ConfirmReplacesTheRestoreListAndDropsTheStatusList)
{
    TempFolder dir;
    // The listing mixes CRLF and LF line ends and holds a size beyond 32 bits.
    dir.Write(u"restore_set.lst"_s,
              "\\Backup\\Drive_C\\a.txt,1234\r\n\\Backup\\Drive_C\\we,ird.txt,9\n"
              "\\Backup\\Drive_C\\d\\b.txt,5368709120\n");
    dir.Write(u"restore_list.lst"_s, "\\old,1,0\n");
    dir.Write(u"rstatus_list.lst"_s, "\\old,1,1\n");

    RestoreSelectionModel model;
    ASSERT_TRUE(model.Load(dir.File(u"restore_set.lst"_s)));
    ASSERT_TRUE(model.TickPath(u"\\Backup\\Drive_C\\d"_s));
    ASSERT_TRUE(model.TickPath(u"\\Backup\\Drive_C\\we,ird.txt"_s));
    ASSERT_TRUE(model.ConfirmInUserFolder(dir.Path())) << S(model.lastError);
    // Records follow tree order, not tick order: we,ird.txt was placed under Drive_C before d.
    // Each record ends with received 0. The old status list is deleted.
    EXPECT_EQ(dir.Read(u"restore_list.lst"_s),
              "\\Backup\\Drive_C\\we,ird.txt,9,0\n\\Backup\\Drive_C\\d\\b.txt,5368709120,0\n");
    EXPECT_FALSE(LocalFile::Exists(dir.File(u"rstatus_list.lst"_s)));

    // Nothing ticked: both lists go, no new list.
    dir.Write(u"rstatus_list.lst"_s, "\\old,1,1\n");
    model.ClearChecks();
    // With nothing ticked, confirming still succeeds but deletes both lists and writes no new one.
    ASSERT_TRUE(model.ConfirmInUserFolder(dir.Path()));
    EXPECT_FALSE(LocalFile::Exists(dir.File(u"restore_list.lst"_s)));
    EXPECT_FALSE(LocalFile::Exists(dir.File(u"rstatus_list.lst"_s)));
}

TEST(RestoreSelectionTree, MissingOrEmptyListing)
{
    TempFolder dir;
    RestoreSelectionModel model;
    // A missing listing makes Load fail with the user message and leaves the tree empty.
    EXPECT_FALSE(model.Load(dir.File(u"restore_set.lst"_s)));
    EXPECT_EQ(
        model.lastError,
        u"Restore Set is not yet available.\nPlease try after some time when backup operation is complete."_s);
    EXPECT_TRUE(model.Children(RestoreSelectionModel::TreeRoot).isEmpty());

    dir.Write(u"restore_set.lst"_s, "");
    // An empty listing loads successfully but builds no nodes, so not even "\" can be ticked.
    ASSERT_TRUE(model.Load(dir.File(u"restore_set.lst"_s)));
    EXPECT_TRUE(model.Children(RestoreSelectionModel::TreeRoot).isEmpty());
    EXPECT_FALSE(model.TickPath(u"\\"_s));
}
