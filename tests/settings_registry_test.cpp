/*
 * Exercises the per-user store that takes the place of a registry key. The store is a private text
 * file of "kind name hex-data" rows, reached through CCommonFunctions' registry calls and
 * RegistryKey. Reads return 0 when the store cannot be used, 1 when some name was not read and 2
 * when all were; successful writes return 2. Protected values go to the session keyring when one
 * is running and unlocked, otherwise to the file, and a fallback notice records that. The keyring
 * case re-runs this binary inside a private session bus with its own keyring daemon.
 */
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "shell/CCorvaneCore.h"
#include "support/IsolatedUser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

// The only key path that maps to the store. Other key paths read nothing, even after install.
const QString Key = u"Software\\Larkvault"_s;

std::string Str(const QString &text)
{
    return ByteText::Bytes(text).toStdString();
}

// Gives an empty array when the store cannot be read, because ReadAll's result is ignored here.
QByteArray Store(const IsolatedUser &user)
{
    QByteArray content;
    LocalFile::ReadAll(user.StoreFile(), content);
    return content;
}

// Keeps only the permission bits and returns 0 when stat fails, so a missing path fails a mode
// check.
unsigned Mode(const QString &path)
{
    struct stat st = {};
    if (::stat(LocalFile::Native(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Writes a store directly, without installing, so tests can shape any content. It uses the same
// private mode that install gives.
void WriteStore(const IsolatedUser &user, const QByteArray &content)
{
    CCommonFunctions().CreateFolderPath(user.ConfigHome() + u"/Larkvault"_s);
    ASSERT_TRUE(LocalFile::WriteAtomically(user.StoreFile(), content, 0600));
}

class Registry : public ::testing::Test
{
protected:
    void Install()
    {
        QString error;
        ASSERT_TRUE(PerUserInstall::Run(u"/opt/larkvault"_s, error)) << Str(error);
    }

    IsolatedUser user;
    CCommonFunctions cf;
};

} // namespace

TEST_F(Registry, AMissingStoreIsNeverCreatedByTheProgram)
{
    QStringList values{u"kept"_s};
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"HOST"_s}, values), 0);
    EXPECT_EQ(values, QStringList{u"kept"_s});
    // Without an installed store, a write returns 0 and creates neither the file nor its folder.
    EXPECT_EQ(cf.WriteRegistryStrings(Key, {u"HOST"_s, u"CODE"_s}, {u"h"_s, u"secret"_s}), 0);
    EXPECT_FALSE(LocalFile::Exists(user.StoreFile()));
    EXPECT_FALSE(LocalFile::Exists(user.ConfigHome() + u"/Larkvault"_s));
    EXPECT_EQ(cf.ReadSystemRegistryStrings({u"ProgramFilesDir"_s}, values), 0);

    Install();
    // A key other than Key still reads 0 once the store exists.
    EXPECT_EQ(cf.ReadRegistryStrings(u"Software\\Other"_s, {u"HOST"_s}, values), 0);
}

TEST_F(Registry, InstallationIsPrivateIdempotentAndKeepsValues)
{
    Install();
    EXPECT_EQ(Mode(user.StoreFile()), 0600u);
    EXPECT_EQ(Mode(user.ConfigHome() + u"/Larkvault"_s), 0700u);
    EXPECT_TRUE(LocalFile::IsFolder(user.UserFolder() + u"/data"_s));
    // Install writes the header comment, INSTALL_DIR as text hex and empty KEY1 and KEY2 binary
    // rows.
    EXPECT_EQ(Store(user),
              "# Larkvault per-user settings: kind name hex-data. Keep private (mode 0600).\n"
              "text INSTALL_DIR 2f6f70742f6c61726b7661756c74\n"
              "binary KEY1 \n"
              "binary KEY2 \n");

    ASSERT_EQ(
        cf.WriteRegistryStrings(Key, {u"INSTALL_DIR"_s, u"HOST"_s}, {u"/usr/local"_s, u"h"_s}), 2);
    QString error;
    // A second install with another folder keeps the values already stored and the private mode.
    ASSERT_TRUE(PerUserInstall::Run(u"/elsewhere"_s, error)) << Str(error);
    QStringList values(2);
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"INSTALL_DIR"_s, u"HOST"_s}, values), 2);
    EXPECT_EQ(values, (QStringList{u"/usr/local"_s, u"h"_s}));
    EXPECT_EQ(Mode(user.StoreFile()), 0600u);
}

