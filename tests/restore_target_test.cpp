/*
 * Tests the restore side's local-path rules: RestoreTarget::Map turns a backslash-separated remote
 * folder into a local folder, LocalName::CheckName vets file names, and RestoreGrouper::Group
 * splits listing lines into runs of one remote folder. SafeLocalPath opens a base folder, then
 * walks and creates components one at a time, and opens, sizes and renames files relative to the
 * folder descriptor it returns. Most cases check refusal: links below the base, FIFOs, "." and
 * "..", empty components and control characters must give -1 or false, with an error text set.
 */
#include "restore/RestoreGrouper.h"
#include "restore/RestoreTarget.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/LocalName.h"
#include "settings/SafeLocalPath.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Converts through ByteText::Bytes so that gtest failure messages can print a QString.
std::string S(const QString &text)
{
    return ByteText::Bytes(text).toStdString();
}

// lstat does not follow links, so a link to a folder is not counted as a folder here, and a
// missing path gives false.
bool IsFolder(const QString &path)
{
    struct stat st = {};
    return ::lstat(LocalFile::Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(RestoreTarget, MapsRemoteFoldersToLocalFolders)
{
    // Relative chosen folders are resolved against this folder: "Restored" becomes
    // /home/ann/.larkvault/Restored/Backup/Drive_D/Data/.
    const QString user = u"/home/ann/.larkvault"_s;
    // With original set, only the part from a Drive_Root component on is used, placed below "/",
    // and a Drive_C path has no place here. Without it, the whole remote path goes below folder,
    // doubled slashes are collapsed, and an empty folder leaves a relative result.
    const struct {
        QString remote;
        bool original;
        QString folder;
        QString local; // empty: refused
    } cases[] = {
        {u"\\Backup\\0312YYYY\\Drive_Root\\home\\ann\\"_s, true, {}, u"/home/ann/"_s},
        {u"\\Drive_Root\\"_s, true, {}, u"/"_s},
        // A whole component decides; "MyDrive_Sets" is a backup folder.
        {u"\\MyDrive_Sets\\Drive_Root\\srv\\"_s, true, {}, u"/srv/"_s},
        {u"\\Backup\\Drive_C\\Users\\me\\"_s, true, {}, {}},
        {u"\\Backup\\Sets\\x\\"_s, true, {}, {}},
        {u"\\Backup\\Drive_C\\Users\\me\\"_s, false, u"/restore"_s,
         u"/restore/Backup/Drive_C/Users/me/"_s},
        {u"\\Backup\\Drive_C\\Users\\me\\"_s, false, u"/restore//"_s,
         u"/restore/Backup/Drive_C/Users/me/"_s},
        {u"\\Backup\\Drive_D\\Data\\"_s, false, u"Restored"_s,
         u"/home/ann/.larkvault/Restored/Backup/Drive_D/Data/"_s},
        {u"\\Backup\\Drive_D\\Data\\"_s, false, {}, u"Backup/Drive_D/Data/"_s},
        {u"\\"_s, false, u"/restore"_s, u"/restore/"_s},
        {u"\\Backup\\Drive_C\\..\\x\\"_s, false, u"/restore"_s, {}},
        {u"\\Backup\\Drive_Root\\..\\etc\\"_s, true, {}, {}},
        {u"\\Backup\\.\\x\\"_s, false, u"/restore"_s, {}},
        {u"\\Backup\\\\x\\"_s, false, u"/restore"_s, {}},
        {u"\\Backup\\a/b\\"_s, false, u"/restore"_s, {}},
        {u"\\Backup\\Drive_Root\\..\\"_s, true, {}, {}},
        {u"\\Backup\\a\r\nb\\"_s, false, u"/restore"_s, {}},
        {u"\\Backup\\a\x7f\\"_s, false, {}, {}},
        {u"\\Backup\\a\x01\\"_s, false, u"/restore"_s, {}},
        {u"no separator"_s, false, u"/restore"_s, {}},
    };
    for (const auto &c : cases) {
        // A fresh target and error for each case, so no case passes on a value left over from the
        // one before.
        RestoreTarget target;
        QString error;
        const bool ok = RestoreTarget::Map(c.remote, c.original, c.folder, user, target, error);
        // An empty expected folder means a refusal, and every refusal must also explain itself in
        // error.
        if (c.local.isEmpty()) {
            EXPECT_FALSE(ok) << S(c.remote) << " gave " << S(target.localFolder);
            EXPECT_FALSE(error.isEmpty());
        } else {
            EXPECT_TRUE(ok) << S(c.remote) << ": " << S(error);
            EXPECT_EQ(target.localFolder, c.local) << S(c.remote);
        }
    }

    RestoreTarget target;
    QString error;
    EXPECT_FALSE(
        RestoreTarget::Map(u"\\Backup\\Drive_C\\Users\\me\\"_s, true, {}, user, target, error));
    // The refusal text quotes the remote folder as it was given.
    EXPECT_EQ(error, u"No original location on this system for \\Backup\\Drive_C\\Users\\me\\"_s);
    // "\\B\\Drive_Root\\home\\" splits into the base "/" and the single component "home", which
    // SafeLocalPath later walks one at a time.
    ASSERT_TRUE(RestoreTarget::Map(u"\\B\\Drive_Root\\home\\"_s, true, {}, user, target, error));
    EXPECT_EQ(target.base, u"/"_s);
    EXPECT_EQ(target.components, QStringList{u"home"_s});
}

TEST(RestoreTarget, RefusesUnsafeFileNames)
{
    const struct {
        QString name;
        bool ok;
    } cases[] = {
        {u"x.txt"_s, true},   {u"..x"_s, true},   {u"a - b,c.txt"_s, true}, {QString(), false},
        {u"."_s, false},      {u".."_s, false},   {u"../x"_s, false},       {u"a/b"_s, false},
        {u"a\r\nb"_s, false}, {u"a\tb"_s, false}, {u"\x7f"_s, false},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_EQ(LocalName::CheckName(c.name, error), c.ok) << S(c.name);
        if (!c.ok) {
            // A refused name's CR or LF must not reach the error text, where it would break a
            // logged line in two.
            EXPECT_FALSE(error.contains(QLatin1Char('\n')) || error.contains(QLatin1Char('\r')));
        }
    }
}

TEST(RestoreGrouper, GroupsConsecutiveLinesOfOneFolder)
{
    // The folder is everything up to the last backslash and the entry is the rest, commas
    // included. "short,4" has too few fields: it is dropped without ending the run of \B\A\.
    const QStringList lines{
        u"\\B\\A\\1,1,0"_s,   u"\\B\\A\\2,2,0"_s,      u"\\B\\B\\3,3,1"_s, u"\\B\\A\\4,4,0"_s,
        u"\\B\\A\\short,4"_s, u"\\B\\A\\we,ird,5,0"_s, u"\\B\\a\\6,6,0"_s,
    };
    // The range is 1-based and inclusive, and a last line past the list's end is allowed.
    const QList<RestoreGroup> groups = RestoreGrouper::Group(lines, 1, 100);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].remoteFolder, u"\\B\\A\\"_s);
    EXPECT_EQ(groups[0].entries, (QStringList{u"1,1,0"_s, u"2,2,0"_s}));
    EXPECT_EQ(groups[1].remoteFolder, u"\\B\\B\\"_s);
    EXPECT_EQ(groups[1].entries, QStringList{u"3,3,1"_s});
    EXPECT_EQ(groups[2].remoteFolder, u"\\B\\A\\"_s);
    EXPECT_EQ(groups[2].entries, (QStringList{u"4,4,0"_s, u"we,ird,5,0"_s}));
    EXPECT_EQ(groups[3].remoteFolder, u"\\B\\a\\"_s); // case counts

    // A range: lines 3 to 4 only.
    const QList<RestoreGroup> range = RestoreGrouper::Group(lines, 3, 4);
    ASSERT_EQ(range.size(), 2);
    EXPECT_EQ(range[0].entries, QStringList{u"3,3,1"_s});
    EXPECT_EQ(range[1].entries, QStringList{u"4,4,0"_s});
    // A range that starts past the list's end gives no groups.
    EXPECT_TRUE(RestoreGrouper::Group(lines, 9, 12).isEmpty());
}

