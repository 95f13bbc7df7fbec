// FTP over TLS against real servers: pyftpdlib's TLS handler and vsftpd with
// session reuse required; certificates made per run by the openssl program,
// the test authority trusted through SSL_CERT_FILE.
#include "settings/ByteText.h"
#include "support/FtpPyTlsServer.h"
#include "support/FtpScriptedServer.h"
#include "support/FtpVsftpdServer.h"
#include "support/SessionTransfer.h"
#include "support/TlsCertificates.h"
#include "transfer/FtpSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

using SessionTransfer::Download;
using SessionTransfer::Upload;

namespace {

QByteArray Payload(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = 777;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

TlsCertificates *certificates = nullptr;

// Made once for the whole run; the authority is trusted as the system's.
const TlsCertificates &Certificates()
{
    if (!certificates) {
        certificates = new TlsCertificates;
        if (!certificates->Make())
            ADD_FAILURE() << certificates->Error().toStdString();
        ::setenv("SSL_CERT_FILE", ByteText::Bytes(certificates->AuthorityFile()).constData(), 1);
    }
    return *certificates;
}

std::map<std::string, std::unique_ptr<FtpTestServer>> servers;

FtpTestServer *Server(const std::string &name,
                      TlsCertificates::Kind kind = TlsCertificates::Trusted)
{
    auto &server = servers[name];
    if (!server) {
        const TlsCertificates &c = Certificates();
        if (name.starts_with("vsftpd")) {
            if (!FtpVsftpdServer::Unavailable().isEmpty())
                return nullptr;
            auto vsftpd = std::make_unique<FtpVsftpdServer>();
            vsftpd->UseTls(c.CertificateFile(kind), c.KeyFile(kind));
            server = std::move(vsftpd);
        } else {
            server = std::make_unique<FtpPyTlsServer>(c.CertificateFile(kind), c.KeyFile(kind));
        }
        if (!server->Start())
            ADD_FAILURE() << name << ": " << server->Error().toStdString();
    }
    return server.get();
}

bool Login(FtpSession &s, FtpTestServer &server, FtpSecurity security = FtpSecurity::TlsRequired,
           const QString &pin = {})
{
    s.SetTimeout(10000);
    s.SetSecurity(security, pin);
    return s.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password());
}

} // namespace

class FtpsRealServer : public ::testing::TestWithParam<std::string>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override
    {
        server_ = Server(GetParam());
        if (!server_)
            GTEST_SKIP() << FtpVsftpdServer::Unavailable().toStdString();
    }
    FtpTestServer *server_ = nullptr;
};

// Up, listed, down, and both directions resumed after a cut: every data
// connection over TLS, on vsftpd each one resuming the control's session.
TEST_P(FtpsRealServer, RoundTripListingAndResume)
{
    FtpSession s;
    ASSERT_TRUE(Login(s, *server_)) << s.LastError().toStdString();
    EXPECT_EQ(s.SecurityInUse(), FtpSecurity::TlsRequired);
    EXPECT_TRUE(s.Certificate().problem.isEmpty()) << s.Certificate().problem.toStdString();

    const QByteArray data = Payload(700 * 1024 + 13);
    ASSERT_TRUE(Upload(s, u"whole.bin"_s, data)) << s.LastError().toStdString();
    EXPECT_EQ(server_->Root().Read(u"whole.bin"_s), data);

    std::vector<FtpListEntry> entries;
    ASSERT_TRUE(s.ListFolder(entries)) << s.LastError().toStdString();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"whole.bin"_s);
    EXPECT_EQ(entries[0].size, static_cast<std::uint64_t>(data.size()));

    QByteArray back;
    ASSERT_TRUE(Download(s, u"whole.bin"_s, back)) << s.LastError().toStdString();
    EXPECT_EQ(back, data);

    // An upload cut half-way, then the rest from what the server holds.
    ASSERT_TRUE(s.OpenWrite(u"cut.bin"_s));
    for (qsizetype at = 0; at < 300 * 1024; at += 4096)
        ASSERT_TRUE(s.Write(data.constData() + at, 4096));
    s.Abort();
    std::uint64_t held = 0;
    ASSERT_TRUE(s.Size(u"cut.bin"_s, held)) << s.LastError().toStdString();
    EXPECT_LE(held, 300u * 1024);
    ASSERT_TRUE(Upload(s, u"cut.bin"_s, data, held)) << s.LastError().toStdString();
    EXPECT_EQ(server_->Root().Read(u"cut.bin"_s), data);

    // A download from an offset brings exactly the rest.
    ASSERT_TRUE(Download(s, u"cut.bin"_s, back, 123457)) << s.LastError().toStdString();
    EXPECT_EQ(back, data.mid(123457));
    s.Quit();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsRealServer, ::testing::Values("pyftpdlib", "vsftpd"),
                         [](const auto &info) { return info.param; });

