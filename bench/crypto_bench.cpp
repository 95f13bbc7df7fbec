// EncryptFile and DecryptFile on a 256 MiB file, beside the AES-256-CBC and
// HMAC-SHA1 rates of `openssl speed` at 4096-byte blocks measured in the same
// run. The file operations must reach 0.8 of the combined limit
// 1 / (1/aes + 1/hmac), since every byte goes through both.
//
// The machine is shared, so both sides are timed in CPU seconds of their own
// process (openssl speed's default; ours counts user and system time, so the
// file reads and writes are charged to us). Wall-clock rates are shown beside.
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
#include <vector>

#include <ctime>

#include <unistd.h>

namespace {

constexpr std::int64_t FileSize = 256LL * 1024 * 1024;
constexpr double MiB = 1024.0 * 1024.0;

// Bytes per second of one `openssl speed -mr` run at 4096-byte blocks; 0 when it fails.
double OpensslRate(const char *arguments)
{
    const std::string command =
        std::string("openssl speed -mr -seconds 1 -bytes 4096 ") + arguments + " 2>/dev/null";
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

template <typename Work>
Timing Best(int runs, Work work)
{
    Timing best{1e30, 1e30, true};
    for (int i = 0; i < runs; ++i) {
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

void Row(const char *what, double mib, const Timing &timing, double limit)
{
    const double rate = mib / timing.cpu;
    std::printf("  %-26s %8.1f MiB/s CPU  %5.2f of the limit   (wall %8.1f MiB/s)\n", what, rate,
                limit > 0 ? rate / limit : 0.0, mib / timing.wall);
}

} // namespace

int main()
{
    const char *base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/larkvault-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const QString dir = ByteText::Text(QByteArray(folder.c_str()));
    const QString plainPath = dir + QStringLiteral("/plain");
    const QString sealedPath = dir + QStringLiteral("/sealed");
    const QString backPath = dir + QStringLiteral("/back");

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
        for (std::int64_t done = 0; done < FileSize; done += static_cast<std::int64_t>(block.size())) {
            block[0] = static_cast<unsigned char>(done >> 20); // no two MiB alike
            if (!file.WriteAll(reinterpret_cast<const char *>(block.data()),
                               static_cast<std::int64_t>(block.size())))
                return 1;
        }
    }

    // The peers first, so both sides run on the same machine state.
    const double aesEncrypt = OpensslRate("-evp aes-256-cbc") / MiB;
    const double aesDecrypt = OpensslRate("-decrypt -evp aes-256-cbc") / MiB;
    const double hmac = OpensslRate("-hmac sha1") / MiB;
    const auto combined = [](double a, double b) { return a > 0 && b > 0 ? 1 / (1 / a + 1 / b) : 0; };
    const double encryptLimit = combined(aesEncrypt, hmac);
    const double decryptLimit = combined(aesDecrypt, hmac);

    CCommonFunctions cf;
    const Timing encryptFile =
        Best(3, [&] { return cf.EncryptFile(cipher, plainPath, sealedPath) == 1; });
    const Timing decryptFile =
        Best(3, [&] { return cf.DecryptFile(cipher, sealedPath, backPath) == 1; });

    // The cipher alone on 4096-byte chunks in memory, to tell file costs from cipher costs.
    std::vector<unsigned char> chunk(4096, 0x5A);
    std::vector<unsigned char> record(4132 + 64);
    const int rounds = 32768; // 128 MiB
    const Timing memoryEncrypt = Best(2, [&] {
        for (int i = 0; i < rounds; ++i) {
            std::uint32_t length = 4132;
            if (!cipher.Encrypt(chunk.data(), 4096, record.data() + 32, length))
                return false;
        }
        return true;
    });
    std::vector<unsigned char> plain(4112);
    const Timing memoryDecrypt = Best(2, [&] {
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
    ::rmdir(folder.c_str());

    if (!encryptFile.ok || !decryptFile.ok || !memoryEncrypt.ok || !memoryDecrypt.ok) {
        std::fprintf(stderr, "a run failed: %s\n", cf.lastError.toStdString().c_str());
        return 1;
    }

    const double fileMiB = static_cast<double>(FileSize) / MiB;
    const double memoryMiB = rounds * 4096.0 / MiB;
    std::printf("openssl speed, 4096-byte blocks, CPU time (this run):\n");
    std::printf("  %-34s %9.1f MiB/s\n", "AES-256-CBC encrypt", aesEncrypt);
    std::printf("  %-34s %9.1f MiB/s\n", "AES-256-CBC decrypt", aesDecrypt);
    std::printf("  %-34s %9.1f MiB/s\n", "HMAC-SHA1", hmac);
    std::printf("  %-34s %9.1f MiB/s\n", "limit encrypt 1/(1/aes+1/hmac)", encryptLimit);
    std::printf("  %-34s %9.1f MiB/s\n", "limit decrypt 1/(1/aes+1/hmac)", decryptLimit);
    std::printf("Larkvault, 256 MiB file in %s (plaintext MiB per second, best of 3):\n",
                folder.c_str());
    Row("EncryptFile", fileMiB, encryptFile, encryptLimit);
    Row("DecryptFile", fileMiB, decryptFile, decryptLimit);
    std::printf("Larkvault cipher alone, 4096-byte chunks in memory (best of 2):\n");
    Row("Encrypt (two buffers)", memoryMiB, memoryEncrypt, encryptLimit);
    Row("Decrypt (two buffers)", memoryMiB, memoryDecrypt, decryptLimit);
    return 0;
}