TEST_F(Registry, AnEmptyValueIsNotAMissingOneAndLongValuesAreRefused)
{
    Install();
    const QString v255(255, u'x');
    const QString v256(256, u'y');
    // Returns 2 even though two values are longer than a read accepts; the cap shows up only on
    // read.
    ASSERT_EQ(cf.WriteRegistryStrings(Key, {u"HOST"_s, u"UID"_s, u"LONG"_s, u"CODE"_s},
                                      {QString(), v255, v256, v256}),
              2);
    struct Case {
        QString name;
        int result;
        QString value; // what the list holds afterwards, from "before"
    };
    const Case cases[] = {
        {u"HOST"_s, 2, QString()},   // present and empty: read as empty
        {u"UID"_s, 2, v255},         // the longest value a read takes
        {u"LONG"_s, 1, u"before"_s}, // one more is refused, the list keeps its value
        {u"CODE"_s, 1, u"before"_s}, // protected values too
        {u"PORT"_s, 1, u"before"_s}, // absent
        {u"host"_s, 2, QString()},   // names compare without case
    };
    // A result of 1 marks a name that was not taken, and its entry keeps "before".
    for (const Case &c : cases) {
        QStringList values{u"before"_s};
        EXPECT_EQ(cf.ReadRegistryStrings(Key, {c.name}, values), c.result) << Str(c.name);
        EXPECT_EQ(values[0], c.value) << Str(c.name);
    }
}

TEST_F(Registry, EveryByteSurvivesAndProtectedValuesFallBackToThePrivateFile)
{
    Install();
    QString low, high;
    for (int c = 0; c < 128; ++c) {
        low += QChar(c);
        high += QChar(c + 128);
    }
    // Clears the notice first, so the check after the write reflects only this write.
    RegistryKey::TakeFileFallbackNotice();
    ASSERT_EQ(cf.WriteRegistryStrings(Key, {u"LOW"_s, u"HIGH"_s, u"CODE"_s, u"WIDE"_s},
                                      {low, high, high, u"\u0101"_s}),
              2);
    // FellBackToFile only reports the state, while TakeFileFallbackNotice reports it and clears
    // it, so the second take is false. No keyring runs here, so CODE had to go to the file.
    EXPECT_TRUE(RegistryKey::FellBackToFile());
    EXPECT_TRUE(RegistryKey::TakeFileFallbackNotice());
    EXPECT_FALSE(RegistryKey::TakeFileFallbackNotice());

    QStringList values(4);
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"LOW"_s, u"HIGH"_s, u"CODE"_s, u"WIDE"_s}, values), 2);
    EXPECT_EQ(values[0], low);
    EXPECT_EQ(values[1], high);
    EXPECT_EQ(values[2], high);
    // Like the config file, the store keeps one byte per character, so U+0101 comes back as "?".
    EXPECT_EQ(values[3], u"?"_s);
    EXPECT_TRUE(Store(user).contains(
        QByteArray("\nprotected CODE " + ByteText::Bytes(high).toHex() + "\n")));
    EXPECT_EQ(Mode(user.StoreFile()), 0600u);
}

