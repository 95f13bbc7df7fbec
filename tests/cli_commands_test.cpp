// The command-line program's commands that need no transfer, run as a user
// would run them: the built binary in a sandbox of its own.
#include "support/CliSandbox.h"

#include "settings/SettingsTable.h"
#include "shell/InstanceLock.h"
#include "support/FtpPyServer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Turns a brace list of C strings into the QStringList that CliSandbox::Run takes, reading each
// word as Latin-1.
QStringList Args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *w : words)
        list.append(QString::fromLatin1(w));
    return list;
}

// Store lines have the form "kind NAME hexvalue", so the third space-separated word is the hex
// value. A line with fewer words gives an empty array, because value() returns a default for an
// index out of range.
QByteArray Hex(const QByteArray &storeLine)
{
    return storeLine.split(' ').value(2);
}

// Runs init so later commands find keys. It uses EXPECT rather than ASSERT, so a failed init is
// reported but the test goes on. It returns the same box so the call can be chained.
CliSandbox &Ready(CliSandbox &box)
{
    const CliResult init = box.Run({u"init"_s});
    EXPECT_EQ(init.code, 0) << init.err.constData();
    return box;
}

} // namespace

TEST(CliUsage, BadArgumentsAreUsageErrorsThatChangeNothing)
{
    CliSandbox box;
    Ready(box);
    // The registry is read once so that every rejected command below can be checked against it.
    // None of them may write to it.
    const QByteArray storeBefore = box.Dir().Read(u"config/Larkvault/registry"_s);
    // Each entry is one bad command line: an unknown command, a missing or extra operand, or a
    // value out of range such as THREADS_NO 0 or 101, port 0 or 65536, or a date that does not
    // exist. The "--password" form passes the password on the command line instead of stdin.
    const std::initializer_list<const char *> cases[] = {
        {"frobnicate"},
        {"init", "extra"},
        {"set"},
        {"set", "add"},
        {"set", "paint", "x"},
        {"config", "NOPE"},
        {"config", "THREADS_NO", "0"},
        {"config", "THREADS_NO", "101"},
        {"config", "THREADS_NO", "5x"},
        {"config", "BACKUP_COMPRESS", "2"},
        {"config", "BACKUP_FREQUENCY", "daily"},
        {"config", "START_DATE_TIME", "2026-02-30T01:00"},
        {"config", "START_DATE_TIME", "tomorrow"},
        {"config", "BLOCK_PAUSE_MS", "-1"},
        {"config", "A", "B", "C"},
        {"server", "--host", "h"},
        {"server", "--user", "u"},
        {"server", "--host", " ", "--user", "u", "--password-stdin"},
        {"server", "--host", "h", "--user", "u", "--port", "0", "--password-stdin"},
        {"server", "--host", "h", "--user", "u", "--port", "65536"},
        {"server", "--host", "h", "--user", "u", "--password", "pw"},
        {"backup", "--retry-delay", "soon"},
        {"backup", "--max-partial", "0"},
        {"backup", "/some/path"},
        {"restore"},
        {"restore", "--to", "x", "--original", "/a"},
        {"restore", "--to"},
        {"list", "extra"},
        {"list", "--all"},
        {"status", "x"},
        {"log", "other"},
        {"keys", "export"},
        {"keys", "send", "f"},
        {"encrypt", "in"},
        {"decrypt", "in", "out", "more"},
        {"decrypt", "in", "out", "--key-file"},
        {"daemon", "now"},
    };
    for (const auto &words : cases) {
        const QStringList args = Args(words);
        // Stdin holds only blanks, so any command that reads a password from stdin gets an empty
        // one.
        const CliResult r = box.Run(args, "  \n");
        // Exit code 2 marks a usage error, unlike the 1 that the other tests expect for failures
        // at run time.
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString() << "\n" << r.err.constData();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(u' ').toStdString();
        // Usage errors go to stderr only, and stdout stays empty.
        EXPECT_TRUE(r.out.isEmpty()) << args.join(u' ').toStdString();
    }
    EXPECT_EQ(box.Dir().Read(u"config/Larkvault/registry"_s), storeBefore);
    // A rejected command must also not create a config folder under the sandbox's user folder.
    EXPECT_FALSE(QFileInfo::exists(box.UserFolder() + u"/config"_s));

    // Every command takes --help. It exits 0 and writes a usage line starting "usage: larkvault
    // <command>" to stderr.
    for (const char *command : {"init", "server", "set", "config", "backup", "list", "restore",
                                "status", "log", "keys", "encrypt", "decrypt", "daemon"}) {
        const CliResult help = box.Run({QString::fromLatin1(command), u"--help"_s});
        EXPECT_EQ(help.code, 0) << command;
        EXPECT_TRUE(help.err.startsWith(QByteArray(QByteArray("usage: larkvault ") + command)))
            << command;
    }
    // With no arguments at all, the program exits 0.
    EXPECT_EQ(box.Run({}).code, 0);
}