TEST(SafeLocalPath, CreatesFoldersBelowTheBase)
{
    TempFolder dir;
    const QString base = dir.File(u"chosen/new"_s); // the chosen folder may be new too
    QString error;
    // With create set, the missing base and each component are made. The descriptor of the
    // innermost folder comes back, and the caller must close it.
    int fd = SafeLocalPath::OpenFolder(base, {u"Backup"_s, u"Drive_C"_s, u"x"_s}, true, error);
    ASSERT_GE(fd, 0) << S(error);
    int file = SafeLocalPath::OpenFile(
        fd, u"a.txt"_s, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate, error);
    ASSERT_GE(file, 0) << S(error);
    ASSERT_EQ(::write(file, "data", 4), 4);
    ::close(file);
    std::uint64_t size = 0;
    // FileSize and Rename take names relative to the same descriptor, so they act on the folder
    // that was opened.
    EXPECT_TRUE(SafeLocalPath::FileSize(fd, u"a.txt"_s, size));
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(SafeLocalPath::Rename(fd, u"a.txt"_s, u"b.txt"_s));
    ::close(fd);
    EXPECT_EQ(dir.Read(u"chosen/new/Backup/Drive_C/x/b.txt"_s), "data");

    // Again, with the folders there.
    fd = SafeLocalPath::OpenFolder(base, {u"Backup"_s, u"Drive_C"_s, u"x"_s}, true, error);
    ASSERT_GE(fd, 0) << S(error);
    ::close(fd);
    // A chosen folder that cannot be made says so.
    dir.Write(u"plain"_s, "");
    // "plain" is a regular file, so "plain/sub" cannot be created and -1 comes back.
    EXPECT_EQ(SafeLocalPath::OpenFolder(dir.File(u"plain/sub"_s), {u"x"_s}, true, error), -1);
    EXPECT_TRUE(error.startsWith(u"Could not create the restore folder "_s)) << S(error);
    // The chosen folder itself may be a link: it is the user's choice.
    ASSERT_EQ(::symlink(LocalFile::Native(base).constData(),
                        LocalFile::Native(dir.File(u"link"_s)).constData()),
              0);
    // The base is reached through a link, while the Backup component below it already exists, so
    // create is not needed.
    fd = SafeLocalPath::OpenFolder(dir.File(u"link"_s), {u"Backup"_s}, false, error);
    EXPECT_GE(fd, 0) << S(error);
    ::close(fd);
}

