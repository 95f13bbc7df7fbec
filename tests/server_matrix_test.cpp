// One table of transfers run against four real servers: pyftpdlib, vsftpd,
// ProFTPD and Pure-FTPd. Each answers LIST, MLSD, MKD, SIZE and REST in its
// own way; the client has to get the same files across on every one.
// ProFTPD runs twice: "proftpd_list" offers no MLSD, so that a server's LIST
// lines other than vsftpd's are read too (and sizes over 4 GiB in them).
//
// What the servers do differently, as met here:
// - Listing: pyftpdlib, ProFTPD and Pure-FTPd offer MLSD, each with its own
//   facts (Pure-FTPd gives folders "sizd", not "size"); vsftpd only LIST,
//   which shows names starting with "." only when asked with "-a". vsftpd
//   sorts a folder by name, the other three list it in directory order.
// - MKD of an existing folder: 550 from all four, each with its own text.
// - Resuming an upload: ProFTPD as Debian configures it (no AllowStoreRestart)
//   accepts "REST n" with 350 and then refuses the STOR with 451; the client
//   sends the file again from the start there.
#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpProftpdServer.h"
#include "support/FtpPureFtpdServer.h"
#include "support/FtpPyServer.h"
#include "support/FtpVsftpdServer.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "transfer/FtpSession.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

qsizetype EncryptedSize(qsizetype n)
{
    const qsizetype rest = n % 4096;
    return 4132 * (n / 4096) + (rest ? rest - rest % 16 + 36 : 0);
}

// A name as the core holds it: its UTF-8 bytes, one per character.
QString Name(const char *utf8)
{
    return ByteText::Text(QByteArray(utf8));
}

std::map<std::string, std::unique_ptr<FtpTestServer>> servers;

} // namespace

class ServerMatrix : public ::testing::TestWithParam<std::string>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }

    void SetUp() override
    {
        auto &server = servers[GetParam()];
        if (!server) {
            QString why;
            if (GetParam() == "vsftpd") {
                why = FtpVsftpdServer::Unavailable();
                if (why.isEmpty())
                    server = std::make_unique<FtpVsftpdServer>();
            } else if (IsProftpd()) {
                why = FtpProftpdServer::Unavailable();
                if (why.isEmpty())
                    server = std::make_unique<FtpProftpdServer>(GetParam() == "proftpd");
            } else if (GetParam() == "pureftpd") {
                why = FtpPureFtpdServer::Unavailable();
                if (why.isEmpty())
                    server = std::make_unique<FtpPureFtpdServer>();
            } else {
                server = std::make_unique<FtpPyServer>();
            }
            if (!server)
                GTEST_SKIP() << why.toStdString();
            ASSERT_TRUE(server->Start()) << server->Error().toStdString();
        }
        server_ = server.get();
        unsigned char key[32];
        unsigned char iv[16];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(0x40 + 3 * i);
        for (int i = 0; i < 16; ++i)
            iv[i] = static_cast<unsigned char>(0x90 + i);
        ASSERT_TRUE(cipher.SetKeyWithIv(key, iv));
        cf.blockPauseMs = 0;
        cf.timeoutSeconds = 20;
        cf.tempFolder = temp.Path() + u"/"_s;
        session.SetTimeout(20000);
        ASSERT_TRUE(
            session.Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()))
            << session.LastError().toStdString();
        // The listings of ProFTPD without MLSD go through LIST.
        if (GetParam() == "proftpd_list") {
            ASSERT_EQ(session.Command(u"FEAT"_s), 211);
            ASSERT_FALSE(session.LastReply().contains(u"MLST"_s));
        }
        // Every test works in a folder of its own on the shared server.
        folder_ = QString::fromStdString(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = folder_.left(folder_.indexOf(u'/'));
    }

    bool IsProftpd() const { return GetParam().starts_with("proftpd"); }
    bool Resumes() const { return !IsProftpd(); }

    // A file put on the server's disk as if uploaded: it belongs to the
    // server's account (vsftpd, ProFTPD and Pure-FTPd write as that user).
    QString PutOnServer(const QString &name, const QByteArray &data)
    {
        const QString path = server_->Root().Write(name, data);
        GiveToServer(path);
        return path;
    }

    void GiveToServer(const QString &path)
    {
        struct stat root = {};
        ASSERT_EQ(::stat(LocalFile::Native(server_->Root().Path()).constData(), &root), 0);
        QString at = path;
        while (at.size() > server_->Root().Path().size()) {
            ASSERT_EQ(::chown(LocalFile::Native(at).constData(), root.st_uid, root.st_gid), 0);
            at = at.left(at.lastIndexOf(u'/'));
        }
    }

    FtpTestServer *server_ = nullptr;
    QString folder_;
    FtpSession session;
    CCommonFunctions cf;
    WinAESwithHMAC cipher;
    TempFolder local;
    TempFolder temp;
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
};