// What each certificate gets: the login goes out only to a certificate the
// system store vouches for under the host's name, or to the pinned one.
TEST(FtpsCertificates, TrustedOnlyByTheStoreOrThePin)
{
    const TlsCertificates &c = Certificates();
    struct Case {
        const char *server;
        TlsCertificates::Kind kind;
        TlsCertificates::Kind pinned; // SelfSigned..: pin that one; Trusted: no pin
        bool loggedIn;
        const char *says;
    };
    const Case cases[] = {
        {"py-wrongname", TlsCertificates::WrongName, TlsCertificates::Trusted, false,
         "address mismatch"},
        {"py-selfsigned", TlsCertificates::SelfSigned, TlsCertificates::Trusted, false,
         "self-signed certificate"},
        {"py-selfsigned", TlsCertificates::SelfSigned, TlsCertificates::SelfSigned, true, ""},
        {"py-selfsigned", TlsCertificates::SelfSigned, TlsCertificates::OtherSelfSigned, false,
         "certificate changed"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.server) + " pinned " + std::to_string(k.pinned));
        auto *server = static_cast<FtpPyTlsServer *>(Server(k.server, k.kind));
        ASSERT_TRUE(server);
        const qsizetype heardBefore = server->Transcript().size();
        const QString pin = k.pinned == TlsCertificates::Trusted ? QString()
                                                                 : c.Fingerprint(k.pinned);
        FtpSession s;
        EXPECT_EQ(Login(s, *server, FtpSecurity::TlsRequired, pin), k.loggedIn)
            << s.LastError().toStdString();
        EXPECT_EQ(s.Certificate().fingerprint, c.Fingerprint(k.kind));
        if (k.loggedIn) {
            s.Quit();
            continue;
        }
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Untrusted);
        EXPECT_TRUE(s.LastError().contains(QLatin1String(k.says))) << s.LastError().toStdString();
        // Both fingerprints named when the pinned one was not shown.
        EXPECT_TRUE(s.LastError().contains(c.Fingerprint(k.kind)));
        if (!pin.isEmpty()) {
            EXPECT_TRUE(s.CertificateChanged());
            EXPECT_TRUE(s.LastError().contains(pin));
        }
        // Nothing but AUTH went out: no user name, no password.
        EXPECT_EQ(server->Transcript().mid(heardBefore), QStringList{u"AUTH TLS"_s});
    }
}

// A server that does not (or no longer) offer TLS: a TLS-required login
// ends before the user name; a login test that detects goes on in plain.
TEST(FtpsScripted, NoTlsOfferedAndAStalledHandshake)
{
    FtpScriptedServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    server.SetScript(R"({"rules": [{"command": "AUTH", "reply": "502 No TLS here."}]})");
    {
        FtpSession s;
        EXPECT_FALSE(Login(s, server));
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::TlsRefused);
        EXPECT_EQ(server.Transcript(), (QStringList{u"AUTH TLS"_s, u"AUTH SSL"_s, u"QUIT"_s}));
    }
    server.ClearTranscript();
    {
        FtpSession s;
        ASSERT_TRUE(Login(s, server, FtpSecurity::Detect)) << s.LastError().toStdString();
        EXPECT_EQ(s.SecurityInUse(), FtpSecurity::Plain);
        s.Quit();
        EXPECT_EQ(server.Transcript(),
                  (QStringList{u"AUTH TLS"_s, u"AUTH SSL"_s, u"USER "_s + server.User(),
                               u"PASS ****"_s, u"QUIT"_s}));
    }

    // 234, then silence: the stop flag and the time-out both end the handshake.
    server.SetScript(R"({"rules": [{"command": "AUTH", "reply": "234 Go.", "mute": true}]})");
    {
        std::atomic<int> stop{0};
        FtpSession s(&stop);
        server.ClearTranscript();
        std::thread stopper([&] {
            while (!server.Transcript().contains(u"AUTH TLS"_s))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = 1;
        });
        // The 10 s time-out of Login would say TimedOut.
        EXPECT_FALSE(Login(s, server));
        stopper.join();
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Stopped) << s.LastError().toStdString();
    }
    {
        FtpSession s;
        s.SetSecurity(FtpSecurity::TlsRequired);
        s.SetTimeout(600);
        EXPECT_FALSE(s.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password()));
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::TimedOut) << s.LastError().toStdString();
    }
}