TEST(CliInit, MakesKeysOnceAndKeepsThem)
{
    CliSandbox box;
    const CliResult first = box.Run({u"init"_s});
    ASSERT_EQ(first.code, 0) << first.err.constData();
    // This note appears only on the run that creates the keys; the second init below checks that
    // it is absent.
    EXPECT_TRUE(first.err.contains("stored in a file only you can read"));
    struct stat st = {};
    ASSERT_EQ(::stat(CliSandbox::Native(box.StoreFile()).constData(), &st), 0);
    // Only the owner's permission bits are compared, and they must be read and write for the owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QByteArray key1 = box.StoreLine("KEY1");
    const QByteArray key2 = box.StoreLine("KEY2");
    EXPECT_TRUE(key1.startsWith("protected ")) << key1.constData();
    // 64 hex digits make 32 bytes for KEY1. The next check makes sure the key is not all zeros,
    // and KEY2 has 32 digits, or 16 bytes.
    EXPECT_EQ(Hex(key1).size(), 64);
    EXPECT_NE(Hex(key1), QByteArray(64, '0'));
    EXPECT_EQ(Hex(key2).size(), 32);
    EXPECT_TRUE(box.StoreLine("INSTALL_DIR").startsWith("text INSTALL_DIR "));

    const CliResult again = box.Run({u"init"_s});
    ASSERT_EQ(again.code, 0);
    EXPECT_FALSE(again.err.contains("stored in a file"));
    // A second init must keep both keys exactly as they were, down to the stored line.
    EXPECT_EQ(box.StoreLine("KEY1"), key1);
    EXPECT_EQ(box.StoreLine("KEY2"), key2);
}