INSTANTIATE_TEST_SUITE_P(Servers, ServerMatrix,
                         ::testing::Values("pyftpdlib", "vsftpd", "proftpd", "pureftpd",
                                           "proftpd_list"),
                         [](const auto &info) { return info.param; });

TEST_P(ServerMatrix, RoundTripsPlainAndEncrypted)
{
    const struct {
        QString name;
        QByteArray data;
    } files[] = {
        {u"empty"_s, QByteArray()},
        {u"one block"_s, TestFiles::RandomBytes(4096, 1)},
        {Name("odd, name - \xc3\xa9t\xc3\xa9.bin"), TestFiles::RandomBytes(70001, 2)},
    };
    const QString from = local.Path() + u"/src/"_s;
    QStringList batch;
    for (const auto &f : files) {
        local.Write(u"src/"_s + f.name, f.data);
        batch << f.name + u","_s + QString::number(f.data.size()) + u",1700000000,0"_s;
    }

    for (const int encrypt : {0, 1}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        const QString remote = folder_ + QString::number(encrypt) + u"/Drive_Root/home/ann/"_s;
        QStringList results;
        EXPECT_EQ(
            cf.UploadFile(session, remote, from, batch, results, encrypt, cipher, stop, bytes), 0)
            << cf.lastError.toStdString();
        EXPECT_EQ(results.size(), qsizetype(std::size(files)));
        QStringList downBatch;
        for (const auto &f : files) {
            const QByteArray onServer = server_->Root().Read(remote + f.name);
            if (encrypt)
                EXPECT_EQ(onServer.size(), EncryptedSize(f.data.size())) << f.name.toStdString();
            else
                EXPECT_TRUE(onServer == f.data) << f.name.toStdString();
            downBatch << f.name + u","_s + QString::number(onServer.size()) + u",0"_s;
        }

        const QString back = local.Path() + u"/back"_s + QString::number(encrypt) + u"/"_s;
        QStringList status;
        EXPECT_EQ(cf.DownloadFile(session, u"\\"_s + QString(remote).replace(u'/', u'\\'), back,
                                  downBatch, status, encrypt, cipher, stop, bytes),
                  0)
            << cf.lastError.toStdString();
        EXPECT_EQ(status.size(), qsizetype(std::size(files)));
        for (const auto &f : files)
            EXPECT_TRUE(TestFiles::Read(back + f.name) == f.data) << f.name.toStdString();
    }
}

TEST_P(ServerMatrix, ResumesAfterACutInBothDirections)
{
    const QByteArray data = TestFiles::RandomBytes(50000, 3);
    constexpr qsizetype Cut = 3 * 4096;

    // Up: the server holds the first blocks, as a cut upload leaves them.
    const QString up = u"cut up.bin"_s;
    local.Write(up, data);
    PutOnServer(folder_ + u"/"_s + up, data.left(Cut));
    const QString from = local.Path() + u"/"_s;
    QStringList results;
    EXPECT_EQ(cf.UploadFile(session, folder_, from, {up + u",50000,5,"_s + QString::number(Cut)},
                            results, 0, cipher, stop, bytes),
              0)
        << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{from + up + u",50000,5,50000"_s});
    EXPECT_TRUE(server_->Root().Read(folder_ + u"/"_s + up) == data);
    EXPECT_EQ(bytes.load(), Resumes() ? 50000u - Cut : 50000u);

    // Down: the local file holds the first blocks.
    const QString down = u"cut down.bin"_s;
    PutOnServer(folder_ + u"/"_s + down, data);
    const QString remote = u"\\"_s + folder_ + u"\\"_s;
    const QString to = local.Path() + u"/down/"_s;
    local.Write(u"down/"_s + down, data.left(Cut));
    QStringList status;
    bytes = 0;
    EXPECT_EQ(cf.DownloadFile(session, remote, to, {down + u",50000,"_s + QString::number(Cut)},
                              status, 0, cipher, stop, bytes),
              0)
        << cf.lastError.toStdString();
    EXPECT_EQ(status, QStringList{remote + down + u",50000,50000"_s});
    EXPECT_TRUE(TestFiles::Read(to + down) == data);
    EXPECT_EQ(bytes.load(), 50000u - Cut);
}

