// UploadFile and DownloadFile of one 256 MiB file through vsftpd on loopback
// (no pause between blocks), beside curl (-T, -o) and lftp (put, get) on the
// same server in the same run. Ours is shown as a ratio to the faster peer of
// each direction; the goal is at least 0.9. Client and server share the
// machine, so every cycle spent per 4096-byte block shows.
//
// Then the default pause of 100 ms before each block on a small file, which
// bounds a transfer to about 40 KB/s.
//
// Needs root (vsftpd logs in a throwaway system user).
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpVsftpdServer.h"
#include "support/TempFolder.h"
#include "transfer/FtpSession.h"

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t FileSize = 256LL * 1024 * 1024;
constexpr double MB = 1e6;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool MakeFile(const QString &path, std::int64_t size)
{
    LocalFile file;
    if (!file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    std::uint32_t x = 99;
    for (std::int64_t at = 0; at < size; at += chunk.size()) {
        for (qsizetype i = 0; i < chunk.size(); i += 4) {
            x = x * 1664525 + 1013904223;
            std::memcpy(chunk.data() + i, &x, 4);
        }
        if (!file.WriteAll(chunk.constData(), std::min<std::int64_t>(chunk.size(), size - at)))
            return false;
    }
    return true;
}

std::int64_t SizeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(LocalFile::Native(path).constData(), &st) == 0 ? st.st_size : -1;
}

// Runs a peer; its wall time in seconds, or -1 when it failed.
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

double Rate(std::int64_t bytes, double seconds)
{
    return seconds > 0 ? bytes / seconds / MB : 0;
}

void PrintRow(const char *what, double rate)
{
    if (rate > 0)
        std::printf("  %-26s %9.1f MB/s\n", what, rate);
    else
        std::printf("  %-26s    failed\n", what);
}

} // namespace

