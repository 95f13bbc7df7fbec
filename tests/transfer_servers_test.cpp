// Batches up and down against real servers (pyftpdlib and vsftpd): plain and
// encrypted round trips byte for byte, and resumes beyond 4 GiB on sparse files.
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpPyServer.h"
#include "support/FtpVsftpdServer.h"
#include "support/TempFolder.h"
#include "transfer/FtpSession.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Deterministic pseudo-random bytes from a 32-bit linear congruential step, where each byte is the
// top 8 bits of the state after one step; unsigned overflow wraps modulo 2^32, so the same size
// and seed always give the same bytes.
QByteArray Payload(qsizetype size, std::uint32_t seed = 7)
{
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// Expected size of an encrypted copy: each full 4096-byte block grows to 4132 bytes, and a partial
// tail is rounded down to a multiple of 16 plus 36; an empty file stays 0. Example: 300123 =
// 73*4096 + 1115, 1115 - 11 + 36 = 1140, so 73*4132 + 1140 = 302776.
qsizetype EncryptedSize(qsizetype n)
{
    const qsizetype rest = n % 4096;
    return 4132 * (n / 4096) + (rest ? rest - rest % 16 + 36 : 0);
}

// A sparse file of size bytes whose last tail.size() bytes are tail.
void WriteSparse(const QString &path, std::int64_t size, const QByteArray &tail)
{
    LocalFile file;
    ASSERT_TRUE(file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate));
    // ftruncate sets the length to size without writing any data, so every byte before the tail
    // reads back as zero; a non-empty tail is then written so that it ends exactly at size.
    ASSERT_EQ(::ftruncate(file.Handle(), size), 0);
    if (!tail.isEmpty()) {
        ASSERT_TRUE(file.Seek(size - tail.size()));
        ASSERT_TRUE(file.WriteAll(tail.constData(), tail.size()));
    }
}

// Returns the last count bytes and reports the whole file size through size. size stays -1 when
// the file cannot be opened; a failed seek or a short read gives an empty array with size already
// set.
QByteArray ReadTail(const QString &path, std::int64_t count, std::int64_t &size)
{
    LocalFile file;
    size = -1;
    if (!file.Open(path, LocalFile::ForRead))
        return {};
    size = file.Size();
    QByteArray data(count, Qt::Uninitialized);
    if (!file.Seek(size - count) || file.Read(data.data(), count) != count)
        return {};
    return data;
}

// One running server per parameter name. It is started by the first SetUp that needs it, shared by
// every later test of the suite, and stopped when TearDownTestSuite clears the map.
std::map<std::string, std::unique_ptr<FtpTestServer>> servers;

} // namespace

class TransferServers : public ::testing::TestWithParam<std::string>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }

    void SetUp() override
    {
        // operator[] inserts a null entry on first use. A skipped vsftpd leaves that entry null,
        // so each of its tests asks Unavailable again and skips again.
        auto &server = servers[GetParam()];
        if (!server) {
            if (GetParam() == "vsftpd") {
                const QString why = FtpVsftpdServer::Unavailable();
                // A non-empty reason means vsftpd cannot run on this machine; GTEST_SKIP returns
                // from SetUp, so the test body does not run.
                if (!why.isEmpty())
                    GTEST_SKIP() << why.toStdString();
                server = std::make_unique<FtpVsftpdServer>();
            } else {
                server = std::make_unique<FtpPyServer>();
            }
            ASSERT_TRUE(server->Start()) << server->Error().toStdString();
        }
        server_ = server.get();
        // Key and IV are computed from fixed formulas, so every run encrypts with the same key.
        std::array<unsigned char, 32> key{};
        std::array<unsigned char, 16> iv{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(0x31 + 5 * i);
        for (std::size_t i = 0; i < iv.size(); ++i)
            iv[i] = static_cast<unsigned char>(0xA0 + i);
        ASSERT_TRUE(cipher.SetKeyWithIv(key.data(), iv.data()));
        cf.blockPauseMs = 0;
        cf.timeoutSeconds = 20;
        // The trailing slash matters: the encrypted round trip checks afterwards that this folder
        // is empty again.
        cf.tempFolder = temp.Path() + u"/"_s;
        session.SetTimeout(20000);
        ASSERT_TRUE(
            session.Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()))
            << session.LastError().toStdString();
    }

    // Files made here for the server must belong to its account (vsftpd
    // writes as that user).
    void GiveToServer(const QString &path)
    {
        // Gives the file the owner and group of the server's root folder, so a server that writes
        // as its own account can open and extend it.
        struct stat root = {};
        ASSERT_EQ(::stat(LocalFile::Native(server_->Root().Path()).constData(), &root), 0);
        ASSERT_EQ(::chown(LocalFile::Native(path).constData(), root.st_uid, root.st_gid), 0);
    }

    FtpTestServer *server_ = nullptr;
    FtpSession session;
    CCommonFunctions cf;
    WinAESwithHMAC cipher;
    TempFolder local;
    TempFolder temp;
    // Passed by reference into each transfer. stop is left at 0 throughout; bytes counts
    // transferred bytes and is reset before each transfer whose total is checked.
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
};

