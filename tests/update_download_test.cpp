// The download of the update against the scripted HTTP server: a complete
// file, the failures with their texts, redirects, a cancel, a slow body with
// its rate and time left, credentials, TLS, and the small bounded fetches.
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/FtpChildProcess.h"
#include "support/FtpTestServer.h"
#include "support/HttpUpdateServer.h"
#include "support/QtTestApp.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "update/HttpDownload.h"
#include "update/HttpFetch.h"
#include "update/UpdateTexts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Registers, during static initialisation, a global test environment built from QtTestApp over
// QCoreApplication. The returned pointer is kept only so that the call runs, which is why it is
// marked [[maybe_unused]].
[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QCoreApplication>("update_download_test"));

// Turns a QString into a std::string. gtest can then print it after a failed check and compare it
// with a plain literal in EXPECT_EQ.
std::string S(const QString &text)
{
    return text.toStdString();
}

// The request path that the first test routes to the program file. Its caption check shows this
// path without the leading slash.
const QString ProgramTarget = u"/download.php?action=download&file=Corvane.exe"_s;

// What a download showed and how it ended.
struct Seen {
    // Starts as Failed, so a run that never emits Ended still counts as a failure.
    HttpDownload::End end = HttpDownload::End::Failed;
    // Copied from the download's errorText after the loop returns. The aborted runs expect it to
    // be empty.
    QString error;
    // Texts are appended in the order they were emitted, so a test can check the first one, the
    // last one or any of them.
    QStringList statuses;
    QStringList captions;
    QStringList rates;
    QStringList timesLeft;
    // Stays -1 unless RangeChanged arrives. The unsized run relies on this to show that no range
    // was ever set.
    int range = -1;
    QList<int> positions;
    // Set only by the Ended handler. Run uses it to tell a real end from the 20 s timer quitting
    // the loop.
    bool ended = false;
};

// Fixture with one HttpUpdateServer shared by every test in the suite, plus a fresh TempFolder per
// test that holds the download target.
class Download : public ::testing::Test
{
protected:
    // The server starts once for the whole suite. Routes and the record of requests change per
    // test, so SetUp and each test reset them.
    static void SetUpTestSuite()
    {
        server_ = new HttpUpdateServer;
        ASSERT_TRUE(server_->Start()) << S(server_->Error());
    }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override
    {
        // The server keeps requests across tests. Clearing them lets checks such as
        // requests.size() == 1 count only this test's requests.
        server_->ClearRequests();
        // Only the target's path inside this test's folder. Tests that need a file already there
        // write it themselves.
        target_ = dir_.File(u"CorvaneNew"_s);
    }

    QString Url(const QString &target) const
    {
        return u"http://"_s + server_->HostAndPort() + target;
    }

    // Runs one download to its end (or 20 s) with setup applied first.
    Seen Run(const QString &url, const std::function<void(HttpDownload &, Seen &)> &setup = {})
    {
        Seen seen;
        HttpDownload download;
        QUrl parsed;
        // ParseUrl must accept every URL the tests pass, including one written without a scheme.
        EXPECT_TRUE(HttpDownload::ParseUrl(url, parsed)) << S(url);
        // OpenTarget returns 0 on success and an errno value otherwise; the link test expects
        // ELOOP.
        EXPECT_EQ(download.OpenTarget(target_), 0);
        QEventLoop loop;
        // Every signal is recorded into seen by reference. seen, loop and download all live until
        // Run returns.
        QObject::connect(&download, &HttpDownload::StatusChanged,
                         [&](const QString &t) { seen.statuses.append(t); });
        QObject::connect(&download, &HttpDownload::CaptionChanged,
                         [&](const QString &t) { seen.captions.append(t); });
        QObject::connect(&download, &HttpDownload::RateChanged,
                         [&](const QString &t) { seen.rates.append(t); });
        QObject::connect(&download, &HttpDownload::TimeLeftChanged,
                         [&](const QString &t) { seen.timesLeft.append(t); });
        QObject::connect(&download, &HttpDownload::RangeChanged, [&](int r) { seen.range = r; });
        QObject::connect(&download, &HttpDownload::PositionChanged,
                         [&](int p) { seen.positions.append(p); });
        // Ended is the only handler that quits the loop. It also records which kind of end
        // occurred.
        QObject::connect(&download, &HttpDownload::Ended, [&](HttpDownload::End end) {
            seen.end = end;
            seen.ended = true;
            loop.quit();
        });
        // Setup runs after the recorders are connected and before Start. It can therefore replace
        // clock, askCredentials or maxBytes, or add handlers that fire after the recorders.
        if (setup)
            setup(download, seen);
        // The agent string passed here is the one the first test finds in the recorded request.
        download.Start(parsed, "Corvane", 10000);
        // Backstop timer that quits the loop after 20 s if Ended never comes. Because loop is its
        // context object, the timer is dropped when loop goes out of scope and cannot fire into a
        // later Run.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(seen.ended) << "the download did not end";
        // Read only after the loop ends, so it holds the final error text or stays empty.
        seen.error = download.errorText;
        return seen;
    }

