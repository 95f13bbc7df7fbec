// The command-line program's runs against a real FTP server: backup, the
// remote listing, restore, an interrupted backup, the daemon and the key
// file between two users.
#include "support/CliSandbox.h"

#include "backup/BackupRecord.h"
#include "settings/LocalFile.h"
#include "support/FtpPyServer.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// Files below a folder by their path relative to it.
QMap<QString, QByteArray> Tree(const QString &root)
{
    // Walks every file below root through all subfolders, hidden ones included, and keys each by
    // its path with root and the following separator cut off: for root /x/restored, the file
    // /x/restored/a/b.txt becomes a/b.txt.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files.insert(path.mid(root.size() + 1), f.readAll());
    }
    return files;
}

// The restored copy of a sample file: the one whose path ends in sample/rel.
QByteArray Restored(const QMap<QString, QByteArray> &restored, const QString &rel)
{
    // A restore recreates the source's full path below the target folder, so the match is by the
    // suffix /sample/ plus the relative name; when nothing matches, the returned text equals no
    // sample file's content, so the comparison fails and shows it.
    for (auto it = restored.begin(); it != restored.end(); ++it)
        if (it.key().endsWith(u"/sample/"_s + rel))
            return it.value();
    return "<missing>";
}

// True when every non-empty line parses as a BackupRecord, so a list cut off in the middle of a
// record is caught; empty lines, such as the one after the final newline, are skipped, and empty
// content counts as consistent.
bool ListConsistent(const QByteArray &content)
{
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        BackupRecord record;
        if (!BackupRecord::Parse(QString::fromLatin1(line), record))
            return false;
    }
    return true;
}

} // namespace

class CliRuns : public ::testing::Test
{
protected:
    // One server is started for the whole suite and shared by its tests, each of which keeps its
    // files apart under its own BACKUP_FOLDER.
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

    // init, the server, the sample tree as the backup set, a schedule start.
    static void SetUpUser(CliSandbox &box, const QString &sample, unsigned port = 0)
    {
        // The steps run in this order: init creates the user, server stores the login, set add
        // names the backup set, and only then are settings changed. The password goes in on
        // standard input, not on the command line.
        ASSERT_EQ(box.Run({u"init"_s}).code, 0);
        // A port of 0 means the suite's shared server.
        const CliResult login = box.Run({u"server"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                                         QString::number(port ? port : server->Port()), u"--user"_s,
                                         server->User(), u"--password-stdin"_s},
                                        server->Password().toLatin1() + "\n");
        ASSERT_EQ(login.code, 0) << login.err.constData();
        // An empty sample leaves the user without a backup set, as for a user that only restores.
        if (!sample.isEmpty()) {
            ASSERT_EQ(box.Run({u"set"_s, u"add"_s, sample}).code, 0);
        }
        // A backup without a schedule start is refused, as RefusedRunsSayWhyAndLeaveThePlanPending
        // shows, and a zero pause between blocks keeps the runs short.
        Config(box, "START_DATE_TIME", "2026-01-01T00:00");
        Config(box, "BLOCK_PAUSE_MS", "0");
    }
    static void Config(CliSandbox &box, const char *name, const char *value)
    {
        const CliResult r = box.Run(
            {u"config"_s, QString::fromLatin1(name), QString::fromLatin1(value)});
        ASSERT_EQ(r.code, 0) << name << ": " << r.err.constData();
    }
    static QString MakeSample(const CliSandbox &box, const QString &tag)
    {
        // Four files go in: a short text, a 20000-byte text, a 70000-byte binary two folders down
        // and an empty file. The tag goes into the contents so a test can look for it in what the
        // server stores.
        box.Dir().Write(u"sample/readme.txt"_s, "read me " + tag.toLatin1() + "\n");
        box.Dir().Write(u"sample/docs/numbers.txt"_s, QByteArray(20000, 'n') + tag.toLatin1());
        QByteArray binary(70000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = static_cast<char>((i * 131 + 7) ^ (i >> 5));
        box.Dir().Write(u"sample/docs/deep/blob.bin"_s, binary);
        box.Dir().Write(u"sample/empty.txt"_s, QByteArray());
        // The absolute path of the sample folder, as it is added to the backup set.
        return box.Dir().File(u"sample"_s);
    }

    static FtpPyServer *server;
};
FtpPyServer *CliRuns::server = nullptr;

TEST_F(CliRuns, EncryptedBackupListRestoreRoundTripAndAnotherUserWithTheKeyFile)
{
    CliSandbox a;
    const QString sample = MakeSample(a, u"first"_s);
    SetUpUser(a, sample);
    Config(a, "BACKUP_ENCRYPT", "1");
    Config(a, "BACKUP_FOLDER", "RoundTrip");
    Config(a, "THREADS_NO", "3");

    const CliResult dry = a.Run({u"backup"_s, u"--dry-run"_s});
    ASSERT_EQ(dry.code, 0) << dry.err.constData();
    // A dry run prints one send line for each planned file, here the four of MakeSample, and
    // leaves no plan file behind.
    EXPECT_EQ(dry.out.count("send\t"), 4);
    EXPECT_FALSE(QFileInfo::exists(a.UserFolder() + u"/backup_list.lst"_s));

    const CliResult backup = a.Run({u"backup"_s, u"--retry-delay"_s, u"1"_s});
    ASSERT_EQ(backup.code, 0) << backup.err.constData();
    EXPECT_TRUE(backup.err.contains("Backup Complete"));
    // The server's copies are keyed by path relative to RoundTrip; with encryption on, none of the
    // four may hold the tag text.
    const QMap<QString, QByteArray> onServer = Tree(server->Root().File(u"RoundTrip"_s));
    ASSERT_EQ(onServer.size(), 4);
    for (const QByteArray &content : onServer)
        EXPECT_FALSE(content.contains("first")) << "stored in the clear";
    EXPECT_FALSE(a.Run({u"status"_s}).out.contains("Last Backup Date: NA"));
    EXPECT_EQ(a.Run({u"log"_s, u"backup"_s}).out.count('\n'), 5);

    // Nothing changed: nothing to send.
    const CliResult again = a.Run({u"backup"_s});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.err.contains("Nothing to send")) << again.err.constData();

