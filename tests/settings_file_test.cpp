/*
 * Exercises the NAME=value configuration file that CCommonFunctions reads and rewrites, and the
 * way CCorvaneCore loads, saves and defaults its settings through it. Reading takes only
 * well-formed lines and lets the last one of a name win. Writing updates names in place, keeps
 * lines it does not manage and appends new names in the order given. The core tests run under an
 * IsolatedUser, so each test starts with its own empty config folder and per-user store.
 */
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "shell/CCorvaneCore.h"
#include "support/IsolatedUser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Goes through ByteText so a failure message shows the same bytes the settings files hold.
std::string Str(const QString &text)
{
    return ByteText::Bytes(text).toStdString();
}

} // namespace

TEST(ConfigFile, ReadingTakesOnlyWellFormedLinesAndTheLastOfAName)
{
    TempFolder dir;
    const QString path = dir.Write(u"config"_s, "FOO=bar\r\n"
                                                "HOST=first\n"
                                                "A=B=C\n"
                                                "no equals sign\n"
                                                "BACKUP_FOLDER=\n"
                                                "\n"
                                                "   \t PORT=21 \r\n"
                                                "HOST = spaced\n"
                                                "HOST=last");
    const QStringList names{u"HOST"_s, u"BACKUP_FOLDER"_s, u"FOO"_s,
                            u"A"_s,    u"PORT"_s,          u"MISSING"_s};
    QStringList values{u"h"_s, u"keep"_s, u"f"_s, u"a"_s, u"p"_s, u"m"_s};
    CCommonFunctions cf;
    // Traced: CR is stripped from "FOO=bar". HOST ends as "last" because the last well-formed line
    // wins, while "HOST = spaced" does not match. "A=B=C", the line without "=" and the empty
    // "BACKUP_FOLDER=" are skipped, so their entries keep "a" and "keep". PORT is read as "21"
    // despite the surrounding blanks. MISSING keeps "m". A return of 1 means the file was read.
    EXPECT_EQ(cf.ReadConfigValues(names, values, path), 1);
    EXPECT_EQ(values, (QStringList{u"last"_s, u"keep"_s, u"bar"_s, u"a"_s, u"21"_s, u"m"_s}));

    QStringList untouched{u"x"_s};
    // A missing file returns 0 and leaves every entry as it was.
    EXPECT_EQ(cf.ReadConfigValues({u"HOST"_s}, untouched, dir.File(u"missing"_s)), 0);
    EXPECT_EQ(untouched, QStringList{u"x"_s});
}

TEST(ConfigFile, RewriteKeepsForeignLinesInPlaceAndDropsMalformedOnesAndRepeats)
{
    TempFolder dir;
    const QString path = dir.Write(u"config"_s, "FOO=bar\r\n"
                                                "HOST=first\n"
                                                "A=B=C\n"
                                                "no equals sign\n"
                                                "BACKUP_FOLDER=\n"
                                                "HOST=second\n"
                                                "=orphan\n"
                                                "PORT=21\n");
    CCommonFunctions cf;
    const QStringList names{u"BACKUP_FOLDER"_s, u"HOST"_s, u"PORT"_s, u"NEW"_s};
    // Traced: the FOO line stays but loses its CR. The first HOST takes h1 and the second HOST
    // line is dropped. "A=B=C", the line without "=" and "BACKUP_FOLDER=" are dropped as
    // malformed, while "=orphan" is kept. PORT is rewritten in place with an empty value.
    // BACKUP_FOLDER and NEW had no usable line, so they are appended in the order of names.
    EXPECT_EQ(cf.WriteConfigValues(names, {u"bf"_s, u"h1"_s, QString(), u"n"_s}, path), 1);
    // An empty value is written, so on the next save that name moves to the end.
    // A repeated name keeps one line, in its first place: the value saved is
    // the one read next.
    EXPECT_EQ(dir.Read(u"config"_s), "FOO=bar\nHOST=h1\n=orphan\nPORT=\n"
                                     "BACKUP_FOLDER=bf\nNEW=n\n");
    QStringList host{QString()};
    EXPECT_EQ(cf.ReadConfigValues({u"HOST"_s}, host, path), 1);
    EXPECT_EQ(host, QStringList{u"h1"_s});
    // "PORT=" now counts as malformed, so it is dropped and PORT=22 is appended after NEW.
    EXPECT_EQ(cf.WriteConfigValues(names, {u"bf2"_s, u"h2"_s, u"22"_s, u"n"_s}, path), 1);
    EXPECT_EQ(dir.Read(u"config"_s), "FOO=bar\nHOST=h2\n=orphan\n"
                                     "BACKUP_FOLDER=bf2\nNEW=n\nPORT=22\n");
    // Repeats of a name the save does not pass keep the value read, too.
    dir.Write(u"config"_s, "OTHER=old\nX=1\nOTHER=new\n");
    EXPECT_EQ(cf.WriteConfigValues({u"X"_s}, {u"2"_s}, path), 1);
    // OTHER is not among the names saved, but its repeat still collapses to one line in the first
    // place, holding the value read last.
    EXPECT_EQ(dir.Read(u"config"_s), "OTHER=new\nX=2\n");

    EXPECT_EQ(cf.WriteConfigValues({u"X"_s}, {u"1"_s}, dir.File(u"fresh"_s)), 1);
    EXPECT_EQ(dir.Read(u"fresh"_s), "X=1\n");
    // Writing creates a missing file but not missing folders. On failure it returns 0 and sets
    // lastError.
    EXPECT_EQ(cf.WriteConfigValues({u"X"_s}, {u"1"_s}, dir.File(u"no/such/folder/config"_s)), 0);
    EXPECT_FALSE(cf.lastError.isEmpty());
}