    static HttpUpdateServer *server_;
    TempFolder dir_;
    QString target_;
};
HttpUpdateServer *Download::server_ = nullptr;

TEST_F(Download, ACompleteFileWithItsProgress)
{
    const QByteArray program = TestFiles::RandomBytes(300000, 1);
    server_->Root().Write(u"Corvane.exe"_s, program);
    server_->SetRoutes({{ProgramTarget, QJsonObject{{u"file"_s, u"Corvane.exe"_s}}}});

    // Written without "http://": still fetched.
    const Seen seen = Run(server_->HostAndPort() + ProgramTarget);
    EXPECT_EQ(seen.end, HttpDownload::End::Completed) << S(seen.error);
    EXPECT_EQ(TestFiles::Read(target_), program);
    // Worked example: 300000 / 1024 = 292.97. The last position is that value rounded down, 292,
    // which is one below the range of 293.
    EXPECT_EQ(seen.range, 293);
    EXPECT_EQ(seen.positions.value(seen.positions.size() - 1), 292);
    EXPECT_EQ(S(seen.captions.value(seen.captions.size() - 1)),
              "100% of download.php?action=download&file=Corvane.exe Completed");
    // Statuses start by naming the host being resolved and end on the retrieving step. Connecting
    // and file information appear in between.
    EXPECT_EQ(S(seen.statuses.value(0)), "Resolving Name: 127.0.0.1");
    EXPECT_TRUE(seen.statuses.contains(u"Connecting to 127.0.0.1"_s));
    EXPECT_TRUE(seen.statuses.contains(u"Getting File Information"_s));
    EXPECT_EQ(S(seen.statuses.value(seen.statuses.size() - 1)), "Retrieving the File");
    const QList<HttpUpdateServer::Request> requests = server_->Requests();
    // Exactly one request means no retry or second fetch happened. Its agent header carries the
    // name passed to Start.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(S(requests[0].agent), "Corvane");
}

TEST_F(Download, FailuresShowTheirTextAndLeaveNoFile)
{
    server_->Root().Write(u"big"_s, TestFiles::RandomBytes(10000, 2));
    server_->SetRoutes({
        {u"/500"_s, QJsonObject{{u"status"_s, 500}, {u"body"_s, u"oops"_s}}},
        {u"/404"_s, QJsonObject{{u"status"_s, 404}, {u"body"_s, u"gone"_s}}},
        {u"/cut"_s, QJsonObject{{u"file"_s, u"big"_s}, {u"send"_s, 4000}}},
        {u"/cut-unsized"_s, QJsonObject{{u"status"_s, 200}}},
    });
    // A port on which no server in this test is listening. The last case uses it to produce a
    // connection failure rather than an HTTP failure.
    const unsigned closedPort = FtpTestServer::FreePort();
    const struct {
        QString url;
        const char *error;
    } cases[] = {
        {Url(u"/500"_s), "Failed to receive a valid HTTP response from the server"},
        {Url(u"/404"_s), "Failed to receive a valid HTTP response from the server"},
        {Url(u"/cut"_s), "An error occurred while downloading the file, Error:"},
        {u"http://127.0.0.1:"_s + QString::number(closedPort) + u"/x"_s,
         "An error occurred connecting to the server, Error:"},
    };
    for (const auto &c : cases) {
        // An older file is written at the target before each case. The check below then proves
        // that a failed download removes it, not just that it never created one.
        dir_.Write(u"CorvaneNew"_s, "an older download");
        const Seen seen = Run(c.url);
        EXPECT_EQ(seen.end, HttpDownload::End::Failed) << S(c.url);
        // Only the prefix is compared, because the text after "Error:" differs between cases.
        EXPECT_TRUE(seen.error.startsWith(QString::fromLatin1(c.error))) << S(seen.error);
        EXPECT_FALSE(LocalFile::Exists(target_)) << S(c.url);
    }
}

