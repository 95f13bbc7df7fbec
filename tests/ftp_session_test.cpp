// The client against real servers: pyftpdlib and vsftpd.
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "support/FtpPyServer.h"
#include "support/FtpVsftpdServer.h"
#include "support/SessionTransfer.h"
#include "transfer/FtpSession.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

using SessionTransfer::Download;
using SessionTransfer::Upload;

namespace {
// Every byte value, CR LF pairs included, so that any text-mode conversion shows.
QByteArray Payload(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        // The 32-bit state wraps around modulo 2^32. The top byte, x >> 24, supplies the bytes,
        // and every 97 bytes positions 0 and 1 are replaced by a CR LF pair.
        x = x * 1103515245 + 12345;
        data[i] = static_cast<char>(i % 97 == 0 ? '\r' : i % 97 == 1 ? '\n' : x >> 24);
    }
    return data;
}

std::vector<FtpListEntry> Sorted(std::vector<FtpListEntry> entries)
{
    // Entries are sorted by name so the comparison does not depend on server order. QString's <
    // compares UTF-16 code units, which puts ".hidden" before "a.txt" because '.' is below 'a'.
    std::sort(entries.begin(), entries.end(),
              [](const FtpListEntry &a, const FtpListEntry &b) { return a.name < b.name; });
    return entries;
}

// Servers are keyed by the test parameter and outlive single cases, so each one is started at most
// once. TearDownTestSuite destroys them.
std::map<std::string, std::unique_ptr<FtpTestServer>> servers;
} // namespace

class FtpRealServer : public ::testing::TestWithParam<std::string>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }

    void SetUp() override
    {
        // The first case for a parameter creates its server. vsftpd is skipped when Unavailable
        // gives a reason, and a failed start fails that case.
        auto &server = servers[GetParam()];
        if (!server) {
            if (GetParam() == "vsftpd") {
                const QString why = FtpVsftpdServer::Unavailable();
                if (!why.isEmpty())
                    GTEST_SKIP() << why.toStdString();
                server = std::make_unique<FtpVsftpdServer>();
            } else {
                server = std::make_unique<FtpPyServer>();
            }
            ASSERT_TRUE(server->Start()) << server->Error().toStdString();
        }
        // The map entry is set even when Start failed, so later cases for that server are skipped
        // rather than retried.
        if (!server->Error().isEmpty() && server->Port() == 0)
            GTEST_SKIP() << server->Error().toStdString();
        server_ = server.get();
    }

    bool Login(FtpSession &s)
    {
        s.SetTimeout(10000);
        return s.Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password());
    }

    FtpTestServer *server_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer, ::testing::Values("pyftpdlib", "vsftpd"),
                         [](const auto &info) { return info.param; });

TEST_P(FtpRealServer, TestFtpLoginTellsGoodFromBad)
{
    CCommonFunctions cf;
    // A good login returns 1 and leaves lastError empty. A wrong password returns 0 with "refused
    // the login", and the wrong password itself never shows in lastError.
    EXPECT_EQ(
        cf.TestFtpLogin(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()), 1)
        << cf.lastError.toStdString();
    EXPECT_TRUE(cf.lastError.isEmpty());

    const QString wrong = u"wrong-"_s + server_->Password();
    EXPECT_EQ(cf.TestFtpLogin(u"127.0.0.1"_s, server_->Port(), server_->User(), wrong), 0);
    EXPECT_TRUE(cf.lastError.contains(u"refused the login"_s)) << cf.lastError.toStdString();
    EXPECT_FALSE(cf.lastError.contains(wrong));

    EXPECT_EQ(cf.TestFtpLogin(u"127.0.0.1"_s, server_->Port(), u"nosuchuser"_s, wrong), 0);
    EXPECT_FALSE(cf.lastError.isEmpty());
}

TEST_P(FtpRealServer, StreamsRoundTripByteForByteAndResume)
{
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    // 300123 bytes makes a file several blocks long that does not end on a round size.
    const QByteArray data = Payload(300000 + 123);
    const QString name = u"round trip.bin"_s;

    ASSERT_TRUE(Upload(s, name, data)) << s.LastError().toStdString();
    EXPECT_EQ(server_->Root().Read(name), data);
    std::uint64_t size = 0;
    ASSERT_TRUE(s.Size(name, size)) << s.LastError().toStdString();
    EXPECT_EQ(size, static_cast<std::uint64_t>(data.size()));

    QByteArray back;
    ASSERT_TRUE(Download(s, name, back)) << s.LastError().toStdString();
    EXPECT_EQ(back, data);

    // Upload resumed: the first part is there, the rest follows from the offset.
    const QString partial = u"partial.bin"_s;
    ASSERT_TRUE(Upload(s, partial, data.left(100000))) << s.LastError().toStdString();
    // The second upload starts at offset 100000, so only the rest is sent. The stored file must
    // then match the full payload.
    ASSERT_TRUE(Upload(s, partial, data, 100000)) << s.LastError().toStdString();
    EXPECT_EQ(server_->Root().Read(partial), data);

    // Download resumed, the offset given as a REST the caller sent itself.
    EXPECT_EQ(s.Command(u"REST 0"_s), 350);
    EXPECT_EQ(s.Command(u"REST 7000"_s), 350);
    ASSERT_TRUE(Download(s, name, back)) << s.LastError().toStdString();
    EXPECT_EQ(back, data.mid(7000));

    // An empty file goes both ways.
    ASSERT_TRUE(Upload(s, u"empty"_s, QByteArray()));
    ASSERT_TRUE(Download(s, u"empty"_s, back));
    EXPECT_TRUE(back.isEmpty());

    // A missing file is refused by the server, not broken.
    EXPECT_FALSE(s.OpenRead(u"no such file"_s));
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Refused);
    EXPECT_FALSE(s.Size(u"no such file"_s, size));
    EXPECT_EQ(s.Command(u"NOOP"_s), 200); // the session carries on
    s.Quit();
}

