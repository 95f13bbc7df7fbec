#include "crypto/WinAESException.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "support/FtpChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>

#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray Pattern(qsizetype size, unsigned seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + seed * 101 + (i >> 9)) & 0xFF);
    return bytes;
}

std::array<unsigned char, 32> MasterKey(unsigned char first = 0x40)
{
    std::array<unsigned char, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(first + 3 * i);
    return key;
}

std::array<unsigned char, 16> Iv()
{
    std::array<unsigned char, 16> iv{};
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<unsigned char>(0xF0 - i);
    return iv;
}

qsizetype EncryptedSize(qsizetype n)
{
    const qsizetype rest = n % 4096;
    return 4132 * (n / 4096) + (rest ? rest - rest % 16 + 36 : 0);
}

class EncryptedFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(cipher.SetKeyWithIv(MasterKey().data(), Iv().data())); }

    // Encrypts content as file "plain" into "sealed" and returns the sealed bytes.
    QByteArray Seal(const QByteArray &content)
    {
        const QString plain = dir.Write(u"plain"_s, content);
        EXPECT_EQ(cf.EncryptFile(cipher, plain, dir.File(u"sealed"_s)), 1)
            << cf.lastError.toStdString();
        return dir.Read(u"sealed"_s);
    }
    // Decrypts sealed bytes into "out"; returns the result, the output is in dir.Read("out").
    int Unseal(const QByteArray &sealed, WinAESwithHMAC &with)
    {
        const QString source = dir.Write(u"download"_s, sealed);
        return cf.DecryptFile(with, source, dir.File(u"out"_s));
    }
    int Unseal(const QByteArray &sealed) { return Unseal(sealed, cipher); }

    TempFolder dir;
    CCommonFunctions cf;
    WinAESwithHMAC cipher;
};

TEST_F(EncryptedFiles, SizesFollowTheRecordLayoutAndRoundTrip)
{
    for (qsizetype size : {0, 1, 15, 16, 100, 4095, 4096, 4097, 8192, 3 * 4096 + 200}) {
        const QByteArray content = Pattern(size);
        const QByteArray sealed = Seal(content);
        EXPECT_EQ(sealed.size(), EncryptedSize(size)) << size;
        ASSERT_EQ(Unseal(sealed), 1) << size << ' ' << cf.lastError.toStdString();
        EXPECT_EQ(dir.Read(u"out"_s), content) << size;
    }
    EXPECT_EQ(EncryptedSize(0), 0);
    EXPECT_EQ(EncryptedSize(15), 36);
    EXPECT_EQ(EncryptedSize(100), 132);
    EXPECT_EQ(EncryptedSize(4096), 4132);
    EXPECT_EQ(EncryptedSize(4097), 4132 + 36);
}

TEST_F(EncryptedFiles, RecordsCarryNoPosition)
{
    // Equal chunks give equal records, wherever they stand and in whatever file.
    const QByteArray chunk = Pattern(4096, 7);
    const QByteArray other = Pattern(4096, 2);
    const QByteArray tail = Pattern(100, 8);
    const QByteArray sealed = Seal(chunk + chunk + other + tail);
    ASSERT_EQ(sealed.size(), 3 * 4132 + 132);
    EXPECT_EQ(sealed.mid(0, 4132), sealed.mid(4132, 4132));
    EXPECT_EQ(Seal(chunk + Pattern(5000, 9)).left(4132), sealed.left(4132));

    // Cut at a record boundary, or full records swapped or repeated: still valid.
    const QByteArray first = sealed.left(4132);
    const QByteArray third = sealed.mid(2 * 4132, 4132);
    const QByteArray last = sealed.mid(3 * 4132);
    EXPECT_EQ(Unseal(first), 1);
    EXPECT_EQ(dir.Read(u"out"_s), chunk);
    EXPECT_EQ(Unseal(third + first + third + last), 1);
    EXPECT_EQ(dir.Read(u"out"_s), QByteArray(other + chunk + other + tail));
}