TEST_F(Download, RedirectsAreFollowedFiveTimesOverHttpOnly)
{
    const QByteArray program = TestFiles::RandomBytes(5000, 3);
    server_->Root().Write(u"p"_s, program);
    QJsonObject routes{{u"/final"_s, QJsonObject{{u"file"_s, u"p"_s}}}};
    // /r1 ... /r6 each send on to the next; /r6 to /final.
    for (int i = 1; i <= 6; ++i) {
        // Builds the chain /r1 → /r2 → … → /r6 → /final. Starting at /r2 takes five redirects (r2
        // to r6); starting at /r1 takes six.
        const QString next = i == 6 ? u"/final"_s : u"/r"_s + QString::number(i + 1);
        routes.insert(u"/r"_s + QString::number(i),
                      QJsonObject{{u"status"_s, 302}, {u"location"_s, next}});
    }
    routes.insert(u"/to-ftp"_s,
                  QJsonObject{{u"status"_s, 301}, {u"location"_s, u"ftp://127.0.0.1/p"_s}});
    server_->SetRoutes(routes);

    Seen seen = Run(Url(u"/r2"_s)); // five redirects
    EXPECT_EQ(seen.end, HttpDownload::End::Completed)
        << S(seen.error) << S(seen.statuses.join(u" | "_s));
    EXPECT_EQ(TestFiles::Read(target_), program);
    // Each redirect is announced as a status naming the absolute URL it goes to, including the
    // last hop to /final.
    EXPECT_TRUE(seen.statuses.contains(u"Redirecting to "_s + Url(u"/final"_s)))
        << S(seen.statuses.join(u" | "_s));

    // /r1 needs one redirect more than the five that succeeded, and /to-ftp leads to a non-HTTP
    // scheme. Both fail with the connection error. The file completed by the run above must also
    // be gone afterwards.
    for (const QString &start : {u"/r1"_s, u"/to-ftp"_s}) {
        seen = Run(Url(start));
        EXPECT_EQ(seen.end, HttpDownload::End::Failed) << S(start);
        EXPECT_TRUE(seen.error.startsWith(u"An error occurred connecting to the server"_s))
            << S(seen.error) << S(seen.statuses.join(u" | "_s));
        EXPECT_FALSE(LocalFile::Exists(target_));
    }
}

TEST_F(Download, ACancelInTheMiddleLeavesNoFile)
{
    server_->Root().Write(u"p"_s, TestFiles::RandomBytes(200000, 4));
    // This route holds the body back partway, so the download is still running when its first
    // caption is emitted.
    server_->SetRoutes({{u"/held"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"hold_after"_s, 30000}}}});
    // Abort is tied to the first CaptionChanged, so the download is cancelled as soon as progress
    // is first shown. Using download as the context object drops the connection together with it.
    const Seen seen = Run(Url(u"/held"_s), [](HttpDownload &download, Seen &) {
        QObject::connect(&download, &HttpDownload::CaptionChanged, &download,
                         [&download] { download.Abort(); });
    });
    EXPECT_EQ(seen.end, HttpDownload::End::Aborted);
    // An abort ends as Aborted with no error text, and the partly written target is removed.
    EXPECT_TRUE(seen.error.isEmpty());
    EXPECT_FALSE(LocalFile::Exists(target_));
}

TEST_F(Download, ASlowBodyShowsRateAndTimeLeft)
{
    const QByteArray program = TestFiles::RandomBytes(80000, 5);
    server_->Root().Write(u"p"_s, program);
    server_->SetRoutes({
        {u"/slow"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"chunk"_s, 8000}, {u"delay_ms"_s, 20}}},
        {u"/unsized"_s,
         QJsonObject{{u"file"_s, u"p"_s}, {u"no_length"_s, true}, {u"chunk"_s, 8000}}},
    });
    // Every reading of the clock is 1.1 s after the one before.
    const auto slowClock = [](HttpDownload &download, Seen &) {
        // The counter sits in a shared_ptr so that the lambda copied into clock keeps it alive.
        // Each call adds 1100 and returns the sum, giving readings of 1100, 2200, … ms, each more
        // than a second after the previous one.
        auto now = std::make_shared<qint64>(0);
        download.clock = [now] { return *now += 1100; };
    };
    Seen seen = Run(Url(u"/slow"_s), slowClock);
    EXPECT_EQ(seen.end, HttpDownload::End::Completed) << S(seen.error);
    ASSERT_FALSE(seen.rates.isEmpty());
    for (const QString &rate : seen.rates)
        EXPECT_TRUE(rate.endsWith(u"Bytes/sec"_s) || rate.endsWith(u" KB/sec"_s)) << S(rate);
    ASSERT_FALSE(seen.timesLeft.isEmpty());
    // 80000 bytes / 1024 = 78.125, shown as "78.1 KB" in the copied total.
    EXPECT_TRUE(seen.timesLeft.last().endsWith(u" of 78.1 KB Copied)"_s))
        << S(seen.timesLeft.last());
    EXPECT_TRUE(seen.timesLeft.last().contains(u" sec ("_s)
                || seen.timesLeft.last().contains(u" min ("_s));

    // Without a length there is no percentage and no time left.
    seen = Run(Url(u"/unsized"_s), slowClock);
    EXPECT_EQ(seen.end, HttpDownload::End::Completed) << S(seen.error);
    EXPECT_EQ(TestFiles::Read(target_), program);
    // With no length announced, RangeChanged never fires, no caption is emitted and no time left
    // is estimated. Rates still are.
    EXPECT_EQ(seen.range, -1);
    EXPECT_TRUE(seen.captions.isEmpty());
    EXPECT_TRUE(seen.timesLeft.isEmpty());
    EXPECT_FALSE(seen.rates.isEmpty());
}