TEST_P(FtpRealServer, FoldersAndListing)
{
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    // The random suffix gives a folder name of its own on the shared server.
    const QString base = u"fl-"_s + FtpTestServer::RandomHex(3);

    // Making a folder that exists is fine; so is making it twice.
    ASSERT_TRUE(s.CreateAndEnterFolder(base)) << s.LastError().toStdString();
    ASSERT_TRUE(s.ChangeFolder(u"/"_s));
    ASSERT_TRUE(s.CreateAndEnterFolder(base)) << s.LastError().toStdString();
    // Creating "." must fail, although creating an existing named folder succeeds.
    EXPECT_FALSE(s.CreateFolder(u"."_s));
    QString where;
    ASSERT_TRUE(s.CurrentFolder(where));
    EXPECT_EQ(where, u"/"_s + base);

    ASSERT_TRUE(s.CreateAndEnterFolder(u"sub dir"_s));
    ASSERT_TRUE(Upload(s, u"inner.txt"_s, "inner"));
    ASSERT_TRUE(s.ChangeFolder(u".."_s));
    ASSERT_TRUE(Upload(s, u"a.txt"_s, "abc"));
    ASSERT_TRUE(Upload(s, u"with blank.txt"_s, QByteArray(5000, 'x')));
    ASSERT_TRUE(Upload(s, u".hidden"_s, "h"));
    ASSERT_TRUE(s.CreateFolder(u"empty"_s));

    std::vector<FtpListEntry> entries;
    ASSERT_TRUE(s.ListFolder(entries)) << s.LastError().toStdString();
    entries = Sorted(entries);
    // Five entries are expected: ".hidden" is listed, and "inner.txt" is not, since it sits inside
    // "sub dir".
    ASSERT_EQ(entries.size(), 5u);
    const struct {
        QString name;
        bool folder;
        std::uint64_t size;
    } expected[] = {{u".hidden"_s, false, 1},
                    {u"a.txt"_s, false, 3},
                    {u"empty"_s, true, 0},
                    {u"sub dir"_s, true, 0},
                    {u"with blank.txt"_s, false, 5000}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].folder, expected[i].folder) << entries[i].name.toStdString();
        // Folder sizes are not compared, because they differ from server to server.
        if (!expected[i].folder) {
            EXPECT_EQ(entries[i].size, expected[i].size) << entries[i].name.toStdString();
        }
    }

    ASSERT_TRUE(s.ChangeFolder(u"empty"_s));
    ASSERT_TRUE(s.ListFolder(entries)) << s.LastError().toStdString();
    EXPECT_TRUE(entries.empty());

    EXPECT_FALSE(s.ChangeFolder(u"/no/such/folder"_s));
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Refused);
    s.Quit();
}

TEST(FtpSession, UnreachablePortFailsWithAClearText)
{
    CCommonFunctions cf;
    // A port taken from FreePort must give 0 with "Connection refused" in the error.
    EXPECT_EQ(cf.TestFtpLogin(u"127.0.0.1"_s, FtpTestServer::FreePort(), u"u"_s, u"p"_s), 0);
    EXPECT_TRUE(cf.lastError.contains(u"Connection refused"_s)) << cf.lastError.toStdString();

    FtpSession s;
    // A name under .invalid does not resolve, so the failure is Unreachable.
    EXPECT_FALSE(s.Connect(u"no-such-host.invalid"_s, 21, u"u"_s, u"p"_s));
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Unreachable);
    EXPECT_FALSE(s.LastError().isEmpty());
}

namespace {
// The lines are kept in a global because a Qt message handler is a plain function and carries no
// context.
QStringList debugLines;
void Capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugLines.append(text);
}
} // namespace

TEST(FtpSession, DebugOutputNeverHoldsThePassword)
{
    FtpPyServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // Debug output of the larkvault.ftp category is switched on for this test and switched off
    // again after it.
    QLoggingCategory::setFilterRules(u"larkvault.ftp.debug=true"_s);
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    debugLines.clear();
    {
        FtpSession good;
        EXPECT_TRUE(good.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password()));
        good.Quit();
        FtpSession bad;
        EXPECT_FALSE(
            bad.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password() + u"x"_s));
    }
    // The handler and the rules are restored before the checks, so a failed expectation cannot
    // leave capture in place.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(u"larkvault.ftp.debug=false"_s);
    // The password line must appear masked. Because no line may contain the password, the failed
    // login with the extended password is checked as well.
    EXPECT_TRUE(debugLines.contains(u"> PASS ****"_s)) << debugLines.join(u'\n').toStdString();
    for (const QString &line : debugLines)
        EXPECT_FALSE(line.contains(server.Password())) << line.toStdString();
}
