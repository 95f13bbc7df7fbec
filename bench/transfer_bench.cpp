// One 256 MiB file up and down through vsftpd on loopback (no pause between
// blocks), beside curl (-T, -o) and lftp (put, get) on the same server in the
// same run, best of 3 with ours and the peers taking turns.
//
// Like is compared with like. The function-level figures (UploadFile,
// DownloadFile on an open session) stand beside curl's transfer time alone
// (its total less its time to the transfer: start-up, login, PASV); the
// whole-CLI figure (`larkvault backup` of the file, a process of its own with
// start-up, login, planning and merge) stands beside curl's and lftp's whole
// runs. The old bench set a whole run of a peer (process start and a PAM login
// in vsftpd, about as long as the transfer itself) against our transfer alone,
// and wrote every copy to the disk, where the peers ran behind our writeback:
// it showed the peers at half their rate. Server and files now lie in
// /dev/shm when there is one.
//
// Then the same file up encrypted (records made as they are sent) against our
// plain rate. Client, server and loopback share this machine's cores, so the
// encrypted rate cannot pass the one at which the cores could carry the plain
// upload's work (the machine's busy CPU time in that run) plus the records'
// making (measured alone): that ceiling is printed beside it. And the default pause of 100 ms
// before each block on a small file, which bounds a transfer to about 40 KB/s.
//
// Needs root (vsftpd logs in a throwaway system user).
#include "BenchSupport.h"
#include "crypto/CRecordEngine.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/CliSandbox.h"
#include "support/FtpVsftpdServer.h"
#include "support/TempFolder.h"
#include "transfer/FtpSession.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <ctime>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace BenchSupport;