TEST_F(EncryptedFiles, DamageFailsAndKeepsWhatCameBefore)
{
    const QByteArray content = Pattern(2 * 4096 + 300);
    const QByteArray sealed = Seal(content);

    struct Case {
        const char *what;
        QByteArray damaged;
        QByteArray kept;
        const char *reason;
    };
    QByteArray flipSecond = sealed;
    flipSecond[4132 + 17] = static_cast<char>(flipSecond[4132 + 17] ^ 0x04);
    QByteArray flipLastTag = sealed;
    flipLastTag[flipLastTag.size() - 1] = static_cast<char>(flipLastTag.back() ^ 0x01);
    QByteArray flipFirst = sealed;
    flipFirst[3] = static_cast<char>(flipFirst[3] ^ 0x80);
    const Case cases[] = {
        {"last byte cut", sealed.chopped(1), content.left(8192), nullptr},
        {"cut inside a tag", sealed.left(4132 + 4132 + 10), content.left(8192), nullptr},
        {"byte in the second record", flipSecond, content.left(4096),
         "Decrypt(2): Decryption failed - NTE_BAD_"},
        {"byte in the last tag", flipLastTag, content.left(8192),
         "Decrypt(2): Decryption failed - NTE_BAD_HASH (0x80090002)"},
        {"byte in the first record", flipFirst, QByteArray(),
         "Decrypt(2): Decryption failed - NTE_BAD_"},
    };
    for (const Case &c : cases) {
        cf.lastError.clear();
        EXPECT_EQ(Unseal(c.damaged), 0) << c.what;
        EXPECT_EQ(dir.Read(u"out"_s), c.kept) << c.what;
        EXPECT_FALSE(cf.lastError.isEmpty()) << c.what;
        if (c.reason) {
            EXPECT_TRUE(cf.lastError.startsWith(QLatin1String(c.reason)))
                << c.what << ": " << cf.lastError.toStdString();
        }
    }

    // Another KEY1 fails at the first record.
    WinAESwithHMAC other;
    ASSERT_TRUE(other.SetKeyWithIv(MasterKey(0x41).data(), Iv().data()));
    EXPECT_EQ(Unseal(sealed, other), 0);
    EXPECT_EQ(dir.Read(u"out"_s), QByteArray());
}

TEST_F(EncryptedFiles, NothingIsWrittenWhenAFileCannotBeOpened)
{
    const QString plain = dir.Write(u"plain"_s, Pattern(5000));
    const QString existing = dir.Write(u"existing"_s, "keep me");
    const QString missing = dir.File(u"missing"_s);
    const QString noFolder = dir.File(u"no/such/folder/out"_s);

    for (auto op : {&CCommonFunctions::EncryptFile, &CCommonFunctions::DecryptFile}) {
        cf.lastError.clear();
        EXPECT_EQ((cf.*op)(cipher, missing, existing), 0);
        EXPECT_EQ(dir.Read(u"existing"_s), "keep me");
        EXPECT_TRUE(cf.lastError.contains(missing));
        EXPECT_EQ((cf.*op)(cipher, plain, noFolder), 0);
        EXPECT_EQ((cf.*op)(cipher, dir.Path(), dir.File(u"x"_s)), 0); // a folder is no source
        // The same file as source and target is refused before it is emptied.
        EXPECT_EQ((cf.*op)(cipher, plain, plain), 0);
        EXPECT_EQ(dir.Read(u"plain"_s), Pattern(5000));
    }

    // An unkeyed cipher fails at the first chunk; an empty file needs no key.
    WinAESwithHMAC unkeyed;
    EXPECT_EQ(cf.EncryptFile(unkeyed, plain, dir.File(u"sealed"_s)), 0);
    EXPECT_EQ(cf.lastError, u"Encrypt(2): Encryption failed - NTE_BAD_KEY (0x80090003)"_s);
    const QString empty = dir.Write(u"empty"_s, QByteArray());
    EXPECT_EQ(cf.EncryptFile(unkeyed, empty, dir.File(u"sealed"_s)), 1);
    EXPECT_EQ(cf.DecryptFile(unkeyed, empty, dir.File(u"sealed"_s)), 1);
}