TEST(CliInit, LegacyPlainKeysAreStoredProtectedAndBadOnesEndWithTheStartUpMessages)
{
    struct Case {
        const char *key1;
        const char *key2;
        int code;
        const char *message;
    };
    // A key beginning with a zero byte is still a key.
    const QByteArray plainKey1 = "00" + QByteArray(62, 'a');
    // Each case holds legacy "binary" lines for both keys, the exit code and the message init must
    // give. The second case has a 33-byte KEY1 (66 digits) and an empty KEY2. The third has an
    // empty KEY1 and a 17-byte KEY2 (34 digits). A null message means init must succeed and
    // convert the keys.
    const Case cases[] = {
        {"binary KEY1 00aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "binary KEY2 0123456789abcdef0123456789abcdef", 0, nullptr},
        {"binary KEY1 " /* 33 bytes */ "00112233445566778899aabbccddeeff00112233445566778899aabbccd"
                                       "deeff00",
         "binary KEY2 ", 1, "Error reading registry value key1"},
        {"binary KEY1 ", "binary KEY2 00112233445566778899aabbccddeeff00", 1,
         "Error reading registry value key2"},
    };
    for (const Case &c : cases) {
        CliSandbox box;
        box.Dir().Write(u"config/Larkvault/registry"_s,
                        QByteArray("text INSTALL_DIR 2f\n") + c.key1 + "\n" + c.key2 + "\n");
        ::chmod(CliSandbox::Native(box.StoreFile()).constData(), 0600);
        const CliResult r = box.Run({u"init"_s});
        EXPECT_EQ(r.code, c.code) << r.err.constData();
        if (c.message) {
            EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
            continue;
        }
        // The key bytes keep their value; only the kind changes from binary to protected.
        EXPECT_EQ(box.StoreLine("KEY1"), "protected KEY1 " + plainKey1);
        EXPECT_EQ(box.StoreLine("KEY2"), "protected KEY2 0123456789abcdef0123456789abcdef");
    }
}

TEST(CliCommands, NeedInitFirst)
{
    CliSandbox box;
    for (const QStringList &args :
         {QStringList{u"server"_s, u"--host"_s, u"h"_s, u"--user"_s, u"u"_s, u"--password-stdin"_s},
          QStringList{u"keys"_s, u"import"_s, u"k.key"_s}, QStringList{u"backup"_s}}) {
        // A valid 48-byte key file is present, so import can fail only for lack of init. The "pw"
        // on stdin does the same for server.
        box.Dir().Write(u"k.key"_s, QByteArray(48, 'k'));
        const CliResult r = box.Run(args, "pw\n");
        EXPECT_EQ(r.code, 1) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains("run larkvault init")) << r.err.constData();
    }
}

class CliServer : public ::testing::Test
{
protected:
    // All tests in the suite share one FTP server. If it will not start, SetUpTestSuite reports
    // the error with FAIL.
    static void SetUpTestSuite()
    {
        server = new FtpPyServer;
        if (!server->Start())
            FAIL() << server->Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Builds a server command for the suite's user that reads the password from stdin. Host and
    // port are chosen per call, so failing and padded cases can use it.
    static QStringList ServerArgs(const QString &host, unsigned port)
    {
        return {u"server"_s,           u"--host"_s, host,           u"--port"_s,
                QString::number(port), u"--user"_s, server->User(), u"--password-stdin"_s};
    }
    static FtpPyServer *server;
};
FtpPyServer *CliServer::server = nullptr;

TEST_F(CliServer, StoresTheAccountOnlyAfterALoginWorked)
{
    CliSandbox box;
    Ready(box);
    const QByteArray before = box.Dir().Read(u"config/Larkvault/registry"_s);

    struct Case {
        QString host;
        unsigned port;
        QByteArray password;
    };
    // The first case gives a wrong password to the real server. The second gives the right
    // password to a free port where nothing listens.
    const Case failing[] = {
        {u"127.0.0.1"_s, server->Port(), "wrong-password\n"},
        {u"127.0.0.1"_s, FtpTestServer::FreePort(), server->Password().toLatin1() + "\n"},
    };
    for (const Case &c : failing) {
        const CliResult r = box.Run(ServerArgs(c.host, c.port), c.password);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("Login Unsuccessful. Please check the info and try again."));
        // The error text must never echo the real password, and the registry must stay byte for
        // byte as it was.
        EXPECT_FALSE(r.err.contains(server->Password().toLatin1()));
        EXPECT_EQ(box.Dir().Read(u"config/Larkvault/registry"_s), before);
    }

    // Blanks around the fields are not stored, as in the dialog.
    const CliResult ok = box.Run(ServerArgs(u"  127.0.0.1 "_s, server->Port()),
                                 "  " + server->Password().toLatin1() + "\t\n");
    ASSERT_EQ(ok.code, 0) << ok.err.constData();
    // Text values are stored hex encoded. The port is stored as its decimal digits, then hex
    // encoded. The password alone is stored as protected.
    EXPECT_EQ(box.StoreLine("HOST"), "text HOST " + QByteArray("127.0.0.1").toHex());
    EXPECT_EQ(box.StoreLine("PORT"), "text PORT " + QByteArray::number(server->Port()).toHex());
    EXPECT_EQ(box.StoreLine("UID"), "text UID " + server->User().toLatin1().toHex());
    EXPECT_EQ(box.StoreLine("CODE"), "protected CODE " + server->Password().toLatin1().toHex());