TEST(ConfigFile, EveryByteButLineEndAndEqualsSurvivesAWriteAndARead)
{
    TempFolder dir;
    // The brackets keep the spaces and control codes away from the value's ends, where whitespace
    // would be trimmed on read.
    QString value = u"<"_s;
    for (int c = 0; c < 256; ++c) {
        if (c != '\n' && c != '=')
            value += QChar(c);
    }
    value += u'>';
    CCommonFunctions cf;
    const QString path = dir.File(u"config"_s);
    ASSERT_EQ(cf.WriteConfigValues({u"V"_s, u"W"_s}, {value, u"a\u0100b"_s}, path), 1);
    QStringList read(2);
    ASSERT_EQ(cf.ReadConfigValues({u"V"_s, u"W"_s}, read, path), 1);
    EXPECT_EQ(read[0], value);
    // Each character is stored as one byte, so U+0100 cannot be kept.
    EXPECT_EQ(read[1], u"a?b"_s); // above 255: one byte, "?"
    // Each character is one byte: "V=" is 2, then the value, then a newline, then the 6 bytes of
    // "W=a?b" and its newline.
    EXPECT_EQ(dir.Read(u"config"_s).size(), 2 + value.size() + 1 + 6);
}

TEST(ConfigFile, BinaryAndHugeLinesAreHarmless)
{
    TempFolder dir;
    // 3 MiB of name before the "=", followed by a run of binary bytes that contains every byte
    // value.
    QByteArray content(3 * 1024 * 1024, 'x'); // one line far beyond any record
    content += "=y\nHOST=ok\n";
    for (int i = 0; i < 4096; ++i)
        content += static_cast<char>((i * 131) & 0xFF);
    content += "\nPORT=7";
    const QString path = dir.Write(u"config"_s, content);
    CCommonFunctions cf;
    QStringList values(2);
    EXPECT_EQ(cf.ReadConfigValues({u"HOST"_s, u"PORT"_s}, values, path), 1);
    EXPECT_EQ(values, (QStringList{u"ok"_s, u"7"_s}));
    EXPECT_EQ(cf.WriteConfigValues({u"HOST"_s}, {u"new"_s}, path), 1);
    const QByteArray after = dir.Read(u"config"_s);
    // The size bound shows the 3 MiB line did not survive the rewrite.
    EXPECT_LT(after.size(), 8192);
    EXPECT_TRUE(after.startsWith("HOST=new\n"));
    EXPECT_TRUE(after.endsWith("PORT=7\n"));
}

// Each test gets a private user through IsolatedUser. WriteConfig creates the user folder first,
// because the config file lives below it.
class CoreSettings : public ::testing::Test
{
protected:
    void WriteConfig(const QByteArray &content)
    {
        ASSERT_TRUE(CCommonFunctions().CreateFolderPath(user.UserFolder()));
        user.Folder().Write(u"data/Larkvault/config"_s, content);
    }
    QByteArray Config() const { return user.Folder().Read(u"data/Larkvault/config"_s); }

    IsolatedUser user;
};

TEST_F(CoreSettings, NothingStoredGivesTheDefaults)
{
    CCorvaneCore core;
    core.LoadSettings();
    const StoredSettings s = core.Settings();
    // Contrast with the installed store below, where a store without PORT gives 0.
    EXPECT_EQ(s.port, 21u); // the registry key is missing
    EXPECT_EQ(s.version, u"1.20"_s);
    EXPECT_TRUE(s.host.isEmpty() && s.uid.isEmpty() && s.code.isEmpty() && s.installDir.isEmpty());
    EXPECT_EQ(s.backupOnlyNewChanged, 1);
    EXPECT_EQ(s.backupAddTimestamp, 1);
    EXPECT_EQ(s.backupCompress, 0);
    EXPECT_EQ(s.threadsNo, 5);
    EXPECT_EQ(s.blockPauseMs, 100);
    EXPECT_EQ(s.lastBackup, 0);
    const CoreStatus status = core.Status();
    EXPECT_EQ(status.lastBackupText, u"NA"_s);
    EXPECT_EQ(status.backupStatus, u"Ready"_s);
    EXPECT_EQ(core.UserFolder(), user.UserFolder());
}

