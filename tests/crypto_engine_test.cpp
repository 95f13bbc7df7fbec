#include "crypto/CRecordEngine.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Mode = CRecordEngine::Mode;

constexpr qsizetype Chunk = 4096;
constexpr qsizetype Record = 4132;
constexpr qsizetype Batch = CRecordEngine::BatchRecords * Chunk;

QByteArray Pattern(qsizetype size, unsigned seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 12) * 5) & 0xFF);
    return bytes;
}

class RecordEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::array<unsigned char, 32> key{};
        std::array<unsigned char, 16> iv{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(0x11 * i + 3);
        for (std::size_t i = 0; i < iv.size(); ++i)
            iv[i] = static_cast<unsigned char>(0xA0 + i);
        ASSERT_TRUE(cipher.SetKeyWithIv(key.data(), iv.data()));
    }

    // One record per Encrypt call in a plain loop: the bytes every run must give.
    QByteArray Reference(const QByteArray &plain)
    {
        QByteArray out;
        unsigned char record[Record];
        for (qsizetype at = 0; at < plain.size(); at += Chunk) {
            const auto count = static_cast<std::uint32_t>(std::min(Chunk, plain.size() - at));
            std::uint32_t length = sizeof record;
            EXPECT_TRUE(
                cipher.Encrypt(reinterpret_cast<const unsigned char *>(plain.constData()) + at,
                               count, record, length));
            out.append(reinterpret_cast<const char *>(record), length);
        }
        return out;
    }

    // Everything an engine hands out until it ends; result is Next()'s last value.
    QByteArray Drain(CRecordEngine &engine, std::int64_t &result)
    {
        QByteArray out;
        const unsigned char *data = nullptr;
        while ((result = engine.Next(data)) > 0)
            out.append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(result));
        return out;
    }

    // threads: asked for; used: the threads that made the records.
    QByteArray Run(Mode mode, const QString &path, std::uint64_t first, int threads,
                   std::int64_t &result, int *used = nullptr)
    {
        CRecordEngine engine;
        EXPECT_TRUE(engine.Start(cipher, mode, path, first, threads));
        if (used != nullptr)
            *used = engine.Threads();
        return Drain(engine, result);
    }

    TempFolder dir;
    WinAESwithHMAC cipher;
};

// Sizes around the record and batch boundaries, made on one thread and on
// several: the same bytes as a plain loop, and back again.
TEST_F(RecordEngine, ThreadsMakeTheSameBytesAsOneRecordAtATime)
{
    const qsizetype sizes[] = {
        0, 15, Chunk, Chunk + 1, Batch - 1, Batch, Batch + 1, 3 * Batch + Chunk, 11 * Batch + 77};
    for (qsizetype size : sizes) {
        const QByteArray plain = Pattern(size, static_cast<unsigned>(size));
        const QString plainPath = dir.Write(u"plain"_s, plain);
        const QByteArray expected = Reference(plain);
        ASSERT_EQ(static_cast<std::uint64_t>(expected.size()),
                  CRecordEngine::EncryptedSize(static_cast<std::uint64_t>(size)));
        const QString sealedPath = dir.Write(u"sealed"_s, expected);
        const int batches = static_cast<int>((size + Batch - 1) / Batch);
        for (int threads : {0, 1, 2, 3}) {
            std::int64_t result = -1;
            int used = -1;
            const QByteArray sealed = Run(Mode::Encrypt, plainPath, 0, threads, result, &used);
            EXPECT_EQ(used, std::min(threads, batches)) << size;
            EXPECT_EQ(result, 0) << size << " on " << threads;
            EXPECT_TRUE(sealed == expected) << size << " on " << threads;
            const QByteArray back = Run(Mode::Decrypt, sealedPath, 0, threads, result);
            EXPECT_EQ(result, 0) << size << " on " << threads;
            EXPECT_TRUE(back == plain) << size << " on " << threads;
        }
    }
}

// A resumed send starts at a record: what comes out is the tail of the whole
// encrypted file from that record's start.
TEST_F(RecordEngine, StartingAtARecordGivesTheTailOfTheWholeFile)
{
    const qsizetype size = 4 * Batch + 1000;
    const QByteArray plain = Pattern(size, 9);
    const QString plainPath = dir.Write(u"plain"_s, plain);
    CCommonFunctions cf;
    ASSERT_EQ(cf.EncryptFile(cipher, plainPath, dir.File(u"sealed"_s)), 1);
    const QByteArray whole = dir.Read(u"sealed"_s);
    const std::uint64_t records = static_cast<std::uint64_t>(size / Chunk + 1);

    for (std::uint64_t first :
         {std::uint64_t{1}, std::uint64_t{63}, std::uint64_t{64}, std::uint64_t{65},
          std::uint64_t{200}, records - 1, records, records + 5}) {
        for (int threads : {0, 2}) {
            std::int64_t result = -1;
            const QByteArray tail = Run(Mode::Encrypt, plainPath, first, threads, result);
            EXPECT_EQ(result, 0) << first;
            EXPECT_TRUE(tail == whole.mid(static_cast<qsizetype>(first) * Record))
                << first << " on " << threads;
        }
    }
}