TEST_F(Registry, PlainFormsOfEarlierVersionsAreReadAndStoredProtectedOnRewrite)
{
    const QByteArray key1(32, '\x5a');
    const QByteArray key2(16, '\x07');
    // Older stores kept CODE as a text row and KEY1 and KEY2 as binary rows. BIG is one byte over
    // the 32 a read accepts, and EMPTY has no data field.
    WriteStore(user, "text CODE " + QByteArray("old-pass").toHex()
                         + "\n"
                           "binary KEY1 "
                         + key1.toHex()
                         + "\n"
                           "binary KEY2 "
                         + key2.toHex()
                         + "\n"
                           "binary BIG "
                         + QByteArray(33, 'b').toHex()
                         + "\n"
                           "binary EMPTY\n");
    QStringList values(1);
    ASSERT_EQ(cf.ReadRegistryStrings(Key, {u"CODE"_s}, values), 2);
    EXPECT_EQ(values[0], u"old-pass"_s);

    RegistryKey key;
    ASSERT_TRUE(key.Open(Key));
    QByteArray data;
    bool plain = false;
    EXPECT_EQ(key.ReadBinary(u"KEY1"_s, 32, data, &plain), RegistryKey::ReadDone);
    EXPECT_EQ(data, key1);
    // A plain flag of true reports that the value came from an unprotected row.
    EXPECT_TRUE(plain);
    EXPECT_EQ(key.ReadBinary(u"BIG"_s, 32, data), RegistryKey::ReadTooLong);
    // A value over the limit gives ReadTooLong and leaves data as it was.
    EXPECT_EQ(data, key1);
    EXPECT_EQ(key.ReadBinary(u"KEY3"_s, 32, data), RegistryKey::ReadMissing);
    // A binary row with no data field reads as present and empty, not as missing.
    EXPECT_EQ(key.ReadBinary(u"EMPTY"_s, 32, data), RegistryKey::ReadDone);
    EXPECT_TRUE(data.isEmpty());

    // What the next start and the next save do with them.
    ASSERT_TRUE(key.WriteProtected(u"KEY1"_s, key1));
    ASSERT_TRUE(key.WriteProtected(u"KEY2"_s, key2));
    // Rewriting CODE replaces its text row with a protected one.
    ASSERT_EQ(cf.WriteRegistryStrings(Key, {u"CODE"_s}, {u"old-pass"_s}), 2);
    const QByteArray store = Store(user);
    EXPECT_FALSE(store.contains("text CODE")) << store.toStdString();
    EXPECT_TRUE(store.contains(QByteArray("\nprotected KEY1 " + key1.toHex() + "\n")))
        << store.toStdString();
    EXPECT_TRUE(store.contains(QByteArray("\nprotected KEY2 " + key2.toHex() + "\n")));

    RegistryKey reopened;
    ASSERT_TRUE(reopened.Open(Key));
    EXPECT_EQ(reopened.ReadBinary(u"KEY2"_s, 16, data, &plain), RegistryKey::ReadDone);
    EXPECT_EQ(data, key2);
    // After the protected rewrite, the same value reads back with plain false.
    EXPECT_FALSE(plain);
}

TEST_F(Registry, DamagedStoresNeverCrashAndGiveTheDefaults)
{
    struct Case {
        const char *what;
        QByteArray content;
        int result;
        QStringList values; // from {"h", "u"}
    };
    // 100000 bytes that repeat no line structure.
    QByteArray binary;
    for (int i = 0; i < 100000; ++i)
        binary += static_cast<char>((i * 7919) >> 3);
    const QStringList untouched{u"h"_s, u"u"_s};
    const Case cases[] = {
        {"binary", binary, 1, untouched},
        {"malformed",
         "text HOST 6\ntext\nsz HOST 41\ntext HO ST 41\ntext UID 3g\nbinary HOST 41 42\n", 1,
         untouched},
        {"long line",
         "text HOST " + QByteArray(4 * 1024 * 1024, 'z') + "\ntext UID 41\n",
         1,
         {u"h"_s, u"A"_s}},
        {"long value",
         "text HOST " + QByteArray(4 * 1024 * 1024, 'a') + "\ntext UID 41\n",
         1,
         {u"h"_s, u"A"_s}},
        {"duplicate",
         "text HOST 41\ntext host 42\n\r\n# note\ntext UID 41\r\n",
         2,
         {u"A"_s, u"A"_s}},
        {"too large", QByteArray(17 * 1024 * 1024, '#'), 0, untouched},
    };
    for (const Case &c : cases) {
        WriteStore(user, c.content);
        QStringList values = untouched;
        EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"HOST"_s, u"UID"_s}, values), c.result) << c.what;
        EXPECT_EQ(values, c.values) << c.what;
        CCorvaneCore core;
        core.LoadSettings();
        // Result 0 means the store could not be used, which the core treats like a missing store,
        // so the port defaults to 21. Otherwise the store opened without a PORT value, which gives
        // 0.
        EXPECT_EQ(core.Server().port, c.result == 0 ? 21u : 0u) << c.what;
    }
    // A folder where the store should be cannot be opened either.
    ASSERT_TRUE(LocalFile::Remove(user.StoreFile()));
    // A folder now sits at the store's path.
    ASSERT_TRUE(cf.CreateFolderPath(user.StoreFile()));
    QStringList values{u"h"_s};
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"HOST"_s}, values), 0);
    EXPECT_EQ(cf.WriteRegistryStrings(Key, {u"HOST"_s}, {u"x"_s}), 0);
}