// Files of a megabyte and more go through the threaded reader and writer;
// what reaches the target must not change.
TEST_F(EncryptedFiles, LargeFilesRoundTripAndKeepWhatCameBeforeDamage)
{
    // 1 MiB is a whole number of reads, so the source ends on an empty read;
    // 700 KiB stays on one thread but takes several reads.
    for (qsizetype size :
         {qsizetype(1) << 20, 3 * (qsizetype(1) << 20) + 1234, qsizetype(700 * 1024 + 5)}) {
        const QByteArray content = Pattern(size, 3);
        const QByteArray sealed = Seal(content);
        ASSERT_EQ(sealed.size(), EncryptedSize(size)) << size;
        ASSERT_EQ(Unseal(sealed), 1) << size << ' ' << cf.lastError.toStdString();
        EXPECT_TRUE(dir.Read(u"out"_s) == content) << size;
    }

    const QByteArray content = Pattern(3 * (qsizetype(1) << 20) + 1234, 4);
    const QByteArray sealed = Seal(content);
    const qsizetype records = sealed.size() / 4132 + 1;
    struct Case {
        const char *what;
        qsizetype record; // the damaged record; its plaintext and all after it must be missing
        qsizetype offset; // byte changed inside it, or -1 to cut the file there
    };
    const Case cases[] = {
        {"first record", 0, 100},
        {"record inside a read", 401, 4000},
        {"first record of a read", 384, 5},
        {"last record of a read", 383, 4131},
        {"last full record", records - 2, 2000},
        {"short last record", records - 1, 10},
        {"last byte cut", records - 1, -1},
        {"a full record cut", records - 2, -2},
    };
    for (const Case &c : cases) {
        QByteArray damaged = sealed;
        const qsizetype at = c.record * 4132;
        if (c.offset == -1)
            damaged.chop(1);
        else if (c.offset == -2)
            damaged = damaged.left(at + 4000);
        else
            damaged[at + c.offset] = static_cast<char>(damaged[at + c.offset] ^ 0x10);
        cf.lastError.clear();
        EXPECT_EQ(Unseal(damaged), 0) << c.what;
        const QByteArray kept = dir.Read(u"out"_s);
        EXPECT_EQ(kept.size(), c.record * 4096) << c.what;
        EXPECT_TRUE(kept == content.left(c.record * 4096)) << c.what;
        EXPECT_FALSE(cf.lastError.isEmpty()) << c.what;
    }

    // An unkeyed cipher fails at the first chunk, and nothing is written.
    WinAESwithHMAC unkeyed;
    EXPECT_EQ(cf.EncryptFile(unkeyed, dir.File(u"plain"_s), dir.File(u"sealed"_s)), 0);
    EXPECT_EQ(cf.lastError, u"Encrypt(2): Encryption failed - NTE_BAD_KEY (0x80090003)"_s);
    EXPECT_EQ(dir.Read(u"sealed"_s), QByteArray());
}

// A cipher that throws must not leave a thread running: the exception gets
// out, and the target holds plaintext only from before the damage.
TEST_F(EncryptedFiles, AThrowingCipherEndsALargeFileCleanly)
{
    const QByteArray content = Pattern(2 * (qsizetype(1) << 20), 6);
    QByteArray sealed = Seal(content);
    const qsizetype bad = 300;
    sealed[bad * 4132 + 7] = static_cast<char>(sealed[bad * 4132 + 7] ^ 0x01);

    WinAESwithHMAC throwing(WinAESwithHMAC::DefaultOptions | WinAESwithHMAC::OptionThrow);
    ASSERT_TRUE(throwing.SetKeyWithIv(MasterKey().data(), Iv().data()));
    EXPECT_THROW(Unseal(sealed, throwing), WinAESException);
    const QByteArray kept = dir.Read(u"out"_s);
    EXPECT_LE(kept.size(), bad * 4096);
    EXPECT_TRUE(kept == content.left(kept.size()));
}

