// EncryptFile and DecryptFile on a 256 MiB file, beside the AES-256-CBC and
// HMAC-SHA1 rates of `openssl speed` at 4096-byte blocks measured in the same
// run. Every byte goes through both, so one core cannot go past the combined
// limit 1 / (1/aes + 1/hmac); the file operations make their records on every
// core and are meant to reach at least 1.5 times that limit in wall-clock time
// on two cores, the file reads and writes included.
//
// The limit comes from openssl's CPU-time figures (its default), which a
// shared machine disturbs least; the limit from its wall-clock figures
// (-elapsed) is shown beside. Our CPU seconds (all threads, user and system)
// tell how much the reads, writes and hand-overs cost on top of the cipher.
// The same files made on one thread show what the threads bring. A plain
// copy of the encrypted file measures what its reads and writes cost here,
// and with it the most two cores can give: the cipher's CPU time plus the
// copy's, shared by the cores. The load of
// the machine is printed first and last: on a busy machine the figures say
// little.
#include "crypto/CRecordEngine.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t FileSize = 256LL * 1024 * 1024;
constexpr double MiB = 1024.0 * 1024.0;

// Bytes per second of one `openssl speed -mr` run at 4096-byte blocks, in CPU
// time or with elapsed in wall-clock time; 0 when it fails.
double OpensslRate(const char *arguments, bool elapsed)
{
    const std::string command = std::string("openssl speed -mr -seconds 1 -bytes 4096 ")
                                + (elapsed ? "-elapsed " : "") + arguments + " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    double rate = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "+F:<index>:<name>:<bytes per second>"
        if (std::strncmp(line, "+F:", 3) != 0)
            continue;
        const char *last = std::strrchr(line, ':');
        if (last != nullptr)
            rate = std::strtod(last + 1, nullptr);
    }
    ::pclose(pipe);
    return rate;
}

double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timing {
    double cpu = 0;  // best CPU seconds of the runs
    double wall = 0; // best wall-clock seconds of the runs
    bool ok = true;
};

// prepare runs untimed before each run.
template <typename Prepare, typename Work>
Timing Best(int runs, Prepare prepare, Work work)
{
    Timing best{1e30, 1e30, true};
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!work())
            return Timing{0, 0, false};
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best.cpu = std::min(best.cpu, CpuSeconds() - cpuStart);
        best.wall = std::min(best.wall, took.count());
    }
    return best;
}

struct Limits {
    double cpu = 0;  // from openssl's CPU-time rates
    double wall = 0; // from openssl's wall-clock rates
};

void Row(const char *what, double mib, const Timing &timing, const Limits &limit)
{
    const double wall = mib / timing.wall;
    const auto ratio = [](double rate, double of) { return of > 0 ? rate / of : 0.0; };
    std::printf("  %-22s %7.1f MiB/s wall  %5.2f of the limit  (%4.2f of the wall-clock limit)"
                "  %6.3f s CPU\n",
                what, wall, ratio(wall, limit.cpu), ratio(wall, limit.wall), timing.cpu);
}

// The file operation's loop, with the records made on the caller's thread only.
bool ConvertOnOneThread(WinAESwithHMAC &cipher, CRecordEngine::Mode mode, const QString &source,
                        const QString &target)
{
    LocalFile out;
    if (!out.Open(target, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate))
        return false;
    CRecordEngine engine;
    if (!engine.Start(cipher, mode, source, 0, 0))
        return false;
    const unsigned char *data = nullptr;
    std::int64_t made = 0;
    while ((made = engine.Next(data)) > 0)
        if (!out.WriteAll(reinterpret_cast<const char *>(data), made))
            return false;
    return made == 0;
}

// Reads source and writes target in 1 MiB blocks, the engine's file work
// without the cipher.
bool PlainCopy(const QString &source, const QString &target)
{
    LocalFile in;
    LocalFile out;
    if (!in.Open(source, LocalFile::ForRead)
        || !out.Open(target, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate))
        return false;
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.Handle(), block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!out.WriteAll(block.data(), got))
            return false;
    }
}

void PrintLoad(const char *when)
{
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f on %u cores\n", when, load[0], load[1],
                    load[2], std::thread::hardware_concurrency());
}

} // namespace