TEST_F(Registry, APasswordInAnAbsentKeyringIsNotOverwrittenBySaving)
{
    Install();
    ASSERT_EQ(cf.WriteRegistryStrings(Key, {u"HOST"_s}, {u"h"_s}), 2);
    // As a session with a keyring left it.
    WriteStore(user, Store(user) + "keyring CODE\n");
    QStringList values{u"before"_s};
    // With no keyring running, CODE is not read: the result is 1, lastError is set and the entry
    // keeps "before".
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"CODE"_s}, values), 1);
    EXPECT_EQ(values[0], u"before"_s);
    EXPECT_FALSE(cf.lastError.isEmpty());

    CCorvaneCore core;
    core.LoadSettings();
    EXPECT_TRUE(core.Server().password.isEmpty());
    StoredSettings changed = core.Settings();
    changed.threadsNo = 3;
    QString error;
    ASSERT_TRUE(core.ApplySettings(changed, error)) << error.toStdString();
    core.SaveSettings();
    // Saving other settings keeps the keyring row instead of writing over it with the empty
    // password that was loaded.
    EXPECT_TRUE(Store(user).contains("\nkeyring CODE \n"));

    ServerLogin login = core.Server();
    login.password = u"typed-again"_s;
    ASSERT_TRUE(core.StoreServer(login, error)) << error.toStdString();
    core.SaveSettings();
    // A newly typed password does replace it, stored protected in the file since no keyring runs
    // here.
    EXPECT_TRUE(
        Store(user).contains(QByteArray("\nprotected CODE " + QByteArray("typed-again").toHex())));
}

