// Planning and merging a large backup set, beside find(1) walking the same
// tree in the same run (warm caches). Goal: planning within 3x find's time,
// and twice the files taking about twice the time.
#include "backup/BackupPlanner.h"
#include "backup/BackupRecord.h"
#include "backup/ListReader.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Trees and user folders stay here between runs, so later runs skip the slow creation.
const QByteArray Base = "/tmp/larkvault-plan-bench";

void MakeFolder(const QByteArray &path)
{
    ::mkdir(path.constData(), 0755);
}

// folders x 100 files of a few bytes, made once and kept for later runs.
QString Tree(int folders)
{
    // One tree per folder count. The .done marker is written last, so a creation that was cut
    // short is redone on the next run.
    const QByteArray root = Base + "/tree-" + QByteArray::number(folders);
    const QByteArray done = root + ".done";
    if (LocalFile::Exists(ByteText::Text(done)))
        return ByteText::Text(root);
    std::printf("creating %d files in %s ...\n", folders * 100, root.constData());
    std::fflush(stdout);
    MakeFolder(Base);
    MakeFolder(root);
    for (int d = 0; d < folders; ++d) {
        // Folders are grouped a hundred to a group: folder 250 lands in group2.
        const QByteArray group = root + "/group" + QByteArray::number(d / 100);
        MakeFolder(group);
        const QByteArray folder = group + "/folder" + QByteArray::number(d);
        MakeFolder(folder);
        for (int f = 0; f < 100; ++f) {
            const QByteArray file = folder + "/file" + QByteArray::number(f) + ".txt";
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                // Each file holds only its own index, so the tree is mostly entry metadata.
                const QByteArray body = QByteArray::number(d * 100 + f);
                if (::write(fd, body.constData(), static_cast<size_t>(body.size())) < 0)
                    std::perror("write");
                ::close(fd);
            }
        }
    }
    // Written only after every file exists.
    LocalFile::WriteAtomically(ByteText::Text(done), "done\n");
    return ByteText::Text(root);
}

// Milliseconds of the fastest round. prepare runs before the clock starts, so it is never counted.
double Best(int rounds, const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

void Find(const QString &root)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    // One line per file with path, size and modification time, thrown away. Waits without limit.
    p.start(u"find"_s, {root, u"-type"_s, u"f"_s, u"-printf"_s, u"%p,%s,%T@\\n"_s});
    p.waitForFinished(-1);
}

QByteArray Read(const QString &path)
{
    QByteArray content;
    // The read result is ignored, so a failed read gives empty content.
    LocalFile::ReadAll(path, content);
    return content;
}

void Measure(int folders)
{
    const QString root = Tree(folders);
    const QString user = ByteText::Text(Base + "/user-" + QByteArray::number(folders));
    MakeFolder(LocalFile::Native(user));
    const BackupPlanner::Files files = BackupPlanner::Files::In(user);
    // The backup set holds just the tree's root, one line.
    LocalFile::WriteAtomically(files.backupSet, LocalFile::Native(root) + '\n');
    BackupPlanner planner(files);
    const auto none = [] {};

    Find(root); // warm the caches
    // Warms the planner too, so the timed rounds all start from warm caches.
    planner.PlanBackupRun(0);
    const double find = Best(5, none, [&] { Find(root); });
    int total = 0;
    // Removing the status before each round makes every round a full first plan. The count it
    // returns is used as the file total.
    const double plan = Best(
        5, [&] { LocalFile::Remove(files.status); }, [&] { total = planner.PlanBackupRun(0); });

    // Everything sent: the plan becomes the status with full counts.
    QStringList planned;
    // Each parsed plan line becomes a status line marked as sent in full. Lines that fail to parse
    // are left out.
    ListReader::ReadLines(files.plan, planned);
    QByteArray fullStatus;
    for (const QString &line : std::as_const(planned)) {
        BackupRecord r;
        if (BackupRecord::Parse(line, r))
            fullStatus += ByteText::Bytes(r.SentInFull()) + '\n';
    }
    const QByteArray fullPlan = Read(files.plan);
    // With every file sent, re-planning is expected to carry all of them and leave no plan
    // records; allCarried checks this.
    const double replan = Best(
        5, [&] { LocalFile::WriteAtomically(files.status, fullStatus); },
        [&] { planner.PlanBackupRun(1); });
    const bool allCarried = planner.planRecords == 0;

    // Plan and status are restored and the log removed before each merge, because a merge changes
    // them.
    const double merge = Best(
        5,
        [&] {
            LocalFile::WriteAtomically(files.plan, fullPlan);
            LocalFile::WriteAtomically(files.status, fullStatus);
            LocalFile::Remove(files.log);
        },
        [&] { planner.MergeBackupResults(); });
    // Complete only if the merge counted every planned file and left no plan records.
    const bool allComplete = planner.completedFiles == total && planner.planRecords == 0;

    std::printf("%7d files  find %8.1f ms  plan %8.1f ms (%.2fx)  incremental re-plan %8.1f ms "
                "(%.2fx)%s  merge %8.1f ms%s\n",
                total, find, plan, plan / find, replan, replan / find,
                allCarried ? "" : " [NOT ALL CARRIED]", merge,
                allComplete ? "" : " [NOT ALL COMPLETE]");
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::printf("planning a backup set (best of 5, warm), beside find -printf '%%p,%%s,%%T@'\n");
    // 100000 and then 200000 files, to check that twice the files take about twice the time.
    Measure(1000);
    Measure(2000);
    return 0;
}