TEST_P(ServerMatrix, ListsATreeWithBlanksDashesCommasAndNonAscii)
{
    const QString top = folder_ + u"/Backup"_s;
    const QList<QPair<QString, int>> files{
        {u"two  blanks.txt"_s, 3},
        {u"-starts with a dash"_s, 4},
        {u"a,b.txt"_s, 5},
        {u"a - b.txt"_s, 6},
        {Name("\xc3\xbc"
              "ber \xe2\x82\xac.txt"),
         7},
        {u".hidden"_s, 8},
        {u"sub dir/x-y, z.txt"_s, 9},
        {Name("d\xc3\xa9j\xc3\xa0/f.txt"), 10},
        {u"sub dir/deeper/5.bin"_s, 11},
    };
    for (const auto &[path, size] : files)
        PutOnServer(top + u"/"_s + path, QByteArray(size, 'x'));
    ASSERT_EQ(::mkdir(LocalFile::Native(server_->Root().File(top + u"/empty"_s)).constData(), 0755),
              0);

    QStringList entries;
    ASSERT_TRUE(cf.FetchRemoteListing(u"127.0.0.1"_s, server_->Port(), server_->User(),
                                      server_->Password(), u"/"_s + top, entries, stop))
        << cf.lastError.toStdString();
    QStringList expected;
    for (const auto &[path, size] : files)
        expected << u"\\"_s + QString(top + u"/"_s + path).replace(u'/', u'\\') + u","_s
                        + QString::number(size);
    QStringList sorted = entries;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    // Breadth first: the files of the top folder before any of its sub-folders.
    const qsizetype deep = entries.indexOf(u"\\"_s + QString(top).replace(u'/', u'\\')
                                           + u"\\sub dir\\deeper\\5.bin,11"_s);
    EXPECT_EQ(deep, entries.size() - 1);
}

TEST_P(ServerMatrix, MakesNewAndExistingFolders)
{
    PutOnServer(folder_ + u"/a file"_s, "x");
    ASSERT_TRUE(session.ChangeFolder(u"/"_s + folder_));
    // New, then again: MKD is refused the second time, and the folder is entered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(session.ChangeFolder(u"/"_s + folder_));
        EXPECT_EQ(session.CreateFolder(u"new folder"_s), round == 0);
        EXPECT_EQ(session.LastCode(), round == 0 ? 257 : 550);
        ASSERT_TRUE(session.ChangeFolder(u"/"_s + folder_));
        EXPECT_TRUE(session.CreateAndEnterFolder(u"new folder"_s))
            << session.LastError().toStdString();
        QString at;
        ASSERT_TRUE(session.CurrentFolder(at));
        EXPECT_EQ(at, u"/"_s + folder_ + u"/new folder"_s);
    }
    ASSERT_TRUE(session.ChangeFolder(u"/"_s + folder_));
    EXPECT_FALSE(session.CreateAndEnterFolder(u"a file"_s));

    // The upload makes a missing path and goes into an existing one alike.
    local.Write(u"f.txt"_s, "hello");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QStringList results;
        EXPECT_EQ(cf.UploadFile(session, folder_ + u"/made/one two/"_s, local.Path() + u"/"_s,
                                {u"f.txt,5,1,0"_s}, results, 0, cipher, stop, bytes),
                  0)
            << cf.lastError.toStdString();
        EXPECT_EQ(server_->Root().Read(folder_ + u"/made/one two/f.txt"_s), "hello");
    }
}