// The keyring case runs in a child of this binary inside its own session bus
// with a keyring daemon whose files live in a throwaway folder.
namespace {

// Searches PATH, or /usr/bin:/bin when it is unset, for an executable of that name, skipping empty
// entries.
bool HaveProgram(const char *name)
{
    const char *path = std::getenv("PATH");
    for (const QByteArray &dir : QByteArray(path ? path : "/usr/bin:/bin").split(':')) {
        if (!dir.isEmpty() && ::access(QByteArray(dir + '/' + name).constData(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs only in the child process, where a keyring daemon is up and unlocked.
void KeyringChecks()
{
    IsolatedUser user(true);
    QString error;
    ASSERT_TRUE(PerUserInstall::Run(u"/opt/larkvault"_s, error)) << Str(error);
    CCommonFunctions cf;
    const QString password = u"pa ss\u00ff-word"_s;
    RegistryKey::TakeFileFallbackNotice();
    ASSERT_EQ(cf.WriteRegistryStrings(Key, {u"HOST"_s, u"CODE"_s}, {u"h"_s, password}), 2);
    EXPECT_FALSE(RegistryKey::FellBackToFile());
    const QByteArray store = Store(user);
    EXPECT_TRUE(store.contains("\nkeyring CODE \n")) << store.toStdString();
    // The password's hex must not appear anywhere in the store.
    EXPECT_FALSE(store.contains(ByteText::Bytes(password).toHex()));
    QStringList values(1);
    ASSERT_EQ(cf.ReadRegistryStrings(Key, {u"CODE"_s}, values), 2);
    EXPECT_EQ(values[0], password);

    const QByteArray key1(32, '\0');
    RegistryKey key;
    ASSERT_TRUE(key.Open(Key));
    ASSERT_TRUE(key.WriteProtected(u"KEY1"_s, key1 + "x"));
    ASSERT_TRUE(key.WriteProtected(u"KEY1"_s, key1)); // replaces, never duplicates
    QByteArray data;
    bool plain = true;
    EXPECT_EQ(key.ReadBinary(u"KEY1"_s, 32, data, &plain), RegistryKey::ReadDone);
    EXPECT_EQ(data, key1);
    EXPECT_FALSE(plain);
    EXPECT_FALSE(RegistryKey::TakeFileFallbackNotice());

    {
        // Another configuration with the same lines finds none of these secrets.
        IsolatedUser other(true);
        ASSERT_TRUE(PerUserInstall::Run(u"/opt/larkvault"_s, error));
        WriteStore(other, store);
        QStringList otherValues{u"none"_s};
        // The keyring item is bound to the configuration it was stored from, so copying the
        // store's lines into another configuration finds no password.
        EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"CODE"_s}, otherValues), 1);
        EXPECT_EQ(otherValues[0], u"none"_s);
    }

    // A locked keyring is never asked to unlock: the value goes to the file.
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
    const QByteArray key2(16, '\x42');
    // Writing to the locked keyring still succeeds, but the value goes to the file and raises the
    // fallback notice.
    EXPECT_TRUE(key.WriteProtected(u"KEY2"_s, key2));
    EXPECT_TRUE(RegistryKey::TakeFileFallbackNotice());
    EXPECT_TRUE(Store(user).contains(QByteArray("\nprotected KEY2 " + key2.toHex() + "\n")));
    QStringList locked{u"before"_s};
    // Reading CODE from the locked keyring fails, so the result is 1 and the entry keeps its
    // value.
    EXPECT_EQ(cf.ReadRegistryStrings(Key, {u"CODE"_s}, locked), 1);
    EXPECT_EQ(locked[0], u"before"_s);
}

} // namespace

TEST(RegistryKeyring, ProtectedValuesGoToARunningKeyring)
{
    // The variable marks the re-run child, which runs the checks and stops there.
    if (std::getenv("LARKVAULT_KEYRING_CHILD")) {
        KeyringChecks();
        return;
    }
    if (!HaveProgram("dbus-run-session") || !HaveProgram("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    TempFolder sandbox;
    const QByteArray base = LocalFile::Native(sandbox.Path());
    // Private folders for the child's HOME and XDG variables, so the keyring daemon's files stay
    // in the sandbox.
    for (const char *sub : {"/home", "/config", "/data", "/run"})
        ::mkdir(QByteArray(base + sub).constData(), 0700);
    char exe[4096] = {};
    // The path of this test binary, which the child runs as $0. One byte is held back so the path
    // stays terminated.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // env drops the caller's bus address, points every home variable at the sandbox and sets the
    // child flag. timeout caps the run at 300 seconds. dbus-run-session gives a private bus, on
    // which the daemon starts unlocked with the empty line from printf. The shell then execs this
    // binary, limited to this suite.
    const std::vector<QByteArray> args{
        "env",
        "-u",
        "DBUS_SESSION_BUS_ADDRESS",
        "HOME=" + base + "/home",
        "XDG_CONFIG_HOME=" + base + "/config",
        "XDG_DATA_HOME=" + base + "/data",
        "XDG_RUNTIME_DIR=" + base + "/run",
        "LARKVAULT_KEYRING_CHILD=1",
        "timeout",
        "300",
        "dbus-run-session",
        "--",
        "sh",
        "-c",
        "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
        " && exec \"$0\" --gtest_filter=RegistryKeyring.*",
        exe};
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp finds env on PATH. The test passes only if the child exits with status 0.
    ASSERT_EQ(::posix_spawnp(&pid, "env", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