// The name generator uses the parameter itself, so instances read as .../pyftpdlib and .../vsftpd.
INSTANTIATE_TEST_SUITE_P(Servers, TransferServers, ::testing::Values("pyftpdlib", "vsftpd"),
                         [](const auto &info) { return info.param; });

TEST_P(TransferServers, RoundTripsPlainAndEncryptedByteForByte)
{
    const struct {
        QString name;
        QByteArray data;
    } files[] = {
        {u"empty"_s, QByteArray()},
        {u"one block"_s, Payload(4096, 1)},
        {u"odd, name.bin"_s, Payload(300123, 2)},
        {u"big.bin"_s, Payload(1048576 + 7, 3)},
    };
    const QString from = local.Path() + u"/src/"_s;
    QStringList batch;
    for (const auto &f : files) {
        local.Write(u"src/"_s + f.name, f.data);
        // Upload batch line: name, size, timestamp and how many bytes the server already holds (0
        // here; the resume test passes Have). Results echo each line with the full local path and
        // the final count of bytes sent.
        batch << f.name + u","_s + QString::number(f.data.size()) + u",1700000000,0"_s;
    }

    // Two passes, plain then encrypted, into different top folders so that neither sees the
    // other's files.
    for (const int encrypt : {0, 1}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        const QString top = encrypt ? u"Enc"_s : u"Backup"_s;
        const QString remote = top + u"/03122026/Drive_Root/home/ann/"_s;
        QStringList results;
        bytes = 0;
        EXPECT_EQ(
            cf.UploadFile(session, remote, from, batch, results, encrypt, cipher, stop, bytes), 0)
            << cf.lastError.toStdString();
        QStringList expected;
        QStringList downBatch;
        QStringList expectedStatus;
        std::uint64_t total = 0;
        // Download paths use the backslash form with a leading backslash, e.g.
        // "Enc/03122026/Drive_Root/home/ann/" becomes "\Enc\03122026\Drive_Root\home\ann\"; status
        // lines echo this form.
        const QString listed = u"\\"_s + QString(remote).replace(u'/', u'\\');
        for (const auto &f : files) {
            const qsizetype sent = encrypt ? EncryptedSize(f.data.size()) : f.data.size();
            total += static_cast<std::uint64_t>(sent);
            expected << from + f.name + u","_s + QString::number(f.data.size()) + u",1700000000,"_s
                            + QString::number(sent);
            // Download batch line: name, size on the server, and 0 bytes already present locally.
            // Each status line is the listed path, then that size twice.
            downBatch << f.name + u","_s + QString::number(sent) + u",0"_s;
            expectedStatus << listed + f.name + u","_s + QString::number(sent) + u","_s
                                  + QString::number(sent);
            // The server copy is read straight from the server's root. Content is compared only in
            // the plain pass; encrypted content is checked by decrypting it on the way back.
            const QByteArray onServer = server_->Root().Read(remote + f.name);
            EXPECT_EQ(onServer.size(), sent) << f.name.toStdString();
            if (!encrypt) {
                EXPECT_TRUE(onServer == f.data) << f.name.toStdString();
            }
        }
        EXPECT_EQ(results, expected);
        // bytes counts bytes on the wire, so in the encrypted pass the total is the sum of the
        // encrypted sizes.
        EXPECT_EQ(bytes.load(), total);
        // The encrypted copies are gone again.
        EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(temp.Path()).toStdString()));

        // A separate target per pass, ending in a subfolder x that the test itself never creates.
        const QString back = local.Path() + u"/back"_s + QString::number(encrypt) + u"/x/"_s;
        QStringList status;
        bytes = 0;
        EXPECT_EQ(
            cf.DownloadFile(session, listed, back, downBatch, status, encrypt, cipher, stop, bytes),
            0)
            << cf.lastError.toStdString();
        EXPECT_EQ(status, expectedStatus);
        EXPECT_EQ(bytes.load(), total);
        for (const auto &f : files) {
            QByteArray got;
            EXPECT_TRUE(LocalFile::ReadAll(back + f.name, got)) << f.name.toStdString();
            EXPECT_TRUE(got == f.data) << f.name.toStdString();
            // Besides matching the original, the result must leave no .dec file beside it.
            EXPECT_FALSE(LocalFile::Exists(back + f.name + u".dec"_s));
        }
    }
}