TEST(SafeLocalPath, NeverFollowsALinkPlantedBelowTheBase)
{
    TempFolder dir;
    dir.Write(u"outside/victim.txt"_s, "keep");
    dir.Write(u"target/placeholder"_s, "");
    const QString base = dir.File(u"target"_s);
    const QByteArray outside = LocalFile::Native(dir.File(u"outside"_s));

    // A link in place of a folder, planted by another user.
    const QByteArray planted = LocalFile::Native(dir.File(u"target/Backup"_s));
    ASSERT_EQ(::symlink(outside.constData(), planted.constData()), 0);
    QString error;
    // Only root can give the link another owner (here uid and gid 65534), so the case of a foreign
    // planted link runs only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(planted.constData(), 65534, 65534), 0);
        EXPECT_EQ(SafeLocalPath::OpenFolder(base, {u"Backup"_s, u"sub"_s}, true, error), -1);
        EXPECT_TRUE(error.startsWith(u"Could not create the restore folder "_s)) << S(error);
        // The refused link must not have been followed to create "sub" outside.
        EXPECT_FALSE(LocalFile::Exists(dir.File(u"outside/sub"_s)));
    }
    // One of our own (or root's) is part of the system, like /home pointing
    // elsewhere, and is followed.
    ::unlink(planted.constData());
    ASSERT_EQ(::symlink(outside.constData(), planted.constData()), 0);
    // The link now belongs to the test's own user, so it is followed and "sub" appears in
    // "outside".
    int own = SafeLocalPath::OpenFolder(base, {u"Backup"_s, u"sub"_s}, true, error);
    EXPECT_GE(own, 0) << S(error);
    ::close(own);
    EXPECT_TRUE(LocalFile::Exists(dir.File(u"outside/sub"_s)));

    // A link in place of the file is never followed, whoever made it.
    int fd = SafeLocalPath::OpenFolder(base, {u"real"_s}, true, error);
    ASSERT_GE(fd, 0) << S(error);
    const QByteArray victim = outside + "/victim.txt";
    ASSERT_EQ(::symlink(victim.constData(),
                        LocalFile::Native(dir.File(u"target/real/x.txt"_s)).constData()),
              0);
    // Even with Create and Truncate set, a link in the file's place is refused, so victim.txt
    // keeps "keep".
    EXPECT_EQ(SafeLocalPath::OpenFile(fd, u"x.txt"_s,
                                      LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate,
                                      error),
              -1);
    std::uint64_t size = 0;
    EXPECT_FALSE(SafeLocalPath::FileSize(fd, u"x.txt"_s, size));
    // A FIFO is refused without hanging.
    ASSERT_EQ(::mkfifo(LocalFile::Native(dir.File(u"target/real/fifo"_s)).constData(), 0600), 0);
    // Opening a FIFO for reading would block until a writer comes, so it has to be refused rather
    // than opened.
    EXPECT_EQ(SafeLocalPath::OpenFile(fd, u"fifo"_s, LocalFile::ForRead, error), -1);
    ::close(fd);
    EXPECT_EQ(dir.Read(u"outside/victim.txt"_s), "keep");

    // A file in place of a folder, and unsafe components.
    EXPECT_EQ(SafeLocalPath::OpenFolder(base, {u"placeholder"_s, u"x"_s}, true, error), -1);
    EXPECT_TRUE(error.startsWith(u"Could not create the restore folder "_s)) << S(error);
    // "a/../../x" would reach the temporary folder's "x" from the base, and the check below
    // confirms that no such folder was made.
    for (const QString &bad : {u".."_s, u"."_s, QString(), u"a/../../x"_s}) {
        EXPECT_EQ(SafeLocalPath::OpenFolder(base, {bad}, true, error), -1) << S(bad);
    }
    EXPECT_FALSE(IsFolder(dir.File(u"x"_s)));
}