    const CliResult list = a.Run({u"list"_s, u"--refresh"_s});
    ASSERT_EQ(list.code, 0) << list.err.constData();
    EXPECT_EQ(list.out.count("/RoundTrip/"), 4) << list.out.constData();

    // Restoring "/" takes every listed file, and the --to folder is then kept as RESTORE_FOLDER.
    const QString into = a.Dir().File(u"restored"_s);
    const CliResult restore = a.Run(
        {u"restore"_s, u"--to"_s, into, u"--retry-delay"_s, u"1"_s, u"/"_s});
    ASSERT_EQ(restore.code, 0) << restore.err.constData();
    EXPECT_TRUE(restore.err.contains(QByteArray(" below " + into.toLatin1() + " started.")))
        << restore.err.constData();
    EXPECT_EQ(a.Run({u"config"_s, u"RESTORE_FOLDER"_s}).out, into.toLatin1() + "\n");
    const QMap<QString, QByteArray> original = Tree(sample);
    const QMap<QString, QByteArray> restored = Tree(into);
    // Every original file must come back byte for byte, the empty one included.
    for (auto it = original.begin(); it != original.end(); ++it)
        EXPECT_EQ(Restored(restored, it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(a.Run({u"status"_s}).out.contains("Files to Restore: 0"), true);

    // A file fetched from the server with plain curl decrypts with the keys.
    const QString remote = onServer.firstKey();
    // The first stored file is matched back to its original by the relative path its remote name
    // ends with.
    QString wanted;
    for (auto it = original.begin(); it != original.end(); ++it)
        if (remote.endsWith(it.key()))
            wanted = it.key();
    ASSERT_FALSE(wanted.isEmpty());
    // curl reads the login from a netrc file, so the password stays off its command line.
    const QString netrc = a.Dir().Write(u"netrc"_s, "machine 127.0.0.1 login "
                                                        + server->User().toLatin1() + " password "
                                                        + server->Password().toLatin1() + "\n");
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"--netrc-file"_s, netrc, u"-o"_s, a.Dir().File(u"fetched"_s),
                           u"ftp://127.0.0.1:"_s + QString::number(server->Port())
                               + u"/RoundTrip/"_s + remote});
    ASSERT_TRUE(curl.waitForFinished(60000));
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().constData();
    // decrypt is given paths relative to the sandbox folder, where curl saved the file.
    const CliResult plain = a.Run({u"decrypt"_s, u"fetched"_s, u"fetched.plain"_s});
    ASSERT_EQ(plain.code, 0) << plain.err.constData();
    EXPECT_EQ(a.Dir().Read(u"fetched.plain"_s), original.value(wanted));

