// One 256 MiB file up and down over TLS through vsftpd (session reuse
// required) on loopback, with UploadFile and DownloadFile beside
// curl --ssl-reqd on the same server in the same run. Ours is shown as a
// ratio to curl; the goal is at least 0.9. The machine's load is printed
// first: client, server and TLS on both ends share its cores.
//
// Needs root (vsftpd logs in a throwaway system user).
#include "BenchSupport.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpVsftpdServer.h"
#include "support/TempFolder.h"
#include "support/TlsCertificates.h"
#include "transfer/FtpSession.h"

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

using namespace BenchSupport;

namespace {

constexpr std::int64_t FileSize = 256LL * 1024 * 1024;
// Decimal megabytes, so rates here are in MB/s, not MiB/s.
constexpr double MB = 1e6;

// Wall-clock seconds for a peer program, its start-up included, with its stderr passed through.
// Returns -1 on a 10-minute timeout, a crash or a non-zero exit.
double RunPeer(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    return Seconds(start);
}

double Rate(double seconds)
{
    // For example, 268435456 bytes in 2 s give 134.2 MB/s. A failed peer's -1 and a zero time both
    // give 0.
    return seconds > 0 ? FileSize / seconds / MB : 0;
}

void PrintRow(const char *what, double rate)
{
    // A rate of 0 is how a failed run reaches this point.
    if (rate > 0)
        std::printf("  %-24s %9.1f MB/s\n", what, rate);
    else
        std::printf("  %-24s    failed\n", what);
}

} // namespace

int main()
{
    // An empty reason means vsftpd can run here.
    const QString why = FtpVsftpdServer::Unavailable();
    if (!why.isEmpty()) {
        std::printf("vsftpd cannot run here: %s\n", why.toUtf8().constData());
        return 1;
    }
    TlsCertificates certificates;
    if (!certificates.Make()) {
        std::printf("%s\n", certificates.Error().toUtf8().constData());
        return 1;
    }
    ::setenv("SSL_CERT_FILE", ByteText::Bytes(certificates.AuthorityFile()).constData(), 1);
    FtpVsftpdServer server;
    // The server presents the trusted certificate, so curl's --cacert and SSL_CERT_FILE, both set
    // to the authority file, accept it.
    server.UseTls(certificates.CertificateFile(TlsCertificates::Trusted),
                  certificates.KeyFile(TlsCertificates::Trusted));
    if (!server.Start()) {
        std::printf("vsftpd did not start: %s\n", server.Error().toUtf8().constData());
        return 1;
    }
    TempFolder work;
    QString up;
    QString down;
    if (!MakeTransferFolders(work.Path(), FileSize, 7, up, down))
        return 1;

    CCommonFunctions cf;
    // Removes the pause between blocks so only the transfer itself is timed.
    cf.blockPauseMs = 0;
    WinAESwithHMAC cipher;
    // Stop flag and byte counter, passed to every UploadFile and DownloadFile call and shared
    // across rounds.
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
    FtpSession session;
    session.SetTimeout(60000);
    session.SetSecurity(FtpSecurity::TlsRequired);
    if (!session.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password())) {
        std::printf("login failed: %s\n", session.LastError().toUtf8().constData());
        return 1;
    }

    const QString url = u"ftp://127.0.0.1:"_s + QString::number(server.Port()) + u"/"_s;
    const QStringList curl{u"-sS"_s,      u"--ssl-reqd"_s,
                           u"--cacert"_s, certificates.AuthorityFile(),
                           u"-u"_s,       server.User() + u':' + server.Password()};
    const QString size = QString::number(FileSize);
    std::printf("load average before: %s (2 cores shared)\n", Load().constData());
    std::printf("%lld MiB over TLS through vsftpd (require_ssl_reuse) on 127.0.0.1, no pause\n",
                static_cast<long long>(FileSize >> 20));

    double oursUp = 0, oursDown = 0, curlUp = 0, curlDown = 0;
    // Keeps the best rate, not the best time. A failed curl run rates 0 and never raises the best.
    const auto keep = [](double &best, double seconds) { best = std::max(best, Rate(seconds)); };
    for (int round = 0; round < 3; ++round) {
        QStringList results;
        auto start = std::chrono::steady_clock::now();
        // A score of 0 is treated as success by the check below. The single list entry names
        // bench.bin with the file's size.
        const int upScore = cf.UploadFile(session, u"/"_s, up, {u"bench.bin,"_s + size + u",0,0"_s},
                                          results, 0, cipher, stop, bytes);
        const double upTime = Seconds(start);
        // curl runs right after ours in each round, so both see about the same machine state.
        keep(curlUp,
             RunPeer(u"curl"_s,
                     curl + QStringList{u"-T"_s, up + u"bench.bin"_s, url + u"curl.bin"_s}));
        QStringList status;
        start = std::chrono::steady_clock::now();
        const int downScore = cf.DownloadFile(session, u"\\"_s, down,
                                              {u"bench.bin,"_s + size + u",0"_s}, status, 0, cipher,
                                              stop, bytes);
        const double downTime = Seconds(start);
        keep(curlDown,
             RunPeer(u"curl"_s,
                     curl + QStringList{u"-o"_s, down + u"curl.bin"_s, url + u"bench.bin"_s}));
        // Besides the scores, both copies must have the full size, on the server root and in
        // down/. One failure ends the bench before any figures are printed.
        if (upScore != 0 || downScore != 0 || SizeOf(server.Root().File(u"bench.bin"_s)) != FileSize
            || SizeOf(down + u"bench.bin"_s) != FileSize) {
            std::printf("our transfer failed: %s\n", cf.lastError.toUtf8().constData());
            return 1;
        }
        keep(oursUp, upTime);
        keep(oursDown, downTime);
    }
    // The one logged-in session serves all three rounds and is closed only afterwards.
    session.Quit();

    std::printf("upload (best of 3)\n");
    PrintRow("UploadFile over TLS", oursUp);
    PrintRow("curl --ssl-reqd -T", curlUp);
    // The ratio shows 0 when curl never succeeded.
    std::printf("  ours / curl              %9.2f   (goal >= 0.9)\n",
                curlUp > 0 ? oursUp / curlUp : 0);
    std::printf("download (best of 3)\n");
    PrintRow("DownloadFile over TLS", oursDown);
    PrintRow("curl --ssl-reqd -o", curlDown);
    std::printf("  ours / curl              %9.2f   (goal >= 0.9)\n",
                curlDown > 0 ? oursDown / curlDown : 0);
    std::printf("load average after: %s\n", Load().constData());
    return 0;
}