TEST_F(Download, CredentialsAreAskedAndADeclineEndsQuietly)
{
    const QByteArray program = TestFiles::RandomBytes(3000, 6);
    server_->Root().Write(u"p"_s, program);
    server_->SetRoutes(
        {{u"/private"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"auth"_s, u"ann:s3cret"_s}}}});

    QStringList asked;
    Seen seen = Run(Url(u"/private"_s), [&asked](HttpDownload &download, Seen &) {
        // askCredentials gets the host name and fills the user and password through references.
        // Returning true lets the download retry with them.
        download.askCredentials = [&asked](const QString &server, QString &user,
                                           QString &password) {
            asked.append(server);
            user = u"ann"_s;
            password = u"s3cret"_s;
            return true;
        };
    });
    EXPECT_EQ(seen.end, HttpDownload::End::Completed) << S(seen.error);
    EXPECT_EQ(TestFiles::Read(target_), program);
    // Asked exactly once, with the host part of the URL and no port.
    EXPECT_EQ(asked, QStringList{u"127.0.0.1"_s});
    EXPECT_TRUE(server_->Requests().last().authorized);

    // Declining the prompt ends the run as Aborted with no error text and no file.
    seen = Run(Url(u"/private"_s), [](HttpDownload &download, Seen &) {
        download.askCredentials = [](const QString &, QString &, QString &) { return false; };
    });
    EXPECT_EQ(seen.end, HttpDownload::End::Aborted);
    EXPECT_TRUE(seen.error.isEmpty());
    EXPECT_FALSE(LocalFile::Exists(target_));
}

TEST_F(Download, ABodyPastTheBoundIsRefused)
{
    server_->Root().Write(u"p"_s, TestFiles::RandomBytes(50000, 7));
    server_->SetRoutes({{u"/sized"_s, QJsonObject{{u"file"_s, u"p"_s}}},
                        {u"/unsized"_s, QJsonObject{{u"file"_s, u"p"_s}, {u"no_length"_s, true}}}});
    for (const QString &path : {u"/sized"_s, u"/unsized"_s}) {
        // maxBytes of 20000 is below the 50000-byte body. The unsized route announces no length,
        // so refusing it requires counting the bytes actually received.
        const Seen seen = Run(Url(path), [](HttpDownload &d, Seen &) { d.maxBytes = 20000; });
        EXPECT_EQ(seen.end, HttpDownload::End::Failed) << S(path);
        // Both routes fail with the same full text, whether or not a length was announced.
        EXPECT_EQ(S(seen.error), "An error occurred while downloading the file, Error:27")
            << S(path);
        EXPECT_FALSE(LocalFile::Exists(target_));
    }
}

TEST_F(Download, TheTargetIsNeverOpenedThroughALink)
{
    const QString elsewhere = dir_.Write(u"elsewhere"_s, "keep");
    ASSERT_EQ(
        ::symlink(LocalFile::Native(elsewhere).constData(), LocalFile::Native(target_).constData()),
        0);
    HttpDownload download;
    // The target path is a symbolic link to another file. OpenTarget reports ELOOP instead of
    // opening through it, and the linked file keeps its contents.
    EXPECT_EQ(download.OpenTarget(target_), ELOOP);
    EXPECT_EQ(TestFiles::Read(elsewhere), "keep");
}

