// FTP over TLS through the whole program: a backup and a restore on vsftpd
// with session reuse required, and the command line's login test deciding
// the security and pinning a certificate the user confirmed.
#include "settings/ByteText.h"
#include "support/CliSandbox.h"
#include "support/CoreHarness.h"
#include "support/FtpPyServer.h"
#include "support/FtpPyTlsServer.h"
#include "support/FtpVsftpdServer.h"
#include "support/TestFiles.h"
#include "support/TlsCertificates.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

class FtpsRuns : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certificates = new TlsCertificates;
        ASSERT_TRUE(certificates->Make()) << certificates->Error().toStdString();
        // The test authority stands in for the system's store, here and in
        // the programs the tests start.
        ::setenv("SSL_CERT_FILE", ByteText::Bytes(certificates->AuthorityFile()).constData(), 1);
    }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }

    static QByteArray Hex(const QString &text) { return ByteText::Bytes(text).toHex(); }

    static TlsCertificates *certificates;
};
TlsCertificates *FtpsRuns::certificates = nullptr;

} // namespace

TEST_F(FtpsRuns, BackupAndRestoreOnVsftpdWithSessionReuse)
{
    if (!FtpVsftpdServer::Unavailable().isEmpty())
        GTEST_SKIP() << FtpVsftpdServer::Unavailable().toStdString();
    FtpVsftpdServer server;
    server.UseTls(certificates->CertificateFile(TlsCertificates::Trusted),
                  certificates->KeyFile(TlsCertificates::Trusted));
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    CoreHarness harness(server);
    harness.Settings().security = 1;
    harness.Settings().backupEncrypt = 1;
    const QStringList files{
        harness.Folder().Write(u"tree/a.txt"_s, TestFiles::RandomBytes(5000, 1)),
        harness.Folder().Write(u"tree/sub/b.bin"_s, TestFiles::RandomBytes(300000, 2)),
        harness.Folder().Write(u"tree/sub/c.txt"_s, "small\n")};
    harness.SetBackupSet({harness.Folder().File(u"tree"_s)});

    ASSERT_EQ(harness.BackupNow(), 1) << harness.Core().Status().backupProblem.toStdString();
    ASSERT_TRUE(harness.RefreshListing());
    ASSERT_EQ(TestFiles::Lines(harness.UserFolder() + u"/restore_set.lst"_s).size(), files.size());
    ASSERT_TRUE(harness.SelectForRestore({u"\\"_s}));
    const QString target = harness.Folder().File(u"restored"_s);
    harness.Settings().restoreFolder = target;
    harness.Settings().restoreOriginal = 0;
    ASSERT_EQ(harness.RestoreNow(), 1) << harness.Core().Status().restoreProblem.toStdString();
    for (const QString &f : files)
        EXPECT_EQ(TestFiles::Hash(target + u"/Drive_Root"_s + f), TestFiles::Hash(f))
            << f.toStdString();
}

// larkvault server: an untrusted certificate is shown and refused until its
// fingerprint is given; the account is stored TLS required with the pin, and
// a server without TLS is stored plain with the user told.
TEST_F(FtpsRuns, CommandLineDecidesTheSecurityAndPinsTheCertificate)
{
    CliSandbox box;
    ASSERT_EQ(box.Run({u"init"_s}).code, 0);
    FtpPyTlsServer tls(certificates->CertificateFile(TlsCertificates::SelfSigned),
                       certificates->KeyFile(TlsCertificates::SelfSigned));
    ASSERT_TRUE(tls.Start()) << tls.Error().toStdString();
    const QString fingerprint = certificates->Fingerprint(TlsCertificates::SelfSigned);
    const QString other = certificates->Fingerprint(TlsCertificates::OtherSelfSigned);
    const auto server = [&](FtpTestServer &s, const QStringList &more) {
        return box.Run(QStringList{u"server"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                                   QString::number(s.Port()), u"--user"_s, s.User(),
                                   u"--password-stdin"_s}
                           + more,
                       ByteText::Bytes(s.Password()) + "\n");
    };

    for (const QStringList &refused : {QStringList{}, QStringList{u"--trust-fingerprint"_s, other}}) {
        const CliResult r = server(tls, refused);
        EXPECT_EQ(r.code, 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains("Subject: CN = selfsigned.test")) << r.err.constData();
        EXPECT_TRUE(r.err.contains(QByteArray("SHA-256 fingerprint: " + fingerprint.toLatin1())));
        EXPECT_TRUE(box.StoreLine("HOST").isEmpty());
    }
    EXPECT_EQ(tls.Transcript(), QStringList(2, u"AUTH TLS"_s)); // never the login

    // Lower case without colons, as a script may have it.
    const QString typed = QString(fingerprint).remove(u':').toLower();
    CliResult r = server(tls, {u"--trust-fingerprint"_s, typed});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(box.StoreLine("SECURITY"), "text SECURITY " + Hex(u"1"_s));
    EXPECT_EQ(box.StoreLine("TLS_FINGERPRINT"), "text TLS_FINGERPRINT " + Hex(fingerprint));
    r = box.Run({u"status"_s});
    EXPECT_TRUE(r.out.contains(QByteArray("Security: TLS required, certificate SHA-256 " + fingerprint.toLatin1())))
        << r.out.constData();
    // Tested again, the pin stored for this server is used as it is.
    r = server(tls, {});
    EXPECT_EQ(r.code, 0) << r.err.constData();

    FtpPyServer plain;
    ASSERT_TRUE(plain.Start()) << plain.Error().toStdString();
    r = server(plain, {});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains("the password and the files travel in clear")) << r.err.constData();
    EXPECT_EQ(box.StoreLine("SECURITY"), "text SECURITY " + Hex(u"0"_s));
    EXPECT_TRUE(box.StoreLine("TLS_FINGERPRINT").split(' ').value(2).isEmpty());
    // Asked for TLS, the same server is refused before the login.
    r = server(plain, {u"--security"_s, u"tls"_s});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("does not offer TLS")) << r.err.constData();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