// Once a config file exists, flags missing from it read as 0 instead of their defaults. THREADS_NO
// falls back to 5 when it is 0, unparsable or absent. BLOCK_PAUSE_MS falls back to 100 only when
// absent, so an explicit 0 is kept.
TEST_F(CoreSettings, AFileWithoutANameGivesZeroNotTheDefault)
{
    struct Case {
        QByteArray file;
        int onlyNewChanged, threads, pause;
    };
    const Case cases[] = {
        {"BACKUP_FOLDER=x\n", 0, 5, 100},
        {"THREADS_NO=0\nBACKUP_ONLY_NEW_CHANGED=1\n", 1, 5, 100},
        {"THREADS_NO=3\nBLOCK_PAUSE_MS=0\n", 0, 3, 0},
        {"THREADS_NO=junk\nBLOCK_PAUSE_MS=25\n", 0, 5, 25},
    };
    for (const Case &c : cases) {
        WriteConfig(c.file);
        CCorvaneCore core;
        core.LoadSettings();
        const StoredSettings s = core.Settings();
        EXPECT_EQ(s.backupOnlyNewChanged, c.onlyNewChanged) << c.file.toStdString();
        EXPECT_EQ(s.backupAddTimestamp, 0) << c.file.toStdString();
        EXPECT_EQ(s.threadsNo, c.threads) << c.file.toStdString();
        EXPECT_EQ(s.blockPauseMs, c.pause) << c.file.toStdString();
    }
}

TEST_F(CoreSettings, TimesAfter2038SurviveASaveAndOldFilesReadAsBefore)
{
    WriteConfig("FOO=bar\nLAST_RESTORE=-2147483648\nSTART_DATE_TIME=1700000000\n");
    CCorvaneCore core;
    core.LoadSettings();
    StoredSettings changed = core.Settings();
    // Times are held as 64-bit values, so the most negative 32-bit number loads exactly.
    EXPECT_EQ(changed.lastRestore, -2147483648LL);
    EXPECT_EQ(changed.startDateTime, 1700000000);
    changed.lastBackup = 4102444800LL; // 2100-01-01
    changed.backupFolder = u"remote/folder"_s;
    changed.threadsNo = 7;
    QString error;
    ASSERT_TRUE(core.ApplySettings(changed, error)) << Str(error);
    const QByteArray saved = Config();
    // The foreign FOO line and LAST_RESTORE keep their places at the start. Names the file did not
    // have are appended in the save's own order.
    EXPECT_TRUE(saved.startsWith("FOO=bar\nLAST_RESTORE=-2147483648\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\nLAST_BACKUP=4102444800\n"));
    // Rows added later follow these.
    EXPECT_TRUE(saved.contains("\nTOTAL_BACKUP_FILES=0\nBLOCK_PAUSE_MS=100\nTIMEOUT_SECONDS=60\n"));

    CCorvaneCore again;
    again.LoadSettings();
    EXPECT_EQ(again.Settings().lastBackup, 4102444800LL);
    EXPECT_EQ(again.Settings().backupFolder, u"remote/folder"_s);
    EXPECT_EQ(again.Settings().threadsNo, 7);
    const QString shown = again.Status().lastBackupText;
    // The text is formatted in local time, which this test does not pin, so either side of the
    // year boundary is accepted.
    EXPECT_TRUE(shown.startsWith(u"January 01, 2100 "_s)
                || shown.startsWith(u"December 31, 2099 "_s))
        << Str(shown);
}

TEST_F(CoreSettings, RegistryValuesRoundTripAndMissingPortLoadsAsZero)
{
    QString error;
    // Installing creates the per-user store without a PORT value, so the port loads as 0 rather
    // than the default 21.
    ASSERT_TRUE(PerUserInstall::Run(u"/opt/larkvault"_s, error)) << Str(error);
    CCorvaneCore core;
    core.LoadSettings();
    EXPECT_EQ(core.Server().port, 0u);
    EXPECT_EQ(core.Settings().installDir, u"/opt/larkvault"_s);
    ASSERT_TRUE(core.StoreServer({u"ftp.example.org"_s, 2121, u"me"_s, u"pa\u00e9ss"_s}, error))
        << Str(error);
    // A fresh core then reloads from the config file and the store, proving both were written.
    core.SaveSettings();

    CCorvaneCore again;
    again.LoadSettings();
    const ServerLogin login = again.Server();
    EXPECT_EQ(login.host, u"ftp.example.org"_s);
    EXPECT_EQ(login.port, 2121u);
    EXPECT_EQ(login.user, u"me"_s);
    EXPECT_EQ(login.password, u"pa\u00e9ss"_s);
    EXPECT_EQ(again.Settings().installDir, u"/opt/larkvault"_s);
    QByteArray store;
    ASSERT_TRUE(LocalFile::ReadAll(user.StoreFile(), store));
    // The password is kept as a protected row. VERSION is kept as a text row holding the hex of
    // its bytes.
    EXPECT_TRUE(store.contains("\nprotected CODE ")) << store.toStdString();
    EXPECT_TRUE(store.contains("\ntext VERSION 312e3230\n")) << store.toStdString();
}
