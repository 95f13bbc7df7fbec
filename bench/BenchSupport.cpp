/*
 * Helpers shared by the transfer benches, kept apart and without shared state: elapsed seconds
 * from a steady-clock start, a reproducible pseudo-random data file written in 1 MiB chunks, the
 * up/ and down/ paths with the data file placed in up/, a file's size through stat, the machine's
 * busy CPU seconds from the first line of /proc/stat, and the first three fields of /proc/loadavg.
 */
#include "BenchSupport.h"

#include "settings/LocalFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace BenchSupport {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool MakeFile(const QString &path, std::int64_t size, std::uint32_t seed)
{
    LocalFile file;
    if (!file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate))
        return false;
    // One MiB is a multiple of four, so the inner loop fills the chunk exactly with 4-byte words.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    std::uint32_t x = seed;
    for (std::int64_t at = 0; at < size; at += chunk.size()) {
        for (qsizetype i = 0; i < chunk.size(); i += 4) {
            // A linear congruential step that wraps modulo 2^32 through unsigned overflow; the
            // same seed always gives the same bytes.
            x = x * 1664525 + 1013904223;
            std::memcpy(chunk.data() + i, &x, 4);
        }
        // The last write is cut to what remains: for a size of 1.5 MiB the second pass writes
        // 524288 bytes. A size of 0 skips the loop and leaves an empty, truncated file.
        if (!file.WriteAll(chunk.constData(), std::min<std::int64_t>(chunk.size(), size - at)))
            return false;
    }
    return true;
}

bool MakeTransferFolders(const QString &root, std::int64_t size, std::uint32_t seed, QString &up,
                         QString &down)
{
    // Both paths end in a slash so callers can append file names directly; only up/ is created
    // here, and mkdir's result is not checked.
    up = root + u"/up/"_s;
    down = root + u"/down/"_s;
    ::mkdir(LocalFile::Native(up).constData(), 0755);
    if (!MakeFile(up + u"bench.bin"_s, size, seed)) {
        std::printf("cannot write the test file\n");
        return false;
    }
    return true;
}

std::int64_t SizeOf(const QString &path)
{
    struct stat st = {};
    // -1 when stat fails, for example on a missing file.
    return ::stat(LocalFile::Native(path).constData(), &st) == 0 ? st.st_size : -1;
}

double MachineBusySeconds()
{
    QByteArray stat;
    if (!LocalFile::ReadAll(u"/proc/stat"_s, stat))
        return 0;
    // "cpu  user nice system idle iowait irq softirq steal ..."
    std::istringstream line(stat.left(stat.indexOf('\n')).toStdString());
    std::string label;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // A field that cannot be parsed reads as 0, so a short line undercounts rather than fails.
    line >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (label != "cpu" || ticks <= 0)
        return 0;
    // Idle and iowait are left out. Ticks become seconds through the clock rate: 250000 ticks at
    // 100 per second give 2500 s.
    return static_cast<double>(user + nice + system + irq + softirq) / static_cast<double>(ticks);
}

QByteArray Load()
{
    QByteArray load;
    LocalFile::ReadAll(u"/proc/loadavg"_s, load);
    // Cuts before the third space: "0.52 0.48 0.40 1/234 5678" gives "0.52 0.48 0.40". With fewer
    // than three spaces, or an empty read, the whole content is returned.
    return load.left(load.indexOf(' ', load.indexOf(' ', load.indexOf(' ') + 1) + 1));
}

} // namespace BenchSupport