TEST_P(TransferServers, ResumesBeyondFourGiBInBothDirections)
{
    // 5 GiB is 5368709120 bytes, past every 32-bit offset. Have stops 1000 bytes short of the end.
    constexpr std::int64_t Size = 5LL << 30;
    constexpr std::int64_t Have = Size - 1000;
    const QByteArray tail = Payload(1000, 9);

    // Up: the server holds all but the last 1000 bytes.
    const QString up = u"huge-up.bin"_s;
    // The server copy is Have zero bytes. The local file is Size bytes, ending in tail, so
    // resuming at Have has exactly the 1000-byte tail left to send.
    WriteSparse(server_->Root().File(up), Have, QByteArray());
    GiveToServer(server_->Root().File(up));
    WriteSparse(local.File(up), Size, tail);
    QStringList results;
    // Here the timestamp field is 5 and the last field is Have; the result reports the final size,
    // Size.
    const QStringList upBatch{up + u","_s + QString::number(Size) + u",5,"_s
                              + QString::number(Have)};
    EXPECT_EQ(cf.UploadFile(session, u"/"_s, local.Path() + u"/"_s, upBatch, results, 0, cipher,
                            stop, bytes),
              0)
        << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{local.Path() + u"/"_s + up + u","_s + QString::number(Size)
                                   + u",5,"_s + QString::number(Size)});
    EXPECT_EQ(bytes.load(), 1000u);
    std::int64_t size = 0;
    // The last 2000 bytes must be 1000 zeros followed by tail, which proves the append started
    // exactly at offset Have.
    EXPECT_TRUE(ReadTail(server_->Root().File(up), 2000, size) == QByteArray(1000, 0) + tail);
    EXPECT_EQ(size, Size);

    // Down: the local file holds all but the last 1000 bytes.
    const QString down = u"huge-down.bin"_s;
    WriteSparse(server_->Root().File(down), Size, tail);
    GiveToServer(server_->Root().File(down));
    ASSERT_TRUE(cf.CreateFolderPath(local.Path() + u"/d/"_s));
    WriteSparse(local.File(u"d/"_s + down), Have, QByteArray());
    QStringList status;
    bytes = 0;
    // Download resume line: name, size on the server, bytes already local. It has three fields,
    // with no timestamp.
    const QStringList downBatch{down + u","_s + QString::number(Size) + u","_s
                                + QString::number(Have)};
    EXPECT_EQ(cf.DownloadFile(session, u"\\"_s, local.Path() + u"/d/"_s, downBatch, status, 0,
                              cipher, stop, bytes),
              0)
        << cf.lastError.toStdString();
    EXPECT_EQ(status, QStringList{u"\\"_s + down + u","_s + QString::number(Size) + u","_s
                                  + QString::number(Size)});
    EXPECT_EQ(bytes.load(), 1000u);
    EXPECT_TRUE(ReadTail(local.File(u"d/"_s + down), 2000, size) == QByteArray(1000, 0) + tail);
    EXPECT_EQ(size, Size);
}