TEST_P(ServerMatrix, CarriesAFileOverFourGiB)
{
    constexpr std::int64_t Size = (5LL << 30) + 123;
    constexpr std::int64_t Have = Size - 1000;
    const QByteArray tail = TestFiles::RandomBytes(1000, 9);
    const auto sparse = [&](const QString &path, std::int64_t size, const QByteArray &end) {
        LocalFile file;
        ASSERT_TRUE(file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate));
        ASSERT_EQ(::ftruncate(file.Handle(), size - end.size()), 0);
        ASSERT_TRUE(file.Seek(size - end.size()));
        ASSERT_TRUE(file.WriteAll(end.constData(), end.size()));
    };
    const auto tailOf = [](const QString &path, std::int64_t &size) {
        LocalFile file;
        QByteArray data(2000, Qt::Uninitialized);
        size = -1;
        if (!file.Open(path, LocalFile::ForRead))
            return QByteArray();
        size = file.Size();
        if (!file.Seek(size - 2000) || file.Read(data.data(), 2000) != 2000)
            return QByteArray();
        return data;
    };

    // Where holes are not kept, such files would fill the disk: leave it.
    const QString probe = server_->Root().Write(folder_ + u"/probe"_s, QByteArray());
    sparse(probe, Size, "x");
    struct stat st = {};
    ASSERT_EQ(::stat(LocalFile::Native(probe).constData(), &st), 0);
    LocalFile::Remove(probe);
    if (st.st_blocks * 512 > (64 << 20))
        GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";

    // Down, resumed 1000 bytes before the end.
    const QString down = u"huge down.bin"_s;
    const QString onServer = server_->Root().File(folder_ + u"/"_s + down);
    sparse(onServer, Size, tail);
    GiveToServer(onServer);
    std::uint64_t size = 0;
    ASSERT_TRUE(session.ChangeFolder(u"/"_s + folder_));
    ASSERT_TRUE(session.Size(down, size));
    EXPECT_EQ(size, std::uint64_t(Size));
    ASSERT_TRUE(cf.CreateFolderPath(local.Path() + u"/d/"_s));
    sparse(local.File(u"d/"_s + down), Have, QByteArray());
    QStringList status;
    bytes = 0;
    const QString remote = u"\\"_s + folder_ + u"\\"_s;
    EXPECT_EQ(
        cf.DownloadFile(session, remote, local.Path() + u"/d/"_s,
                        {down + u","_s + QString::number(Size) + u","_s + QString::number(Have)},
                        status, 0, cipher, stop, bytes),
        0)
        << cf.lastError.toStdString();
    EXPECT_EQ(status, QStringList{remote + down + u","_s + QString::number(Size) + u","_s
                                  + QString::number(Size)});
    EXPECT_EQ(bytes.load(), 1000u);
    std::int64_t got = 0;
    EXPECT_TRUE(tailOf(local.File(u"d/"_s + down), got) == QByteArray(1000, 0) + tail);
    EXPECT_EQ(got, Size);

    // The listing carries the full size.
    QStringList entries;
    ASSERT_TRUE(cf.FetchRemoteListing(u"127.0.0.1"_s, server_->Port(), server_->User(),
                                      server_->Password(), u"/"_s + folder_, entries, stop));
    EXPECT_EQ(entries, QStringList{remote + down + u","_s + QString::number(Size)});

    // Up, resumed 1000 bytes before the end. ProFTPD cannot resume uploads,
    // and sending 5 GiB again would take minutes: its part stops here.
    if (!Resumes())
        return;
    const QString up = u"huge up.bin"_s;
    sparse(local.File(up), Size, tail);
    PutOnServer(folder_ + u"/"_s + up, QByteArray());
    ASSERT_EQ(::truncate(LocalFile::Native(server_->Root().File(folder_ + u"/"_s + up)).constData(),
                         Have),
              0);
    QStringList results;
    bytes = 0;
    EXPECT_EQ(
        cf.UploadFile(session, folder_, local.Path() + u"/"_s,
                      {up + u","_s + QString::number(Size) + u",5,"_s + QString::number(Have)},
                      results, 0, cipher, stop, bytes),
        0)
        << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{local.Path() + u"/"_s + up + u","_s + QString::number(Size)
                                   + u",5,"_s + QString::number(Size)});
    EXPECT_EQ(bytes.load(), 1000u);
    EXPECT_TRUE(tailOf(server_->Root().File(folder_ + u"/"_s + up), got)
                == QByteArray(1000, 0) + tail);
    EXPECT_EQ(got, Size);
}