int main()
{
    // On tmpfs unless TMPDIR says otherwise: the kernel's writeback of a disk
    // folder runs on the same cores, at times of its own, and the figures
    // would then swing from run to run with it.
    const char *base = std::getenv("TMPDIR");
    struct stat shm = {};
    const bool tmpfs = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)
                       && ::access("/dev/shm", W_OK) == 0;
    std::string folder = std::string(base && *base ? base
                                     : tmpfs       ? "/dev/shm"
                                                   : "/tmp")
                         + "/larkvault-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const QString dir = ByteText::Text(QByteArray(folder.c_str()));
    const QString plainPath = dir + QStringLiteral("/plain");
    const QString sealedPath = dir + QStringLiteral("/sealed");
    const QString backPath = dir + QStringLiteral("/back");
    const QString onePath = dir + QStringLiteral("/one");
    const QString copyPath = dir + QStringLiteral("/copy");

    PrintLoad("before");
    WinAESwithHMAC cipher;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    if (!cipher.GenerateRandom(key.data(), 32) || !cipher.GenerateRandom(iv.data(), 16)
        || !cipher.SetKeyWithIv(key.data(), iv.data())) {
        std::fprintf(stderr, "cipher: %s\n", cipher.LastErrorReason().c_str());
        return 1;
    }

    {
        std::vector<unsigned char> block(1 << 20);
        cipher.GenerateRandom(block.data(), static_cast<std::uint32_t>(block.size()));
        LocalFile file;
        if (!file.Open(plainPath, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate))
            return 1;
        for (std::int64_t done = 0; done < FileSize;
             done += static_cast<std::int64_t>(block.size())) {
            block[0] = static_cast<unsigned char>(done >> 20); // no two MiB alike
            if (!file.WriteAll(reinterpret_cast<const char *>(block.data()),
                               static_cast<std::int64_t>(block.size())))
                return 1;
        }
    }

    // The peers first, so both sides run on the same machine state.
    const auto combined = [](double a, double b) {
        return a > 0 && b > 0 ? 1 / (1 / a + 1 / b) : 0;
    };
    double aesEncrypt[2];
    double aesDecrypt[2];
    double hmac[2];
    for (int elapsed = 0; elapsed < 2; ++elapsed) {
        aesEncrypt[elapsed] = OpensslRate("-evp aes-256-cbc", elapsed) / MiB;
        aesDecrypt[elapsed] = OpensslRate("-decrypt -evp aes-256-cbc", elapsed) / MiB;
        hmac[elapsed] = OpensslRate("-hmac sha1", elapsed) / MiB;
    }
    const Limits encryptLimit{combined(aesEncrypt[0], hmac[0]), combined(aesEncrypt[1], hmac[1])};
    const Limits decryptLimit{combined(aesDecrypt[0], hmac[0]), combined(aesDecrypt[1], hmac[1])};

    // Each run writes a new target, as the transfers do: emptying the last
    // run's output would first wait for its pages still on their way to disk.
    CCommonFunctions cf;
    const Timing encryptFile = Best(
        3, [&] { LocalFile::Remove(sealedPath); },
        [&] { return cf.EncryptFile(cipher, plainPath, sealedPath) == 1; });
    const Timing decryptFile = Best(
        3, [&] { LocalFile::Remove(backPath); },
        [&] { return cf.DecryptFile(cipher, sealedPath, backPath) == 1; });
    const Timing encryptOne = Best(
        2, [&] { LocalFile::Remove(onePath); },
        [&] {
            return ConvertOnOneThread(cipher, CRecordEngine::Mode::Encrypt, plainPath, onePath);
        });
    const Timing decryptOne = Best(
        2, [&] { LocalFile::Remove(onePath); },
        [&] {
            return ConvertOnOneThread(cipher, CRecordEngine::Mode::Decrypt, sealedPath, onePath);
        });

    const Timing plainCopy = Best(
        3, [&] { LocalFile::Remove(copyPath); }, [&] { return PlainCopy(sealedPath, copyPath); });

    // The cipher alone on 4096-byte chunks in memory, to tell file costs from cipher costs.
    std::vector<unsigned char> chunk(4096, 0x5A);
    std::vector<unsigned char> record(4132 + 64);
    const int rounds = 32768; // 128 MiB
    const auto nothing = [] {};
    const Timing memoryEncrypt = Best(2, nothing, [&] {
        for (int i = 0; i < rounds; ++i) {
            std::uint32_t length = 4132;
            if (!cipher.Encrypt(chunk.data(), 4096, record.data() + 32, length))
                return false;
        }
        return true;
    });
    std::vector<unsigned char> plain(4112);
    const Timing memoryDecrypt = Best(2, nothing, [&] {
        for (int i = 0; i < rounds; ++i) {
            std::uint32_t length = 4112;
            if (!cipher.Decrypt(record.data() + 32, 4132, plain.data(), length))
                return false;
        }
        return true;
    });

    LocalFile::Remove(plainPath);
    LocalFile::Remove(sealedPath);
    LocalFile::Remove(backPath);
    LocalFile::Remove(onePath);
    LocalFile::Remove(copyPath);
    ::rmdir(folder.c_str());

    if (!encryptFile.ok || !decryptFile.ok || !encryptOne.ok || !decryptOne.ok || !memoryEncrypt.ok
        || !memoryDecrypt.ok || !plainCopy.ok) {
        std::fprintf(stderr, "a run failed: %s\n", cf.lastError.toStdString().c_str());
        return 1;
    }

    const double fileMiB = static_cast<double>(FileSize) / MiB;
    const double memoryMiB = rounds * 4096.0 / MiB;
    std::printf("openssl speed, 4096-byte blocks (this run):      CPU time   wall-clock\n");
    const auto peer = [](const char *what, const double *rate) {
        std::printf("  %-34s %9.1f %9.1f MiB/s\n", what, rate[0], rate[1]);
    };
    peer("AES-256-CBC encrypt", aesEncrypt);
    peer("AES-256-CBC decrypt", aesDecrypt);
    peer("HMAC-SHA1", hmac);
    const double encryptLimits[2] = {encryptLimit.cpu, encryptLimit.wall};
    const double decryptLimits[2] = {decryptLimit.cpu, decryptLimit.wall};
    peer("limit encrypt 1/(1/aes+1/hmac)", encryptLimits);
    peer("limit decrypt 1/(1/aes+1/hmac)", decryptLimits);
    std::printf("Larkvault, 256 MiB file in %s (plaintext MiB per second, best of 3):\n",
                folder.c_str());
    Row("EncryptFile", fileMiB, encryptFile, encryptLimit);
    Row("DecryptFile", fileMiB, decryptFile, decryptLimit);
    std::printf("The same on one thread (best of 2):\n");
    Row("encrypt, one thread", fileMiB, encryptOne, encryptLimit);
    Row("decrypt, one thread", fileMiB, decryptOne, decryptLimit);
    std::printf("The file work alone, and what it leaves room for (best of 3):\n");
    std::printf("  %-22s %7.1f MiB/s wall  %26s  %6.3f s CPU\n", "plain copy, 1 MiB blocks",
                fileMiB / plainCopy.wall, "", plainCopy.cpu);
    // Both directions make their tags sixteen at a time and their cipher
    // past openssl's one-chain figure, so the ceiling on these cores is the
    // one-thread run's CPU (cipher and file work) shared by all of them.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    if (decryptLimit.cpu > 0 && decryptOne.cpu > 0)
        std::printf("  DecryptFile ceiling on %u cores from its one-thread CPU: %.2f of the limit;"
                    " it kept %.2f cores busy\n",
                    cores, cores * fileMiB / decryptOne.cpu / decryptLimit.cpu,
                    decryptFile.cpu / decryptFile.wall);
    std::printf("Larkvault cipher alone, 4096-byte chunks in memory (best of 2):\n");
    Row("Encrypt (two buffers)", memoryMiB, memoryEncrypt, encryptLimit);
    Row("Decrypt (two buffers)", memoryMiB, memoryDecrypt, decryptLimit);
    std::printf("goal: EncryptFile and DecryptFile at least 1.50 of the limit\n");
    PrintLoad("after");
    return 0;
}