    const CliResult status = box.Run({u"status"_s});
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(status.out.contains(
        QByteArray(QByteArray("Server: 127.0.0.1:") + QByteArray::number(server->Port()))));
    EXPECT_TRUE(status.out.contains(QByteArray(QByteArray("User: ") + server->User().toLatin1())));
    EXPECT_TRUE(status.out.contains("Last Backup Date: NA"));
    // The status output shows server, user and last backup date, but the password appears in
    // neither stream.
    EXPECT_FALSE(status.out.contains(server->Password().toLatin1()));
    EXPECT_FALSE(status.err.contains(server->Password().toLatin1()));
}

TEST(CliConfig, WritesReadsAndListsTheSettings)
{
    CliSandbox box;
    Ready(box);
    struct Case {
        const char *name;
        const char *value;
        const char *stored;
    };
    // Each case gives a setting, the value passed and what a read returns. A start time given as a
    // date is read back as a number, while a value that is already a number is kept as given.
    const Case cases[] = {
        {"THREADS_NO", "100", "100"},
        {"BACKUP_ENCRYPT", "1", "1"},
        {"BACKUP_FREQUENCY", "Weekend", "Weekend"},
        {"START_DATE_TIME", "2026-12-15T02:00", "1797300000"},
        {"START_DATE_TIME", "1797303600", "1797303600"},
        {"BLOCK_PAUSE_MS", "0", "0"},
        {"BACKUP_FOLDER", "Backup", "Backup"},
        {"RESTORE_FOLDER", "/srv/restored", "/srv/restored"},
    };
    for (const Case &c : cases) {
        const CliResult set = box.Run(
            {u"config"_s, QString::fromLatin1(c.name), QString::fromLatin1(c.value)});
        EXPECT_EQ(set.code, 0) << c.name << " " << set.err.constData();
        const CliResult get = box.Run({u"config"_s, QString::fromLatin1(c.name)});
        // A read prints only the stored value and a newline.
        EXPECT_EQ(get.out, QByteArray(c.stored) + "\n") << c.name;
    }
    // An empty frequency switches the schedule off.
    EXPECT_EQ(box.Run({u"config"_s, u"BACKUP_FREQUENCY"_s, QString()}).code, 0);
    const CliResult list = box.Run({u"config"_s});
    ASSERT_EQ(list.code, 0);
    // A listing prints one NAME=value line for each setting kept in the config file.
    EXPECT_EQ(list.out.count('\n'), SettingsTable::Names(SettingRow::ConfigFile).size());
    // The leading newline in these patterns also shows that these lines are not the first in the
    // listing.
    EXPECT_TRUE(list.out.contains("\nBACKUP_FREQUENCY=\n"));
    EXPECT_TRUE(list.out.contains("\nTHREADS_NO=100\n"));
    // The second START_DATE_TIME case ran last, so its value is the one written to the config
    // file.
    EXPECT_TRUE(box.Dir().Read(u"data/Larkvault/config"_s).contains("START_DATE_TIME=1797303600"));
}