    // Another user with the first one's keys restores the same backup.
    ASSERT_EQ(a.Run({u"keys"_s, u"export"_s, u"moved.key"_s}).code, 0);
    // The second user has no backup set of its own and points at the same folder; only the
    // imported key file lets it decrypt what the first user stored.
    CliSandbox b;
    SetUpUser(b, QString());
    Config(b, "BACKUP_ENCRYPT", "1");
    Config(b, "BACKUP_FOLDER", "RoundTrip");
    b.Dir().Write(u"moved.key"_s, a.Dir().Read(u"moved.key"_s));
    ASSERT_EQ(b.Run({u"keys"_s, u"import"_s, u"moved.key"_s}).code, 0);
    ASSERT_EQ(b.Run({u"list"_s, u"--refresh"_s}).code, 0);
    const QString bInto = b.Dir().File(u"restored"_s);
    const CliResult bRestore = b.Run({u"restore"_s, u"--to"_s, bInto, u"/RoundTrip"_s});
    ASSERT_EQ(bRestore.code, 0) << bRestore.err.constData();
    const QMap<QString, QByteArray> bRestored = Tree(bInto);
    for (auto it = original.begin(); it != original.end(); ++it)
        EXPECT_EQ(Restored(bRestored, it.key()), it.value()) << it.key().toStdString();
}

TEST_F(CliRuns, RestoreBeforeAnyListingFetchesTheListingFirst)
{
    CliSandbox box;
    SetUpUser(box, QString());
    Config(box, "BACKUP_FOLDER", "NotListed");
    // The files are written straight into the server's folder, so the user has no listing of them
    // yet.
    server->Root().Write(u"NotListed/Drive_Root/docs/a.txt"_s, "alpha");
    server->Root().Write(u"NotListed/Drive_Root/docs/b.txt"_s, "beta");
    const QString into = box.Dir().File(u"restored"_s);
    // Only one of the two files is asked for; the restore fetches the whole listing first, and
    // list then shows both entries.
    const CliResult restore = box.Run({u"restore"_s, u"--to"_s, into, u"--retry-delay"_s, u"1"_s,
                                       u"/NotListed/Drive_Root/docs/a.txt"_s});
    ASSERT_EQ(restore.code, 0) << restore.err.constData();
    EXPECT_TRUE(restore.err.contains("no listing of the server yet")) << restore.err.constData();
    const QMap<QString, QByteArray> restored = Tree(into);
    ASSERT_EQ(restored.size(), 1) << QStringList(restored.keys()).join(u' ').toStdString();
    EXPECT_TRUE(restored.firstKey().endsWith(u"docs/a.txt"_s));
    EXPECT_EQ(restored.first(), "alpha");
    EXPECT_EQ(box.Run({u"list"_s}).out.count("/NotListed/"), 2);

    // Nothing on the server: said so, nothing restored.
    CliSandbox empty;
    SetUpUser(empty, QString());
    Config(empty, "BACKUP_FOLDER", "NeverMade");
    // The restore target is reused, and nothing may be written into it.
    const CliResult nothing = empty.Run({u"restore"_s, u"--to"_s, into, u"/NeverMade"_s});
    EXPECT_EQ(nothing.code, 1);
    EXPECT_TRUE(nothing.err.contains("No files were found on the server")) << nothing.err.constData();
}