TEST(FetchText, SmallRepliesAreBounded)
{
    HttpUpdateServer server;
    ASSERT_TRUE(server.Start()) << S(server.Error());
    server.SetRoutes(
        {{u"/v"_s, QJsonObject{{u"body"_s, u"1.21\n"_s}}},
         {u"/big"_s, QJsonObject{{u"body"_s, QString(70000, u'9')}, {u"no_length"_s, true}}}});
    HttpFetch fetch;
    // One HttpFetch is reused for three requests. Each call runs a fresh loop until Finished or 20
    // s, then disconnects fetch from that loop before the loop is destroyed.
    auto run = [&fetch](const QString &url) {
        QEventLoop loop;
        QObject::connect(&fetch, &HttpFetch::Finished, &loop, &QEventLoop::quit);
        // The body limit is 64 * 1024 = 65536 bytes.
        fetch.Start(QUrl(url), "DezeVOZ/1.0", 64 * 1024, 10000);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(&fetch, nullptr, &loop, nullptr);
    };
    const QString base = u"http://"_s + server.HostAndPort();
    run(base + u"/v"_s);
    EXPECT_TRUE(fetch.complete);
    EXPECT_EQ(fetch.body, "1.21\n");
    run(base + u"/big"_s);
    // The /big body is 70000 characters with no length announced. The fetch keeps exactly the
    // first 65536 bytes and reports tooLarge instead of complete.
    EXPECT_TRUE(fetch.tooLarge);
    EXPECT_FALSE(fetch.complete);
    EXPECT_EQ(fetch.body.size(), 64 * 1024);
    // No route exists for /missing, so the server replies 404. The fetch counts that as answered
    // but not complete.
    run(base + u"/missing"_s);
    EXPECT_TRUE(fetch.answered);
    EXPECT_EQ(fetch.status, 404);
    EXPECT_FALSE(fetch.complete);
}

// A certificate for "localhost" that only this test trusts.
TEST(Tls, CertificatesAndHostNamesAreChecked)
{
    // Fails instead of skipping, so a missing TLS backend cannot pass unnoticed.
    if (!QSslSocket::supportsSsl())
        GTEST_FAIL() << "Qt has no TLS backend here";
    TempFolder certs;
    const QString cert = certs.File(u"cert.pem"_s);
    const QString key = certs.File(u"key.pem"_s);
    // openssl makes a self-signed P-256 certificate for CN and DNS name localhost, valid for two
    // days, with its key unencrypted (-nodes) so the server can load it.
    ASSERT_EQ(
        FtpChildProcess::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                              "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                              ByteText::Bytes(key), "-out", ByteText::Bytes(cert)}),
        0);
    HttpUpdateServer server;
    ASSERT_TRUE(server.Start(cert, key)) << S(server.Error());
    server.Root().Write(u"p"_s, "signed bytes");
    server.SetRoutes({{u"/p"_s, QJsonObject{{u"file"_s, u"p"_s}}}});
    const QString port = QString::number(server.Port());

    // Each run builds a new HttpFetch; reassigning the unique_ptr destroys the previous one.
    // current points at the newest fetch for the checks that follow.
    std::unique_ptr<HttpFetch> fetchPtr;
    HttpFetch *current = nullptr;
    auto run = [&](const QString &url) {
        fetchPtr = std::make_unique<HttpFetch>();
        current = fetchPtr.get();
        HttpFetch &fetch = *current;
        QEventLoop loop;
        QObject::connect(&fetch, &HttpFetch::Finished, &loop, &QEventLoop::quit);
        fetch.Start(QUrl(url), "Corvane", 1024, 10000);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(&fetch, nullptr, &loop, nullptr);
    };
    // Not trusted by the system: refused.
    run(u"https://localhost:"_s + port + u"/p"_s);
    // The certificate is not among the default trusted authorities, so the TLS handshake fails and
    // no HTTP answer arrives.
    EXPECT_FALSE(current->answered);

    // The process-wide default TLS configuration is replaced by a copy that also trusts this
    // certificate. The fetches created afterwards use it, and the saved copy is restored at the
    // end.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(
        QFile::decodeName(ByteText::Bytes(cert)));
    ASSERT_EQ(ours.size(), 1);
    trusting.addCaCertificates(ours);
    QSslConfiguration::setDefaultConfiguration(trusting);
    run(u"https://localhost:"_s + port + u"/p"_s);
    EXPECT_TRUE(current->complete) << S(current->error);
    EXPECT_EQ(current->body, "signed bytes");
    // Trusted, but not the name asked for.
    run(u"https://127.0.0.1:"_s + port + u"/p"_s);
    EXPECT_FALSE(current->answered);
    QSslConfiguration::setDefaultConfiguration(saved);
}

} // namespace
