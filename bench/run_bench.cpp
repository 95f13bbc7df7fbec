// Backup, listing and restore of many small files through the supervision,
// against vsftpd on loopback, each beside lftp doing the same in the same run.
// Needs root (vsftpd logs in a throwaway system user).
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/CoreHarness.h"
#include "support/FtpVsftpdServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Folders f0..f(N-1), each with perFolder files of size bytes. A size of 0 makes empty files. Open
// and write results are not checked.
void MakeTree(const QString &root, int folders, int perFolder, int size)
{
    QByteArray content(size, 'x');
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + u"/f"_s + QString::number(f);
        std::filesystem::create_directories(LocalFile::Native(folder).toStdString());
        for (int i = 0; i < perFolder; ++i) {
            LocalFile file;
            file.Open(folder + u"/file"_s + QString::number(i) + u".txt"_s,
                      LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate);
            file.WriteAll(content.constData(), content.size());
        }
    }
}

// Wall-clock seconds of one lftp session, start-up included, with passive mode and one retry. A
// failure is printed, but its time is still returned.
double Lftp(const FtpTestServer &server, const QString &commands)
{
    QElapsedTimer timer;
    timer.start();
    QProcess lftp;
    lftp.start(u"lftp"_s,
               {u"-u"_s, server.User() + u","_s + server.Password(), u"-p"_s,
                QString::number(server.Port()), u"-e"_s,
                u"set ftp:passive-mode on; set net:max-retries 1; "_s + commands + u"; quit"_s,
                u"127.0.0.1"_s});
    // Waits at most ten minutes.
    lftp.waitForFinished(600000);
    if (lftp.exitCode() != 0)
        std::printf("  lftp failed: %s\n", lftp.readAllStandardError().constData());
    return timer.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString why = FtpVsftpdServer::Unavailable();
    if (!why.isEmpty()) {
        std::printf("run_bench: %s\n", qPrintable(why));
        return 1;
    }
    FtpVsftpdServer server;
    if (!server.Start()) {
        std::printf("run_bench: %s\n", qPrintable(server.Error()));
        return 1;
    }
    CoreHarness harness(server);
    AppSettings &s = harness.Settings();
    // Five workers, to match lftp's --parallel=5.
    s.threadsNo = 5;
    s.blockPauseMs = 0;
    const int folders = 50, perFolder = 100;
    const QString tree = harness.Folder().File(u"tree"_s);
    MakeTree(tree, folders, perFolder, 1024);
    harness.SetBackupSet({tree});
    // 50 × 100 = 5000 files of 1 KiB.
    const int files = folders * perFolder;

    QElapsedTimer timer;
    timer.start();
    // Outcome 1 is a complete backup. Anything else prints status, problem and the plan and status
    // line counts to help explain why.
    const int outcome = harness.BackupNow(600000);
    const double ours = timer.elapsed() / 1000.0;
    if (outcome != 1)
        std::printf("  backup not complete: %s; %s; plan %lld, status %lld lines\n",
                    qPrintable(s.backupStatus), qPrintable(harness.Core().Status().backupProblem),
                    static_cast<long long>(TestFiles::Lines(s.backupListFile).size()),
                    static_cast<long long>(TestFiles::Lines(s.statusListFile).size()));
    // lftp uploads the same tree to /peer-up, beside our backup on the server.
    const double peer = Lftp(server, u"mirror -R --parallel=5 "_s + tree + u" /peer-up"_s);
    std::printf("backup of %d files of 1 KiB, 5 workers: ours %.2f s (%.0f files/s, outcome %d), "
                "lftp mirror -R --parallel=5 %.2f s (%.0f files/s); ours/peer time %.2f\n",
                files, ours, files / ours, outcome, peer, files / peer, ours / peer);

    timer.restart();
    // The server now holds our backup and lftp's copy, hence files + files in the line below.
    harness.RefreshListing(600000);
    const double listing = timer.elapsed() / 1000.0;
    const double peerList = Lftp(server, u"find / > /dev/null"_s);
    std::printf(
        "listing of the server (%d + %d files): ours %.2f s, lftp find %.2f s; ratio %.2f\n", files,
        files, listing, peerList, listing / peerList);

    harness.SelectForRestore({u"\\Drive_Root"_s});
    s.restoreFolder = harness.Folder().File(u"restored"_s);
    timer.restart();
    const int restored = harness.RestoreNow(600000);
    const double restore = timer.elapsed() / 1000.0;
    const QString peerTarget = harness.Folder().File(u"peer-restored"_s);
    // lftp fetches back its own upload, as our restore fetches ours.
    const double peerRestore = Lftp(server, u"mirror --parallel=5 /peer-up "_s + peerTarget);
    std::printf("restore of %d files, 5 workers: ours %.2f s (%.0f files/s, outcome %d), "
                "lftp mirror --parallel=5 %.2f s (%.0f files/s); ours/peer time %.2f\n",
                files, restore, files / restore, restored, peerRestore, files / peerRestore,
                restore / peerRestore);

    // The listing at scale: 100,000 files in 1,000 folders on the server.
    MakeTree(server.Root().File(u"big"_s), 1000, 100, 0);
    // The files under big are made straight into the server root, 100000 empty files, and
    // backupFolder is set to big before the listing is taken.
    s.backupFolder = u"big"_s;
    timer.restart();
    harness.RefreshListing(600000);
    const double bigList = timer.elapsed() / 1000.0;
    const double peerBig = Lftp(server, u"find /big > /dev/null"_s);
    std::printf("listing of 100000 files in 1000 folders: ours %.2f s, lftp find %.2f s; "
                "ratio %.2f\n",
                bigList, peerBig, bigList / peerBig);
    return 0;
}