TEST(CliLock, CommandsThatChangeStateWaitForNoOne)
{
    CliSandbox box;
    Ready(box);
    // The test process holds the instance lock on the sandbox's config folder, as a second running
    // program would.
    InstanceLock other;
    ASSERT_EQ(other.Acquire(box.Dir().File(u"config/Larkvault"_s)), InstanceLock::Acquired);
    // Each of these commands changes state. Each must exit 1 at once with a message saying another
    // instance runs, rather than wait for the lock.
    for (const QStringList &args : {QStringList{u"config"_s, u"THREADS_NO"_s, u"3"_s},
                                    QStringList{u"set"_s, u"add"_s, u"/tmp"_s},
                                    QStringList{u"init"_s}, QStringList{u"backup"_s}}) {
        const CliResult r = box.Run(args);
        EXPECT_EQ(r.code, 1) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains("Another Larkvault is running")) << r.err.constData();
    }
    // Reading needs no lock.
    EXPECT_EQ(box.Run({u"config"_s, u"THREADS_NO"_s}).code, 0);
    EXPECT_TRUE(box.Run({u"status"_s}).out.contains("Running Instance: yes"));
    // Once the lock is released, the same write that failed above succeeds.
    other.Release();
    EXPECT_EQ(box.Run({u"config"_s, u"THREADS_NO"_s, u"3"_s}).code, 0);
}