int main()
{
    const QString why = FtpVsftpdServer::Unavailable();
    if (!why.isEmpty()) {
        std::printf("vsftpd cannot run here: %s\n", why.toUtf8().constData());
        return 1;
    }
    FtpVsftpdServer server;
    if (!server.Start()) {
        std::printf("vsftpd did not start: %s\n", server.Error().toUtf8().constData());
        return 1;
    }
    TempFolder work;
    const QString up = work.Path() + u"/up/"_s;
    const QString down = work.Path() + u"/down/"_s;
    ::mkdir(LocalFile::Native(up).constData(), 0755);
    if (!MakeFile(up + u"bench.bin"_s, FileSize)) {
        std::printf("cannot write the test file\n");
        return 1;
    }

    CCommonFunctions cf;
    cf.blockPauseMs = 0;
    cf.timeoutSeconds = 60;
    WinAESwithHMAC cipher;
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
    FtpSession session;
    session.SetTimeout(60000);
    if (!session.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password())) {
        std::printf("login failed: %s\n", session.LastError().toUtf8().constData());
        return 1;
    }

    const QString url = u"ftp://"_s + server.User() + u":"_s + server.Password() + u"@127.0.0.1:"_s
                        + QString::number(server.Port()) + u"/"_s;
    const QString size = QString::number(FileSize);
    std::printf("%lld MiB through vsftpd on 127.0.0.1, 4096-byte blocks, no pause\n",
                static_cast<long long>(FileSize >> 20));

    // Three rounds, ours and the peers taking turns, best of each kept; the
    // peers' times include their start-up and login.
    double oursUp = 0;
    double oursDown = 0;
    double curlUp = 0;
    double curlDown = 0;
    double lftpUp = 0;
    double lftpDown = 0;
    const QString lftpLogin = server.User() + u","_s + server.Password();
    const QString port = QString::number(server.Port());
    const auto lftp = [&](const QString &command) {
        return RunPeer(u"lftp"_s,
                       {u"-u"_s, lftpLogin, u"-p"_s, port, u"-e"_s,
                        u"set ftp:ssl-allow no; set xfer:clobber on; "_s + command + u"; bye"_s,
                        u"127.0.0.1"_s});
    };
    const auto keep = [](double &best, double seconds) {
        best = std::max(best, seconds > 0 ? Rate(FileSize, seconds) : 0);
    };
    for (int round = 0; round < 3; ++round) {
        QStringList results;
        auto start = std::chrono::steady_clock::now();
        const int upScore = cf.UploadFile(session, u"/"_s, up, {u"bench.bin,"_s + size + u",0,0"_s},
                                          results, 0, cipher, stop, bytes);
        const double upTime = Seconds(start);
        keep(curlUp,
             RunPeer(u"curl"_s, {u"-sS"_s, u"-T"_s, up + u"bench.bin"_s, url + u"curl.bin"_s}));
        keep(lftpUp, lftp(u"put "_s + up + u"bench.bin -o lftp.bin"_s));

        QStringList status;
        start = std::chrono::steady_clock::now();
        const int downScore = cf.DownloadFile(session, u"\\"_s, down,
                                              {u"bench.bin,"_s + size + u",0"_s}, status, 0, cipher,
                                              stop, bytes);
        const double downTime = Seconds(start);
        keep(curlDown,
             RunPeer(u"curl"_s, {u"-sS"_s, u"-o"_s, down + u"curl.bin"_s, url + u"bench.bin"_s}));
        keep(lftpDown, lftp(u"get bench.bin -o "_s + down + u"lftp.bin"_s));

        if (upScore != 0 || downScore != 0 || SizeOf(server.Root().File(u"bench.bin"_s)) != FileSize
            || SizeOf(down + u"bench.bin"_s) != FileSize) {
            std::printf("our transfer failed: %s\n", cf.lastError.toUtf8().constData());
            return 1;
        }
        keep(oursUp, upTime);
        keep(oursDown, downTime);
    }
    session.Quit();

    std::printf("upload (best of 3)\n");
    PrintRow("UploadFile", oursUp);
    PrintRow("curl -T", curlUp);
    PrintRow("lftp put", lftpUp);
    const double upPeer = std::max(curlUp, lftpUp);
    std::printf("  ours / faster peer        %9.2f   (goal >= 0.9)\n",
                upPeer > 0 ? oursUp / upPeer : 0);
    std::printf("download (best of 3)\n");
    PrintRow("DownloadFile", oursDown);
    PrintRow("curl -o", curlDown);
    PrintRow("lftp get", lftpDown);
    const double downPeer = std::max(curlDown, lftpDown);
    std::printf("  ours / faster peer        %9.2f   (goal >= 0.9)\n",
                downPeer > 0 ? oursDown / downPeer : 0);

    // The default pause: 100 ms before each block.
    constexpr std::int64_t Small = 5 * 4096;
    if (!MakeFile(up + u"small.bin"_s, Small))
        return 1;
    CCommonFunctions paused;
    FtpSession second;
    second.SetTimeout(60000);
    if (!second.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password()))
        return 1;
    QStringList results;
    auto start = std::chrono::steady_clock::now();
    paused.UploadFile(second, u"/"_s, up, {u"small.bin,"_s + QString::number(Small) + u",0,0"_s},
                      results, 0, cipher, stop, bytes);
    const double pausedUp = Seconds(start);
    QStringList status;
    start = std::chrono::steady_clock::now();
    paused.DownloadFile(second, u"\\"_s, down, {u"small.bin,"_s + QString::number(Small) + u",0"_s},
                        status, 0, cipher, stop, bytes);
    const double pausedDown = Seconds(start);
    second.Quit();
    std::printf("default pause %d ms, %lld blocks\n", paused.blockPauseMs,
                static_cast<long long>(Small / 4096));
    std::printf("  UploadFile                 %9.1f KB/s (%.2f s)\n", Small / pausedUp / 1e3,
                pausedUp);
    std::printf("  DownloadFile               %9.1f KB/s (%.2f s)\n", Small / pausedDown / 1e3,
                pausedDown);
    return 0;
}