namespace {

constexpr std::int64_t FileSize = 256LL * 1024 * 1024;
constexpr double MB = 1e6;

// Runs a peer; its wall time in seconds, or -1 when it failed. For curl,
// transfer gets its time from the start of the transfer to the end.
double RunPeer(const QString &program, QStringList arguments, double *transfer = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (transfer)
        arguments.prepend(u"%{time_pretransfer} %{time_total}"_s), arguments.prepend(u"-w"_s);
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    const double wall = Seconds(start);
    if (transfer) {
        const QList<QByteArray> times = process.readAllStandardOutput().trimmed().split(' ');
        *transfer = times.size() == 2 ? times[1].toDouble() - times[0].toDouble() : -1;
    }
    return wall;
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

double Ratio(double ours, double peer)
{
    return peer > 0 ? ours / peer : 0;
}

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds of making the file's records, on every core, with nothing sent.
double RecordsCpuSeconds(WinAESwithHMAC &cipher, const QString &path)
{
    const double start = ProcessCpuSeconds();
    CRecordEngine engine;
    if (!engine.Start(cipher, CRecordEngine::Mode::Encrypt, path))
        return -1;
    const unsigned char *data = nullptr;
    std::int64_t made = 0;
    while ((made = engine.Next(data)) > 0) { }
    return made == 0 ? ProcessCpuSeconds() - start : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::access("/dev/shm", W_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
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
    QString up;
    QString down;
    if (!MakeTransferFolders(work.Path(), FileSize, 99, up, down))
        return 1;

    CCommonFunctions cf;
    cf.blockPauseMs = 0;
    cf.timeoutSeconds = 60;
    WinAESwithHMAC cipher;
    {
        unsigned char key[32];
        unsigned char iv[16];
        for (unsigned i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 3);
        for (unsigned i = 0; i < 16; ++i)
            iv[i] = static_cast<unsigned char>(i * 5 + 1);
        if (!cipher.SetKeyWithIv(key, iv))
            return 1;
    }
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
    FtpSession session;
    session.SetTimeout(60000);
    if (!session.Connect(u"127.0.0.1"_s, server.Port(), server.User(), server.Password())) {
        std::printf("login failed: %s\n", session.LastError().toUtf8().constData());
        return 1;
    }

    // The command line, set up as a user would: the file as its backup set.
    CliSandbox cli;
    const auto cliRun = [&](const QStringList &args, const QByteArray &input = {}) {
        const CliResult r = cli.Run(args, input);
        if (r.code != 0)
            std::printf("larkvault %s failed: %s\n", args.join(u' ').toUtf8().constData(),
                        r.err.constData());
        return r.code == 0;
    };
    if (!cliRun({u"init"_s})
        || !cliRun({u"server"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                    QString::number(server.Port()), u"--user"_s, server.User(),
                    u"--password-stdin"_s},
                   server.Password().toUtf8() + "\n")
        || !cliRun({u"set"_s, u"add"_s, up + u"bench.bin"_s})
        || !cliRun({u"config"_s, u"START_DATE_TIME"_s, u"2026-01-01T00:00"_s})
        || !cliRun({u"config"_s, u"BLOCK_PAUSE_MS"_s, u"0"_s})
        || !cliRun({u"config"_s, u"BACKUP_ONLY_NEW_CHANGED"_s, u"0"_s}))
        return 1;

    const QString url = u"ftp://"_s + server.User() + u":"_s + server.Password() + u"@127.0.0.1:"_s
                        + QString::number(server.Port()) + u"/"_s;
    const QString size = QString::number(FileSize);
    std::printf("%lld MiB through vsftpd on 127.0.0.1, files in %s, no pause; load before: %s\n",
                static_cast<long long>(FileSize >> 20), qPrintable(work.Path()),
                Load().constData());

    double oursUp = 0, oursDown = 0, oursCrypt = 0, oursCli = 0;
    double curlUp = 0, curlUpWall = 0, curlDown = 0, curlDownWall = 0;
    double lftpUpWall = 0, lftpDownWall = 0;
    // The least the machine was busy (core seconds) in a run, and making the records alone.
    double busyUp = 1e30, busyCrypt = 1e30, recordsCpu = 1e30;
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
        double busy = MachineBusySeconds();
        auto start = std::chrono::steady_clock::now();
        const int upScore = cf.UploadFile(session, u"/"_s, up, {u"bench.bin,"_s + size + u",0,0"_s},
                                          results, 0, cipher, stop, bytes);
        const double upTime = Seconds(start);
        busyUp = std::min(busyUp, MachineBusySeconds() - busy);
        double transfer = 0;
        keep(curlUpWall,
             RunPeer(u"curl"_s, {u"-sS"_s, u"-T"_s, up + u"bench.bin"_s, url + u"curl.bin"_s},
                     &transfer));
        keep(curlUp, transfer);
        keep(lftpUpWall, lftp(u"put "_s + up + u"bench.bin -o lftp.bin"_s));

        start = std::chrono::steady_clock::now();
        const bool cliDone = cliRun({u"backup"_s});
        const double cliTime = Seconds(start);

        QStringList status;
        start = std::chrono::steady_clock::now();
        const int downScore = cf.DownloadFile(session, u"\\"_s, down,
                                              {u"bench.bin,"_s + size + u",0"_s}, status, 0, cipher,
                                              stop, bytes);
        const double downTime = Seconds(start);
        keep(curlDownWall,
             RunPeer(u"curl"_s, {u"-sS"_s, u"-o"_s, down + u"curl.bin"_s, url + u"bench.bin"_s},
                     &transfer));
        keep(curlDown, transfer);
        keep(lftpDownWall, lftp(u"get bench.bin -o "_s + down + u"lftp.bin"_s));

        const double records = RecordsCpuSeconds(cipher, up + u"bench.bin"_s);
        recordsCpu = std::min(recordsCpu, records < 0 ? 1e30 : records);
        results.clear();
        busy = MachineBusySeconds();
        start = std::chrono::steady_clock::now();
        const int cryptScore = cf.UploadFile(session, u"/"_s, up,
                                             {u"bench.bin,"_s + size + u",0,0"_s}, results, 1,
                                             cipher, stop, bytes);
        const double cryptTime = Seconds(start);
        busyCrypt = std::min(busyCrypt, MachineBusySeconds() - busy);

        if (upScore != 0 || downScore != 0 || cryptScore != 0 || !cliDone
            || SizeOf(down + u"bench.bin"_s) != FileSize
            || SizeOf(server.Root().File(u"bench.bin"_s))
                   != static_cast<std::int64_t>(CRecordEngine::EncryptedSize(FileSize))) {
            std::printf("our transfer failed: %s\n", cf.lastError.toUtf8().constData());
            return 1;
        }
        keep(oursUp, upTime);
        keep(oursDown, downTime);
        keep(oursCrypt, cryptTime);
        keep(oursCli, cliTime);
    }
    session.Quit();

    std::printf("upload (best of 3)\n");
    PrintRow("UploadFile", oursUp);
    PrintRow("curl -T, transfer alone", curlUp);
    std::printf("  ours / curl's transfer    %9.2f   (goal >= 0.9)\n", Ratio(oursUp, curlUp));
    PrintRow("larkvault backup, whole", oursCli);
    PrintRow("curl -T, whole run", curlUpWall);
    PrintRow("lftp put, whole run", lftpUpWall);
    std::printf("  whole CLI / faster peer   %9.2f   (goal >= 0.9)\n",
                Ratio(oursCli, std::max(curlUpWall, lftpUpWall)));
    std::printf("download (best of 3)\n");
    PrintRow("DownloadFile", oursDown);
    PrintRow("curl -o, transfer alone", curlDown);
    std::printf("  ours / curl's transfer    %9.2f   (goal >= 0.9)\n", Ratio(oursDown, curlDown));
    PrintRow("curl -o, whole run", curlDownWall);
    PrintRow("lftp get, whole run", lftpDownWall);
    std::printf("encrypted upload (best of 3)\n");
    PrintRow("UploadFile, encrypted", oursCrypt);
    std::printf("  encrypted / plain rate    %9.2f   (goal >= 0.8)\n", Ratio(oursCrypt, oursUp));
    // The plain run's work grows with the records' 36 bytes per 4096.
    const double cores = std::max(1U, std::thread::hardware_concurrency());
    const double grown = static_cast<double>(CRecordEngine::EncryptedSize(FileSize)) / FileSize;
    if (oursUp > 0 && busyUp < 1e30 && recordsCpu < 1e30) {
        const double plainSeconds = FileSize / MB / oursUp;
        const double ceiling = Rate(FileSize, (busyUp * grown + recordsCpu) / cores);
        std::printf("  machine busy, plain run    %9.2f of %.0f cores\n", busyUp / plainSeconds,
                    cores);
        std::printf("  making the records alone   %9.3f s CPU\n", recordsCpu);
        std::printf("  ceiling on these cores     %9.1f MB/s = %.2f of the plain rate\n", ceiling,
                    Ratio(ceiling, oursUp));
        if (oursCrypt > 0)
            std::printf("  machine busy, encrypted    %9.2f of %.0f cores\n",
                        busyCrypt / (FileSize / MB / oursCrypt), cores);
    }
    std::printf("load after: %s\n", Load().constData());

    // The default pause: 100 ms before each block.
    constexpr std::int64_t Small = 5 * 4096;
    if (!MakeFile(up + u"small.bin"_s, Small, 99))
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