// A target that cannot grow past a limit: the write fails on the writer
// thread, the rest stops, and the error names the target.
TEST_F(EncryptedFiles, AWriteErrorOnALargeFileFailsWithItsText)
{
    const QByteArray content = Pattern(3 * (qsizetype(1) << 20), 8);
    const QByteArray sealed = Seal(content);
    const QString source = dir.Write(u"download"_s, sealed);
    constexpr rlim_t Limit = (1 << 20) + 300;

    for (bool decrypt : {true, false}) {
        struct rlimit saved = {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = Limit;
        void (*const oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN); // EFBIG, not a signal
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        cf.lastError.clear();
        const int result = decrypt
                               ? cf.DecryptFile(cipher, source, dir.File(u"out"_s))
                               : cf.EncryptFile(cipher, dir.File(u"plain"_s), dir.File(u"out"_s));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(result, 0) << decrypt;
        EXPECT_TRUE(cf.lastError.startsWith(u"Cannot write "_s + dir.File(u"out"_s) + u": "_s))
            << cf.lastError.toStdString();
        const QByteArray kept = dir.Read(u"out"_s);
        EXPECT_EQ(kept.size(), static_cast<qsizetype>(Limit)) << decrypt;
        EXPECT_TRUE(kept == (decrypt ? content : sealed).left(kept.size())) << decrypt;
    }
}

// Runs a tool and returns its standard output; fails the test on a non-zero exit.
QByteArray RunTool(const QString &program, const QStringList &arguments)
{
    QList<QByteArray> argv{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        argv.append(argument.toLocal8Bit());
    QByteArray out;
    EXPECT_EQ(FtpChildProcess::Output(argv, out), 0) << argv.join(' ').toStdString();
    return out;
}

// The record bytes recomputed with other implementations: Python's hashlib
// for the key derivation, the openssl tool for AES-256-CBC and HMAC-SHA1.
TEST_F(EncryptedFiles, RecordsMatchAnIndependentComputation)
{
    const auto key = MasterKey();
    const auto iv = Iv();
    const QString keyHex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(key.data()), 32).toHex());
    const QString ivHex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(iv.data()), 16).toHex());

    const QString script = uR"(
import hashlib, struct, sys
master = bytes.fromhex(sys.argv[1])
for label in (b"Encryption", b"Authentication"):
    text = label + b"\0"
    h = hashlib.sha1(master + struct.pack("<I", len(text)) + text).digest()
    inner = bytes(a ^ b for a, b in zip(h + bytes(44), b"\x36" * 64))
    outer = bytes(a ^ b for a, b in zip(h + bytes(44), b"\x5c" * 64))
    print((hashlib.sha1(inner).digest() + hashlib.sha1(outer).digest())[:32].hex())
)"_s;
    const QStringList derived = QString::fromLatin1(
                                    RunTool(u"/usr/bin/python3"_s, {u"-c"_s, script, keyHex}))
                                    .split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(derived.size(), 2);
    ASSERT_EQ(derived[0].size(), 64);

    // One full chunk and a short last chunk.
    const QByteArray content = Pattern(4096 + 1000, 5);
    const QByteArray sealed = Seal(content);
    QByteArray expected;
    for (const QByteArray &chunk : {content.left(4096), content.mid(4096)}) {
        const QString chunkFile = dir.Write(u"chunk"_s, chunk);
        RunTool(u"/usr/bin/openssl"_s,
                {u"enc"_s, u"-aes-256-cbc"_s, u"-K"_s, derived[0], u"-iv"_s, ivHex, u"-in"_s,
                 chunkFile, u"-out"_s, dir.File(u"chunk.enc"_s)});
        RunTool(u"/usr/bin/openssl"_s, {u"dgst"_s, u"-sha1"_s, u"-mac"_s, u"HMAC"_s, u"-macopt"_s,
                                        u"hexkey:"_s + derived[1], u"-binary"_s, u"-out"_s,
                                        dir.File(u"chunk.tag"_s), chunkFile});
        expected += dir.Read(u"chunk.enc"_s) + dir.Read(u"chunk.tag"_s);
    }
    ASSERT_EQ(expected.size(), 4132 + 1028);
    EXPECT_EQ(sealed.left(4132).toHex(), expected.left(4132).toHex());
    EXPECT_EQ(sealed.mid(4132).toHex(), expected.mid(4132).toHex());
}

} // namespace