TEST(CliKeys, ExportImportAndOneFileThroughBothSandboxes)
{
    CliSandbox a;
    CliSandbox b;
    Ready(a);
    Ready(b);
    // Two separate inits must produce different keys, or the cross-sandbox decrypt below would
    // prove nothing.
    ASSERT_NE(Hex(a.StoreLine("KEY1")), Hex(b.StoreLine("KEY1")));

    const QString keyFile = a.Dir().File(u"moved.key"_s);
    // A file that already exists, with content and mode 0644, checks that export replaces both the
    // content and the mode.
    a.Dir().Write(u"moved.key"_s, "old content, replaced");
    ::chmod(CliSandbox::Native(keyFile).constData(), 0644);
    const CliResult exported = a.Run({u"keys"_s, u"export"_s, keyFile});
    ASSERT_EQ(exported.code, 0) << exported.err.constData();
    EXPECT_TRUE(exported.err.contains("Key File Exported Successfully."));
    const QByteArray keys = a.Dir().Read(u"moved.key"_s);
    // The export holds 48 raw bytes: 32 of KEY1 followed by 16 of KEY2.
    ASSERT_EQ(keys.size(), 48);
    EXPECT_EQ(keys.left(32).toHex(), Hex(a.StoreLine("KEY1")));
    EXPECT_EQ(keys.mid(32).toHex(), Hex(a.StoreLine("KEY2")));
    struct stat st = {};
    ::stat(CliSandbox::Native(keyFile).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An export never writes through a symbolic link.
    const QString target = a.Dir().Write(u"victim"_s, "keep me");
    ASSERT_EQ(::symlink(CliSandbox::Native(target).constData(),
                        CliSandbox::Native(a.Dir().File(u"link.key"_s)).constData()),
              0);
    const CliResult viaLink = a.Run({u"keys"_s, u"export"_s, a.Dir().File(u"link.key"_s)});
    EXPECT_EQ(viaLink.code, 1);
    EXPECT_TRUE(viaLink.err.contains("Unable to create / write Export File"));
    EXPECT_EQ(a.Dir().Read(u"victim"_s), "keep me");

    // Only a file of exactly 48 bytes is taken.
    const QByteArray bBefore = b.Dir().Read(u"config/Larkvault/registry"_s);
    // Sizes of 0, 47 and 49 bytes are each refused, and the registry stays as it was.
    for (int size : {0, 47, 49}) {
        const QString bad = b.Dir().Write(u"bad.key"_s, QByteArray(size, 'x'));
        const CliResult r = b.Run({u"keys"_s, u"import"_s, bad});
        EXPECT_EQ(r.code, 1) << size;
        EXPECT_TRUE(r.err.contains("Unable to read Import File")) << size;
        EXPECT_EQ(b.Dir().Read(u"config/Larkvault/registry"_s), bBefore) << size;
    }
    // A file that does not exist gives the same message as one of the wrong size.
    const CliResult missing = b.Run({u"keys"_s, u"import"_s, b.Dir().File(u"none.key"_s)});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("Unable to read Import File"));

    const QString plain = a.Dir().Write(u"plain.txt"_s, QByteArray(10000, 'p') + "end");
    // The input is 10003 bytes.
    ASSERT_EQ(a.Run({u"encrypt"_s, plain, a.Dir().File(u"plain.enc"_s)}).code, 0);
    const QByteArray sealed = a.Dir().Read(u"plain.enc"_s);
    // Two full records and one of 1811 bytes padded to 1824, each with its tag.
    EXPECT_EQ(sealed.size(), 2 * 4132 + 1824 + 20);
    b.Dir().Write(u"plain.enc"_s, sealed);

    // b cannot read a's file with its own keys; with a's key file it can.
    const CliResult wrongKeys = b.Run({u"decrypt"_s, u"plain.enc"_s, u"out.txt"_s});
    EXPECT_EQ(wrongKeys.code, 1);
    EXPECT_FALSE(QFileInfo::exists(b.Dir().File(u"out.txt"_s)));
    b.Dir().Write(u"moved.key"_s, keys);
    // --key-file decrypts with the given keys without importing them, so b's stored keys are still
    // its own here.
    const CliResult withFile = b.Run(
        {u"decrypt"_s, u"plain.enc"_s, u"out.txt"_s, u"--key-file"_s, u"moved.key"_s});
    EXPECT_EQ(withFile.code, 0) << withFile.err.constData();
    EXPECT_EQ(b.Dir().Read(u"out.txt"_s), QByteArray(10000, 'p') + "end");

    // After the import, b's stored keys match a's and a plain decrypt works.
    const CliResult imported = b.Run({u"keys"_s, u"import"_s, u"moved.key"_s});
    ASSERT_EQ(imported.code, 0) << imported.err.constData();
    EXPECT_TRUE(imported.err.contains("Key File Imported Successfully."));
    EXPECT_EQ(Hex(b.StoreLine("KEY1")), Hex(a.StoreLine("KEY1")));
    EXPECT_EQ(Hex(b.StoreLine("KEY2")), Hex(a.StoreLine("KEY2")));
    ASSERT_EQ(b.Run({u"decrypt"_s, u"plain.enc"_s, u"again.txt"_s}).code, 0);
    EXPECT_EQ(b.Dir().Read(u"again.txt"_s), QByteArray(10000, 'p') + "end");

    // A damaged file leaves no output, and an earlier output stays whole.
    QByteArray damaged = sealed;
    // Flipping one bit at byte 5000 hits the second full record, which runs from byte 4132 to byte
    // 8263.
    damaged[5000] = static_cast<char>(damaged[5000] ^ 1);
    b.Dir().Write(u"damaged.enc"_s, damaged);
    // The output target again.txt already exists, so the check shows that a failed decrypt leaves
    // it whole.
    const CliResult broken = b.Run({u"decrypt"_s, u"damaged.enc"_s, u"again.txt"_s});
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(b.Dir().Read(u"again.txt"_s), QByteArray(10000, 'p') + "end");
}

TEST(CliList, ShowsTheCachedRemoteSet)
{
    CliSandbox box;
    Ready(box);
    // Without the cached restore set file, list exits 1.
    const CliResult none = box.Run({u"list"_s});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("Restore Set is not yet available."));
    box.Dir().Write(u"data/Larkvault/restore_set.lst"_s,
                    "\\Backup\\Drive_C\\a.txt,12\n\\Backup\\odd,name.txt,3\n");
    const CliResult list = box.Run({u"list"_s});
    EXPECT_EQ(list.code, 0);
    // Each cache line is "path,size". A line with one comma prints with backslashes turned into
    // slashes and a tab before the size. The line with two commas is printed as it stands.
    EXPECT_EQ(list.out, "/Backup/Drive_C/a.txt\t12\n\\Backup\\odd,name.txt,3\n");
}