TEST_F(CliRuns, InterruptStopsTheWorkersAndTheNextBackupGoesOn)
{
    CliSandbox box;
    // 600 blocks of 4096 bytes plus 123 bytes, sent by one worker with a 10 ms pause per block, so
    // the transfer lasts long enough to be caught midway.
    const QByteArray big(600 * 4096 + 123, 'b');
    box.Dir().Write(u"slow/big.bin"_s, big);
    box.Dir().Write(u"slow/small.txt"_s, "small");
    SetUpUser(box, box.Dir().File(u"slow"_s));
    Config(box, "BACKUP_FOLDER", "Interrupted");
    Config(box, "THREADS_NO", "1");
    Config(box, "BLOCK_PAUSE_MS", "10");

    QProcess backup;
    box.Start(backup, {u"backup"_s});
    // Wait until the big file is on its way, then interrupt.
    const QString remoteRoot = server->Root().File(u"Interrupted"_s);
    QElapsedTimer waited;
    waited.start();
    bool sending = false;
    // Polls every 100 ms until big.bin on the server has grown past 20 blocks. It stops early if
    // the backup exits and gives up after a minute.
    while (!sending && waited.elapsed() < 60000 && backup.state() == QProcess::Running) {
        QThread::msleep(100);
        for (auto it = QDirIterator(remoteRoot, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            if (it.fileName() == u"big.bin"_s && it.fileInfo().size() > 20 * 4096)
                sending = true;
        }
    }
    ASSERT_TRUE(sending) << backup.readAllStandardError().constData();
    ::kill(static_cast<pid_t>(backup.processId()), SIGINT);
    // After SIGINT the run must stop its workers, report the interruption and exit with 1.
    ASSERT_TRUE(backup.waitForFinished(60000));
    const QByteArray err = backup.readAllStandardError();
    EXPECT_EQ(backup.exitCode(), 1) << err.constData();
    EXPECT_TRUE(err.contains("Interrupted")) << err.constData();

    // The lists hold whole records; the big file is not complete on the server.
    const QByteArray plan = box.Dir().Read(u"data/Larkvault/backup_list.lst"_s);
    // The interruption must leave no half record in either list, and big.bin stays in the plan
    // because it was not finished.
    EXPECT_TRUE(ListConsistent(plan));
    EXPECT_TRUE(ListConsistent(box.Dir().Read(u"data/Larkvault/status_list.lst"_s)));
    EXPECT_TRUE(plan.contains("big.bin")) << plan.constData();
    QByteArray partial;
    // The size of the server's big.bin shows that the transfer was cut short.
    for (auto it = QDirIterator(remoteRoot, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        it.next();
        if (it.fileName() == u"big.bin"_s) {
            QFile f(it.filePath());
            f.open(QIODevice::ReadOnly);
            partial = f.readAll();
        }
    }
    EXPECT_LT(partial.size(), big.size());
    // Workers are gone: nothing is left in their temporary folders.
    EXPECT_TRUE(Tree(box.UserFolder() + u"/data"_s).isEmpty());

    // The next run, with no pause, picks up the pending plan instead of planning anew, and leaves
    // both files whole on the server.
    Config(box, "BLOCK_PAUSE_MS", "0");
    const CliResult resumed = box.Run({u"backup"_s});
    ASSERT_EQ(resumed.code, 0) << resumed.err.constData();
    EXPECT_TRUE(resumed.err.contains("Going on with the pending backup"))
        << resumed.err.constData();
    const QMap<QString, QByteArray> onServer = Tree(remoteRoot);
    ASSERT_EQ(onServer.size(), 2);
    for (auto it = onServer.begin(); it != onServer.end(); ++it)
        EXPECT_EQ(it.value(), it.key().endsWith(u"big.bin"_s) ? big : QByteArray("small"));
}

TEST_F(CliRuns, RefusedRunsSayWhyAndLeaveThePlanPending)
{
    CliSandbox box;
    const QString sample = MakeSample(box, u"refused"_s);
    SetUpUser(box, sample);
    Config(box, "BACKUP_FOLDER", "Blocked");

    // No schedule start: the workers would do nothing.
    Config(box, "START_DATE_TIME", "0");
    // A schedule start of 0 is refused with exit code 1, and the message names the config command
    // that sets it.
    const CliResult unscheduled = box.Run({u"backup"_s});
    EXPECT_EQ(unscheduled.code, 1);
    EXPECT_TRUE(unscheduled.err.contains("Please use Schedule Manager to schedule this backup."));
    EXPECT_TRUE(unscheduled.err.contains("larkvault config START_DATE_TIME"));
    Config(box, "START_DATE_TIME", "2026-01-01T00:00");

    // A folder on the server where one file should go: that file never gets
    // through, pass after pass, and stays pending.
    Config(box, "BACKUP_ADD_TIMESTAMP", "0");
    // With BACKUP_ADD_TIMESTAMP off, the remote path is the folder, then Drive_Root, then the
    // sample's absolute path. Writing x under readme.txt therefore makes a folder where readme.txt
    // must go.
    server->Root().Write(u"Blocked/Drive_Root"_s + sample + u"/readme.txt/x"_s, "in the way");
    // A name the list files cannot carry is skipped and told, every run.
    box.Dir().Write(u"sample/two\nlines.txt"_s, "never planned");
    // A retry delay of 0 keeps the passes quick; the run ends with code 3 while readme.txt is
    // still pending.
    const CliResult blocked = box.Run(
        {u"backup"_s, u"--retry-delay"_s, u"0"_s, u"--max-partial"_s, u"2"_s});
    EXPECT_EQ(blocked.code, 3) << blocked.err.constData();
    // Each pass names the file it could not send and why, never the password.
    EXPECT_GE(blocked.err.count(QByteArray("Failed: " + LocalFile::Native(sample) + "/readme.txt: ")), 2)
        << blocked.err.constData();
    EXPECT_FALSE(blocked.err.contains(server->Password().toLatin1()));
    EXPECT_TRUE(blocked.err.contains("Skipped: ")) << blocked.err.constData();
    EXPECT_TRUE(blocked.err.contains("\n1 local names were skipped")) << blocked.err.constData();
    // The plan keeps a single line, for readme.txt: the other sample files were sent, and the name
    // with a line break was never planned.
    const QByteArray plan = box.Dir().Read(u"data/Larkvault/backup_list.lst"_s);
    EXPECT_EQ(plan.count('\n'), 1);
    EXPECT_TRUE(plan.contains("readme.txt"));
    EXPECT_TRUE(box.Run({u"status"_s}).out.contains("Backup pending: 1 files"));

    // The server went away: the login test fails before any pass.
    CliSandbox gone;
    // The user first logs into the shared server and is then pointed at a second server, which is
    // stopped once the login is stored.
    SetUpUser(gone, MakeSample(gone, u"gone"_s));
    FtpPyServer other;
    ASSERT_TRUE(other.Start());
    const unsigned port = other.Port();
    ASSERT_EQ(gone.Run({u"server"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                        QString::number(port), u"--user"_s, other.User(), u"--password-stdin"_s},
                       other.Password().toLatin1() + "\n")
                  .code,
              0);
    other.Stop();
    // backup tests the login before any pass and fails with 1; list --refresh fails the same way.
    const CliResult noServer = gone.Run({u"backup"_s});
    EXPECT_EQ(noServer.code, 1);
    EXPECT_TRUE(noServer.err.contains("Login Unsuccessful")) << noServer.err.constData();
    EXPECT_FALSE(noServer.err.contains(other.Password().toLatin1()));
    EXPECT_EQ(gone.Run({u"list"_s, u"--refresh"_s}).code, 1);
}

TEST_F(CliRuns, DaemonHoldsTheLockAndSavesOnSigterm)
{
    CliSandbox box;
    SetUpUser(box, MakeSample(box, u"daemon"_s));
    // With the config file removed, the SIGTERM exit below has to write it anew.
    ASSERT_TRUE(LocalFile::Remove(box.UserFolder() + u"/config"_s));
    QProcess daemon;
    box.Start(daemon, {u"daemon"_s});
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    // Reads standard error until the daemon reports "running", for up to 30 s. The read channel is
    // set each time because waitForReadyRead waits on the current channel.
    while (!err.contains("running") && waited.elapsed() < 30000) {
        daemon.setReadChannel(QProcess::StandardError);
        daemon.waitForReadyRead(500);
        err += daemon.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("running")) << err.constData();

    // While the daemon runs it holds the lock, so a second process is refused with 1.
    const CliResult second = box.Run({u"backup"_s});
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains("Another Larkvault is running"));

    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    ASSERT_TRUE(daemon.waitForFinished(60000));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0) << QByteArray(err + daemon.readAllStandardError()).constData();
    // The exit saved the settings.
    EXPECT_TRUE(box.Dir().Read(u"data/Larkvault/config"_s).contains("START_DATE_TIME="));
    // Once the daemon has exited the lock is free, and a config change goes through.
    EXPECT_EQ(box.Run({u"config"_s, u"THREADS_NO"_s, u"2"_s}).code, 0);
}