// Damage in a record far into a large file, decrypted on several threads:
// exactly the records before it come out, then the failure, never more.
TEST_F(RecordEngine, DamageStopsAtTheDamagedRecordOnEveryThreadCount)
{
    const QByteArray plain = Pattern(9 * Batch + 300, 4);
    QByteArray sealed = Reference(plain);
    const qsizetype bad = 5 * 64 + 17;
    sealed[bad * Record + 50] = static_cast<char>(sealed[bad * Record + 50] ^ 0x20);
    const QString path = dir.Write(u"sealed"_s, sealed);
    for (int threads : {0, 2, 4}) {
        std::int64_t result = 0;
        const QByteArray kept = Run(Mode::Decrypt, path, 0, threads, result);
        EXPECT_EQ(result, -1) << threads;
        EXPECT_EQ(kept.size(), bad * Chunk) << threads;
        EXPECT_TRUE(kept == plain.left(bad * Chunk)) << threads;
    }
    CRecordEngine engine;
    ASSERT_TRUE(engine.Start(cipher, Mode::Decrypt, path, 0, 2));
    std::int64_t result = 0;
    Drain(engine, result);
    EXPECT_EQ(engine.LastFailure(), CRecordEngine::Failure::Cipher);
    EXPECT_TRUE(engine.ErrorText().startsWith(u"Decrypt(2): Decryption failed - "_s))
        << engine.ErrorText().toStdString();
    const unsigned char *data = nullptr;
    EXPECT_EQ(engine.Next(data), -1); // and stays failed
}

// A file written to, cut or grown while it is read never comes out whole:
// the engine fails before it reports the end.
TEST_F(RecordEngine, AFileChangedWhileItIsReadFails)
{
    struct Case {
        const char *what;
        qsizetype size;
        int threads;
        void (*change)(int fd, qsizetype size);
    };
    const Case cases[] = {
        // More batches than the engine makes ahead while the first is out.
        {"bytes rewritten in place", 20 * Batch, 2,
         [](int fd, qsizetype size) { ASSERT_EQ(::pwrite(fd, "x", 1, size / 2), 1); }},
        {"grown", 20 * Batch, 2,
         [](int fd, qsizetype size) { ASSERT_EQ(::pwrite(fd, "x", 1, size), 1); }},
        {"cut short", 20 * Batch + 5, 3,
         [](int fd, qsizetype size) { ASSERT_EQ(::ftruncate(fd, size - 3 * Batch), 0); }},
        {"rewritten, read on the caller's thread", 3 * Batch, 0,
         [](int fd, qsizetype) { ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1); }},
    };
    for (const Case &c : cases) {
        const QString path = dir.Write(u"plain"_s, Pattern(c.size, 2));
        // An old modification time, so that the change shows whatever the clock's grain.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, LocalFile::Native(path).constData(), old, 0), 0);

        CRecordEngine engine;
        ASSERT_TRUE(engine.Start(cipher, Mode::Encrypt, path, 0, c.threads));
        const unsigned char *data = nullptr;
        ASSERT_GT(engine.Next(data), 0) << c.what;
        const int fd = ::open(LocalFile::Native(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        c.change(fd, c.size);
        ::close(fd);
        std::int64_t result = 0;
        Drain(engine, result);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(engine.LastFailure(), CRecordEngine::Failure::Changed) << c.what;
        EXPECT_EQ(engine.ErrorText(), path + u" changed while it was read"_s) << c.what;
    }

    // EncryptFile of a file that an append goes on growing fails the same way.
    const QString path = dir.Write(u"growing"_s, Pattern(64 * Batch, 3));
    std::atomic<int> appended{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = ::open(LocalFile::Native(path).constData(), O_WRONLY | O_APPEND);
        // Bounded, should the encryption never end.
        for (int i = 0; i < 10000000 && !done && ::write(fd, "z", 1) == 1; ++i)
            ++appended;
        ::close(fd);
    });
    while (appended == 0)
        std::this_thread::yield();
    CCommonFunctions cf;
    const int encrypted = cf.EncryptFile(cipher, path, dir.File(u"sealed"_s));
    done = true;
    writer.join();
    EXPECT_EQ(encrypted, 0);
    EXPECT_TRUE(cf.lastError.endsWith(u" changed while it was read"_s))
        << cf.lastError.toStdString();
}

// A pipe has no size and no offsets: it is read in order to its end.
TEST_F(RecordEngine, APipeIsReadInOrderToItsEnd)
{
    const QByteArray plain = Pattern(2 * Batch + 4097, 6);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        int error = 0;
        LocalFile::WriteAll(ends[1], plain.constData(), plain.size(), error);
        ::close(ends[1]);
    });
    CRecordEngine engine;
    const bool started = engine.Start(cipher, Mode::Encrypt,
                                      u"/dev/fd/"_s + QString::number(ends[0]), 0, 2);
    ::close(ends[0]);
    std::int64_t result = -1;
    const QByteArray sealed = started ? Drain(engine, result) : QByteArray();
    writer.join();
    ASSERT_TRUE(started) << engine.ErrorText().toStdString();
    EXPECT_EQ(engine.SourceSize(), -1);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sealed == Reference(plain));
}

// Left early, with batches made ahead and threads waiting for room: Stop and
// the destructor end every thread (the sanitizers see to what is left).
TEST_F(RecordEngine, AnEngineLeftEarlyEndsItsThreads)
{
    const QString path = dir.Write(u"plain"_s, Pattern(20 * Batch, 5));
    for (bool stop : {true, false}) {
        CRecordEngine engine;
        ASSERT_TRUE(engine.Start(cipher, Mode::Encrypt, path, 0, 2));
        const unsigned char *data = nullptr;
        ASSERT_GT(engine.Next(data), 0);
        if (stop) {
            engine.Stop();
            EXPECT_EQ(engine.Next(data), -1);
            EXPECT_EQ(engine.Threads(), 0);
        }
    }
    CRecordEngine engine;
    EXPECT_FALSE(engine.Start(cipher, Mode::Encrypt, dir.File(u"missing"_s)));
    EXPECT_EQ(engine.LastFailure(), CRecordEngine::Failure::Open);
    const unsigned char *data = nullptr;
    EXPECT_EQ(engine.Next(data), -1);
}

} // namespace
