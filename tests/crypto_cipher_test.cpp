/*
 * Tests the authenticated cipher object, which needs a key and an IV set first. It has an in-place
 * Encrypt and Decrypt that take one buffer and its capacity, and a two-buffer form that takes a
 * capacity in and gives the length out. Batch calls EncryptChunks and DecryptChunks, and
 * DecryptRecord, must match those results. A record is the plaintext padded up to the next
 * multiple of 16 above its length, plus a 20-byte tag. A failure leaves a length of 0, a code in
 * LastError and a text in LastErrorReason that names the form, "(1)" for in-place and "(2)" for
 * two buffers.
 */
#include "crypto/Sha1Lanes.h"
#include "crypto/WinAESException.h"
#include "crypto/WinAESwithHMAC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes computed from the index and the seed, so the same arguments always give the same
// plaintext.
Bytes Pattern(std::size_t size, unsigned seed = 1)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// 32 consecutive byte values starting at first; the re-keying check uses another first to get a
// different key.
std::array<unsigned char, 32> MasterKey(unsigned char first = 0x10)
{
    std::array<unsigned char, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(first + i);
    return key;
}

// 16 consecutive byte values starting at first.
std::array<unsigned char, 16> Iv(unsigned char first = 0xA0)
{
    std::array<unsigned char, 16> iv{};
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<unsigned char>(first + i);
    return iv;
}

class Cipher : public ::testing::Test
{
protected:
    // Every fixture test starts from this keyed object; the CipherState tests build their own.
    void SetUp() override
    {
        ASSERT_TRUE(cipher.SetKeyWithIv(MasterKey().data(), Iv().data()))
            << cipher.LastErrorReason();
    }

    // The output gets 36 bytes more than the plaintext, the most a record adds (16 of padding and
    // the 20-byte tag), and is then shrunk to the length Encrypt reports.
    Bytes Seal(const Bytes &plain, WinAESwithHMAC &with)
    {
        Bytes out(plain.size() + 36);
        std::uint32_t length = static_cast<std::uint32_t>(out.size());
        EXPECT_TRUE(with.Encrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), out.data(),
                                 length))
            << with.LastErrorReason();
        out.resize(length);
        return out;
    }
    Bytes Seal(const Bytes &plain) { return Seal(plain, cipher); }

    // Decrypts with the two-buffer form; returns false and leaves `plain` empty on failure.
    bool Open(const Bytes &sealed, Bytes &plain, WinAESwithHMAC &with)
    {
        // The buffer is one byte larger than the sealed input and filled with 0xEE, so any write
        // made by a failed decrypt shows as a changed byte.
        plain.assign(sealed.size() + 1, 0xEE);
        std::uint32_t length = static_cast<std::uint32_t>(plain.size());
        const bool ok = with.Decrypt(sealed.data(), static_cast<std::uint32_t>(sealed.size()),
                                     plain.data(), length);
        if (!ok) {
            EXPECT_EQ(length, 0u);
            // Nothing unverified reaches the caller's buffer.
            EXPECT_EQ(plain, Bytes(sealed.size() + 1, 0xEE));
        }
        plain.resize(length);
        return ok;
    }
    bool Open(const Bytes &sealed, Bytes &plain) { return Open(sealed, plain, cipher); }

    WinAESwithHMAC cipher;
};

TEST_F(Cipher, SizesAndRoundTripsInBothForms)
{
    // Plaintext and sealed sizes: the length rounded up to the next multiple of 16 above it, plus
    // 20. So 15 gives 16 + 20 = 36, 16 gives 32 + 20 = 52, and 4096 gives 4112 + 20 = 4132.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {0, 36}, {1, 36}, {15, 36}, {16, 52}, {100, 132}, {4095, 4116}, {4096, 4132}};
    for (const auto &[size, sealedSize] : sizes) {
        const Bytes plain = Pattern(size);
        const Bytes sealed = Seal(plain);
        EXPECT_EQ(sealed.size(), sealedSize) << size;
        Bytes back;
        ASSERT_TRUE(Open(sealed, back)) << size << ' ' << cipher.LastErrorReason();
        EXPECT_EQ(back, plain) << size;
        EXPECT_EQ(cipher.LastError(), 0u);

        // In place gives the same bytes and reverses in place.
        Bytes buffer = plain;
        buffer.resize(sealedSize);
        // out starts at a value no case gives, so a call that left it alone would be caught.
        std::uint32_t out = 99;
        // The in-place call takes the plaintext length and the buffer's capacity, here exactly the
        // sealed size.
        ASSERT_TRUE(cipher.Encrypt(buffer.data(), size, sealedSize, out));
        EXPECT_EQ(out, sealedSize);
        EXPECT_EQ(buffer, sealed) << size;
        ASSERT_TRUE(cipher.Decrypt(buffer.data(), sealedSize, sealedSize, out));
        EXPECT_EQ(out, size);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
    }
    // A null plaintext is allowed when it is empty.
    unsigned char sealed[36];
    std::uint32_t length = sizeof sealed;
    EXPECT_TRUE(cipher.Encrypt(nullptr, 0, sealed, length));
    EXPECT_EQ(length, 36u);
}

TEST_F(Cipher, InPlaceCapacityIsRoundedLengthPlus36)
{
    Bytes buffer = Pattern(4132);
    std::uint32_t out = 7;
    // 4096 is already a multiple of 16, so the capacity needed is 4096 + 36 = 4132, and 4131 is
    // refused.
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 4096, 4131, out));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): Buffer is too small");
    EXPECT_EQ(cipher.LastError(), 0x80090028u);
    EXPECT_TRUE(cipher.Encrypt(buffer.data(), 4096, 4132, out));
    EXPECT_EQ(out, 4132u);

    // Decrypting wants a capacity above length - 36.
    Bytes sealed = Seal(Pattern(100)); // 132 bytes
    Bytes copy = sealed;
    // For a 132-byte record, 132 - 36 = 96: a capacity of 96 is refused and 97 is accepted.
    EXPECT_FALSE(cipher.Decrypt(copy.data(), 132, 96, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(1): Buffer is too small");
    EXPECT_TRUE(cipher.Decrypt(copy.data(), 132, 97, out));
    EXPECT_EQ(out, 100u);

    // The two-buffer form names the inner failure.
    Bytes small(4100);
    std::uint32_t length = static_cast<std::uint32_t>(small.size());
    const Bytes plain = Pattern(4096);
    // A 4100-byte output cannot hold the 4132-byte record, and the text carries the inner
    // failure's name and code. A capacity below the plaintext's own length fails sooner, with a
    // text of its own.
    EXPECT_FALSE(cipher.Encrypt(plain.data(), 4096, small.data(), length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cipher.LastErrorReason(),
              "Encrypt(2): Encryption failed - NTE_BUFFER_TOO_SMALL (0x80090028)");
    length = 4095;
    EXPECT_FALSE(cipher.Encrypt(plain.data(), 4096, small.data(), length));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(2): Unable to prepare plaintext buffer");
    // A plaintext larger than the given capacity is refused, not truncated.
    Bytes shortOut(99);
    length = 99;
    EXPECT_FALSE(cipher.Decrypt(Seal(Pattern(100)).data(), 132, shortOut.data(), length));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(2): Unable to copy decryption buffer");
    EXPECT_EQ(length, 0u);
}

TEST_F(Cipher, MalformedLengthsAreRefusedInOrder)
{
    struct Case {
        std::uint32_t length;
        const char *reason;
        std::uint32_t code;
    };
    // The checks run in order. First comes whether the length less the 20-byte tag is a multiple
    // of 16: 53 leaves 33 and fails there. Then comes the size: 20 leaves 0, passes the first
    // check and fails here. 4 wraps to 2^32 - 16, which also passes the first.
    const Case cases[] = {
        {53, "Decrypt(1): Data size is not a multple of block size", 0x80090005},
        {20, "Decrypt(1): Buffer is too small", 0x80090028},
        {0, "Decrypt(1): Data size is not a multple of block size", 0x80090005},
        // Under 20 the unsigned difference wraps, as on every other installation.
        {4, "Decrypt(1): Buffer is too small", 0x80090028},
        {35, "Decrypt(1): Data size is not a multple of block size", 0x80090005},
    };
    for (const Case &c : cases) {
        // One byte more than the length is allocated, so a length of 0 still gets a valid pointer.
        Bytes buffer = Pattern(c.length + 1);
        std::uint32_t out = 5;
        EXPECT_FALSE(cipher.Decrypt(buffer.data(), c.length, c.length, out));
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(cipher.LastErrorReason(), c.reason) << c.length;
        EXPECT_EQ(cipher.LastError(), c.code) << c.length;
    }
    const Bytes ciphertext = Pattern(53);
    Bytes plain(64);
    std::uint32_t length = 64;
    // The two-buffer form refuses the same malformed lengths but reports them as NTE_BAD_DATA from
    // the inner decryption.
    EXPECT_FALSE(cipher.Decrypt(ciphertext.data(), 53, plain.data(), length));
    EXPECT_EQ(cipher.LastErrorReason(),
              "Decrypt(2): Decryption failed - NTE_BAD_DATA (0x80090005)");
    length = 64;
    EXPECT_FALSE(cipher.Decrypt(ciphertext.data(), 0, plain.data(), length));
    EXPECT_EQ(cipher.LastErrorReason(),
              "Decrypt(2): Decryption failed - NTE_BAD_DATA (0x80090005)");
}

TEST_F(Cipher, TamperingFailsWithTheReasonAndNothingOut)
{
    const Bytes plain = Pattern(100);
    const Bytes sealed = Seal(plain); // 112 bytes of ciphertext, 20 of tag

    // A changed tag byte can only fail as a tag mismatch.
    Bytes copy = sealed;
    // The last byte belongs to the tag at 112..131, so only the tag check can fail.
    copy.back() ^= 0x01;
    std::uint32_t out = 1;
    EXPECT_FALSE(cipher.Decrypt(copy.data(), 132, 132, out));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(1): HMAC verifcation failed");
    EXPECT_EQ(cipher.LastError(), 0x80090002u);
    copy = sealed; // the in-place form decrypted it
    copy.back() ^= 0x01;
    Bytes back;
    EXPECT_FALSE(Open(copy, back));
    EXPECT_EQ(cipher.LastErrorText().toStdString(),
              "Decrypt(2): Decryption failed - NTE_BAD_HASH (0x80090002)");
    EXPECT_EQ(cipher.LastError(), 0x80090002u);

    // A changed ciphertext byte fails at the pad bytes or at the tag.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{50}, std::size_t{95}, std::size_t{96}, std::size_t{111}}) {
        // Offsets 0 and 50 lie in early blocks, 95 ends the sixth 16-byte block, and 96 and 111
        // begin and end the seventh and last, next to the tag. Each byte is flipped in its lowest
        // and its highest bit.
        for (unsigned char flip : {0x01, 0x80}) {
            copy = sealed;
            copy[at] ^= flip;
            EXPECT_FALSE(Open(copy, back)) << at;
            const std::string reason = cipher.LastErrorReason();
            EXPECT_TRUE(reason == "Decrypt(2): Decryption failed - NTE_BAD_HASH (0x80090002)"
                        || reason == "Decrypt(2): Decryption failed - NTE_BAD_DATA (0x80090005)")
                << at << ": " << reason;
        }
    }
    // The caller's ciphertext is never altered, and the object still works.
    const Bytes before = sealed;
    // Open gets the untouched record, which must come through unchanged and still decrypt.
    ASSERT_TRUE(Open(sealed, back));
    EXPECT_EQ(sealed, before);
    EXPECT_EQ(back, plain);
}

TEST_F(Cipher, WrongKeyOrWrongIvFails)
{
    const Bytes plain = Pattern(4096);
    const Bytes sealed = Seal(plain);
    const auto rightKey = MasterKey();
    const auto rightIv = Iv();
    // Each wrong value differs from the right one in a single bit, of the last key byte or of the
    // first IV byte.
    auto otherKey = rightKey;
    otherKey[31] ^= 1;
    auto otherIv = rightIv;
    otherIv[0] ^= 1;

    struct Case {
        const unsigned char *key, *iv;
    };
    for (const Case &c :
         {Case{otherKey.data(), rightIv.data()}, Case{rightKey.data(), otherIv.data()},
          Case{otherKey.data(), otherIv.data()}}) {
        // A fresh object keyed with a wrong pair must fail with one of the NTE_BAD_ texts, from
        // the padding or from the tag.
        WinAESwithHMAC other;
        ASSERT_TRUE(other.SetKeyWithIv(c.key, c.iv));
        Bytes back;
        EXPECT_FALSE(Open(sealed, back, other));
        EXPECT_NE(other.LastError(), 0u);
        EXPECT_EQ(other.LastErrorReason().rfind("Decrypt(2): Decryption failed - NTE_BAD_", 0), 0u)
            << other.LastErrorReason();
    }
}

TEST_F(Cipher, OutputIsDeterministicAcrossCallsAndObjects)
{
    const Bytes plain = Pattern(4096, 3);
    const Bytes first = Seal(plain);
    // Calls with other data between the two seals must not change what the same plaintext gives.
    Seal(Pattern(77, 5));
    Bytes back;
    ASSERT_TRUE(Open(Seal(Pattern(4096, 9)), back));
    EXPECT_EQ(Seal(plain), first);

    // Another installation with the same KEY1 and KEY2 gives the same bytes.
    WinAESwithHMAC other;
    ASSERT_TRUE(other.SetKeyWithIv(MasterKey().data(), Iv().data()));
    EXPECT_EQ(Seal(plain, other), first);
    ASSERT_TRUE(Open(first, back, other));
    EXPECT_EQ(back, plain);

    // Equal 16-byte blocks at the start give equal first blocks: every call starts from the IV.
    const Bytes a = Seal(Pattern(32, 1));
    // Both plaintexts share their first 16 bytes but differ after them and in length, and the
    // first ciphertext blocks still match.
    Bytes prefix = Pattern(16, 1);
    prefix.resize(40, 0x55);
    const Bytes b = Seal(prefix);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));

    // Re-keying replaces the keys.
    ASSERT_TRUE(other.SetKey(MasterKey(0x11).data()));
    // SetKey alone drops the IV, as KeysAndIvMustBeSetFirst shows, so SetIv follows before sealing
    // again.
    ASSERT_TRUE(other.SetIv(Iv().data()));
    EXPECT_NE(Seal(plain, other), first);
}

TEST_F(Cipher, TouchingBuffersCountAsOverlapping)
{
    // One zeroed arena holds both buffers, so their distance is set by the offsets alone.
    Bytes arena(8192, 0);
    unsigned char *base = arena.data();
    std::uint32_t length = 0;

    // Plaintext [base, base+100), ciphertext starting right at its end.
    length = 132;
    // Adjacent ranges count as overlapping; only a gap of at least one byte passes.
    EXPECT_FALSE(cipher.Encrypt(base, 100, base + 100, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(2): Buffers overlap");
    EXPECT_EQ(cipher.LastError(), 0x8009002Bu);
    EXPECT_EQ(length, 0u);
    // Ciphertext [base+1000, base+1132) ending right at the plaintext.
    length = 132;
    EXPECT_FALSE(cipher.Encrypt(base + 1132, 100, base + 1000, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(2): Buffers overlap");
    // One byte apart both ways is fine.
    length = 132;
    EXPECT_TRUE(cipher.Encrypt(base, 100, base + 101, length)) << cipher.LastErrorReason();
    length = 132;
    EXPECT_TRUE(cipher.Encrypt(base + 2133, 100, base + 2000, length)) << cipher.LastErrorReason();

    // Decrypt: ciphertext [base+101, base+233), plaintext capacity 100 before it.
    length = 100;
    // The check uses the capacity given for the plaintext, not the 100 bytes it needs. A capacity
    // of 100 from base ends one byte before the record at base + 101, while 101 touches it.
    EXPECT_TRUE(cipher.Decrypt(base + 101, 132, base, length)) << cipher.LastErrorReason();
    EXPECT_EQ(length, 100u);
    length = 101;
    EXPECT_FALSE(cipher.Decrypt(base + 101, 132, base, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(2): Buffers overlap");
    length = 100;
    EXPECT_FALSE(cipher.Decrypt(base + 101, 132, base + 233, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(2): Buffers overlap");
    EXPECT_EQ(length, 0u);
}

TEST(CipherState, KeysAndIvMustBeSetFirst)
{
    WinAESwithHMAC cipher;
    Bytes buffer = Pattern(64);
    std::uint32_t out = 3;
    // An unkeyed object refuses both forms with the key error, and SetIv needs a key too.
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): Key is not valid");
    EXPECT_EQ(cipher.LastError(), 0x80090003u);
    EXPECT_FALSE(cipher.Decrypt(buffer.data(), 36, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(1): Key is not valid");
    EXPECT_FALSE(cipher.SetIv(Iv().data()));
    EXPECT_EQ(cipher.LastErrorReason(), "SetIv: key is not valid");

    ASSERT_TRUE(cipher.SetKey(MasterKey().data()));
    // A key without an IV gives another code; the two-buffer form reports it as an inner failure
    // named NTE_INVALID_PARAMETER.
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): IV has not been set");
    EXPECT_EQ(cipher.LastError(), 0x80090027u);
    EXPECT_FALSE(cipher.Decrypt(buffer.data(), 36, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(1): IV has not been set");
    Bytes sealed(64);
    std::uint32_t length = 64;
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, sealed.data(), length));
    EXPECT_EQ(cipher.LastErrorReason(),
              "Encrypt(2): Encryption failed - NTE_INVALID_PARAMETER (0x80090027)");
    // No IV is set here, so the null-buffer check comes before the IV check.
    EXPECT_FALSE(cipher.Encrypt(nullptr, 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): Buffer is NULL");
    EXPECT_EQ(cipher.LastError(), 1784u);

    // A failed SetIv clears the IV, and SetKey forgets it too.
    ASSERT_TRUE(cipher.SetIv(Iv().data()));
    EXPECT_FALSE(cipher.SetIv(nullptr));
    EXPECT_EQ(cipher.LastErrorReason(), "SetIv: IV buffer is NULL");
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): IV has not been set");
    ASSERT_TRUE(cipher.SetIv(Iv().data()));
    ASSERT_TRUE(cipher.SetKey(MasterKey().data()));
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): IV has not been set");

    const auto key = MasterKey();
    const auto iv = Iv();
    struct Case {
        const unsigned char *key, *iv;
        const char *reason;
    };
    for (const Case &c : {Case{nullptr, iv.data(), "SetKeyWithIv: Key buffer is not valid"},
                          Case{key.data(), nullptr, "SetKeyWithIv: IV buffer is not valid"}}) {
        // A null key and a null IV passed to SetKeyWithIv each get their own text.
        EXPECT_FALSE(cipher.SetKeyWithIv(c.key, c.iv));
        EXPECT_EQ(cipher.LastErrorReason(), c.reason);
    }
    EXPECT_FALSE(cipher.SetKey(nullptr));
    EXPECT_EQ(cipher.LastErrorReason(), "SetKey: Key buffer is NULL");
    // A failed SetKey leaves no usable key behind.
    EXPECT_FALSE(cipher.Encrypt(buffer.data(), 16, 64, out));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(1): Key is not valid");

    // No key is set here, yet a null ciphertext to decrypt, a null plaintext and a null output to
    // encrypt are each reported with their own text.
    unsigned char plain[8];
    length = 8;
    EXPECT_FALSE(cipher.Decrypt(nullptr, 36, plain, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Decrypt(2): Buffer is NULL");
    EXPECT_FALSE(cipher.Encrypt(nullptr, 4, plain, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(2): Plain text buffer is not valid");
    EXPECT_FALSE(cipher.Encrypt(plain, 4, nullptr, length));
    EXPECT_EQ(cipher.LastErrorReason(), "Encrypt(2): Cipher text buffer is not valid");
}

// The file engine's threads work on copies of a worker's keys, and decrypt
// records without the two-buffer form's copies: both must give what the
// original object gives, failures and their texts included.
TEST_F(Cipher, KeyCopiesAndTheRecordFormAgreeWithTheOriginal)
{
    const Bytes plain = Pattern(4096, 4);
    const Bytes sealed = Seal(plain);
    {
        // The original is on the heap so it can be destroyed before the copy is used.
        auto original = std::make_unique<WinAESwithHMAC>();
        ASSERT_TRUE(original->SetKeyWithIv(MasterKey().data(), Iv().data()));
        WinAESwithHMAC copy;
        ASSERT_TRUE(copy.CopyKeys(*original));
        original.reset(); // the copy owns what it holds
        EXPECT_EQ(Seal(plain, copy), sealed);
        Bytes back;
        ASSERT_TRUE(Open(sealed, back, copy));
        EXPECT_EQ(back, plain);
    }
    // Copies of an unkeyed object, or of one without an IV, fail as the original does.
    WinAESwithHMAC unkeyed;
    WinAESwithHMAC noIv;
    ASSERT_TRUE(noIv.SetKey(MasterKey().data()));
    // The copy must give the original's failure text, both for an object with no key and for one
    // with a key but no IV.
    for (WinAESwithHMAC *from : {&unkeyed, &noIv}) {
        WinAESwithHMAC copy;
        ASSERT_TRUE(copy.CopyKeys(*from));
        Bytes out(64);
        std::uint32_t length = 64;
        std::uint32_t originalLength = 64;
        EXPECT_FALSE(copy.Encrypt(plain.data(), 16, out.data(), length));
        EXPECT_FALSE(from->Encrypt(plain.data(), 16, out.data(), originalLength));
        EXPECT_EQ(copy.LastErrorReason(), from->LastErrorReason());
    }

    Bytes tamperedTag = sealed;
    tamperedTag.back() ^= 0x02;
    Bytes tamperedBody = sealed;
    tamperedBody[4000] ^= 0x40;
    const Bytes shortOne = Seal(Pattern(100, 2));
    // Cases: a sound 4096-byte record, a sound 100-byte one, a changed tag, a changed body byte at
    // 4000, and raw inputs of 53, 20, 36 and 0 bytes.
    const Bytes cases[] = {sealed,      shortOne,    tamperedTag, tamperedBody,
                           Pattern(53), Pattern(20), Pattern(36), Bytes()};
    for (const Bytes &c : cases) {
        const auto size = static_cast<std::uint32_t>(c.size());
        // Both outputs are filled with 0xEE and are 16 bytes longer than the input, so the bytes
        // each form writes can be compared.
        Bytes viaCopies(c.size() + 16, 0xEE);
        Bytes direct(c.size() + 16, 0xEE);
        std::uint32_t copiesLength = size;
        // The two-buffer form gets the whole input length as capacity. DecryptRecord gets the
        // length less the 20-byte tag, or 0 for inputs shorter than a tag.
        std::uint32_t directLength = size >= 20 ? size - 20 : 0;
        // An empty case passes a valid pointer with a length of 0, so both forms reach the length
        // checks and not a null-buffer check.
        const bool copiesOk = cipher.Decrypt(c.empty() ? plain.data() : c.data(), size,
                                             viaCopies.data(), copiesLength);
        const std::string copiesReason = cipher.LastErrorReason();
        const std::uint32_t copiesCode = cipher.LastError();
        const bool directOk = cipher.DecryptRecord(c.empty() ? plain.data() : c.data(), size,
                                                   direct.data(), directLength);
        EXPECT_EQ(directOk, copiesOk) << c.size();
        EXPECT_EQ(cipher.LastErrorReason(), copiesReason) << c.size();
        EXPECT_EQ(cipher.LastError(), copiesCode) << c.size();
        EXPECT_EQ(directLength, copiesLength) << c.size();
        EXPECT_TRUE(std::equal(direct.begin(), direct.begin() + directLength, viaCopies.begin()))
            << c.size();
    }
}

// Whole chunks encrypted several at a time give the records of one Encrypt
// call each, for every count of chunks left over beside one or two full
// groups (eight for the cipher, sixteen for the tags).
TEST_F(Cipher, ChunksTogetherGiveTheBytesOfOneAtATime)
{
    // Counts from 0 to 33 are tried: 33 is two full groups of 16 plus one, and every smaller
    // remainder is covered on the way.
    for (std::uint32_t count = 0; count <= 33; ++count) {
        const Bytes plain = Pattern(4096 * count, count);
        Bytes expected;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Bytes record = Seal(
                Bytes(plain.begin() + 4096 * i, plain.begin() + 4096 * (i + 1)));
            expected.insert(expected.end(), record.begin(), record.end());
        }
        // Each 4096-byte chunk becomes a 4132-byte record; one byte past the records is allocated
        // and dropped before the comparison.
        Bytes records(4132 * count + 1, 0xEE);
        std::uint32_t done = 99;
        ASSERT_TRUE(cipher.EncryptChunks(plain.data(), count, records.data(), done)) << count;
        EXPECT_EQ(done, count);
        records.pop_back();
        EXPECT_EQ(records, expected) << count;
    }
    // Without keys: the two-buffer form's failure at the first chunk.
    WinAESwithHMAC unkeyed;
    const Bytes plain = Pattern(4096 * 3);
    Bytes records(4132 * 3);
    std::uint32_t done = 99;
    // Without keys EncryptChunks fails at the first chunk, reports 0 done and gives the two-buffer
    // form's NTE_BAD_KEY text.
    EXPECT_FALSE(unkeyed.EncryptChunks(plain.data(), 3, records.data(), done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(unkeyed.LastErrorReason(),
              "Encrypt(2): Encryption failed - NTE_BAD_KEY (0x80090003)");
}

// Records decrypted several at a time: the chunks of one DecryptRecord call
// each, up to the first record that is not a sound record of a whole chunk,
// where they stop and leave that record to DecryptRecord.
TEST_F(Cipher, RecordsTogetherStopAtTheFirstThatIsNotASoundWholeChunk)
{
    constexpr std::uint32_t Count = 33;
    const Bytes plain = Pattern(4096 * Count, 3);
    Bytes records(4132 * Count);
    std::uint32_t made = 0;
    ASSERT_TRUE(cipher.EncryptChunks(plain.data(), Count, records.data(), made));

    struct Case {
        const char *what;
        std::uint32_t at; // the record changed, Count for none
        void (*change)(Bytes &record, const Bytes &longer);
    };
    // In the changes, 4131 is the last tag byte and 4112 the first, after 4096 + 16 bytes of
    // ciphertext; 4100 lies in the last cipher block.
    const Case cases[] = {
        {"all sound", Count, nullptr},
        {"first tag", 0, [](Bytes &r, const Bytes &) { r[4131] ^= 1; }},
        {"tag in the first group", 5, [](Bytes &r, const Bytes &) { r[4112] ^= 0x80; }},
        {"first of the second group", 16, [](Bytes &r, const Bytes &) { r[0] ^= 1; }},
        {"last cipher block", 20, [](Bytes &r, const Bytes &) { r[4100] ^= 1; }},
        // Sound, but 4100 plain bytes: not a whole chunk.
        {"a longer plaintext", 17, [](Bytes &r, const Bytes &longer) { r = longer; }},
    };
    // Sealing 4100 bytes also gives 4112 + 20 = 4132 bytes, the size of a whole chunk's record, so
    // only its plaintext length sets it apart.
    const Bytes longer = Seal(Pattern(4100, 9));
    // Without the vector instructions every record is left to DecryptRecord.
    const bool lanes = Sha1Lanes::Available();
    for (const Case &c : cases) {
        // Counts of at, at + 1 and Count check the stop just before the changed record, at it and
        // long after it. A count of at + 1 that goes beyond Count is skipped.
        for (std::uint32_t count : {c.at, c.at + 1, Count}) {
            if (count > Count)
                continue;
            Bytes input(records.begin(), records.begin() + 4132 * count);
            if (c.at < count) {
                Bytes record(input.begin() + 4132 * c.at, input.begin() + 4132 * (c.at + 1));
                c.change(record, longer);
                ASSERT_EQ(record.size(), 4132u);
                std::copy(record.begin(), record.end(), input.begin() + 4132 * c.at);
            }
            Bytes out(4096 * count + 16, 0xEE);
            std::uint32_t done = 99;
            cipher.DecryptChunks(input.data(), count, out.data(), done);
            // With the lanes, every record before the changed one is done, so with at = 16 and 17
            // records, done is 16; without the lanes it is 0.
            const std::uint32_t expected = lanes ? std::min(c.at, count) : 0;
            EXPECT_EQ(done, expected) << c.what << ", " << count << " records";
            // Only the records reported done are compared with the plaintext.
            EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4096 * std::min(done, expected),
                                   out.begin()))
                << c.what;
        }
    }
}

TEST(CipherState, ErrorNamesAndThrowingOption)
{
    // Codes that the names table does not hold give "Unknown".
    EXPECT_STREQ(WinAESwithHMAC::ErrorName(0x80090002), "NTE_BAD_HASH");
    EXPECT_STREQ(WinAESwithHMAC::ErrorName(0x8009002D), "NTE_INTERNAL_ERROR");
    EXPECT_STREQ(WinAESwithHMAC::ErrorName(87), "ERROR_INVALID_PARAMETER");
    EXPECT_STREQ(WinAESwithHMAC::ErrorName(1784), "Unknown");
    EXPECT_STREQ(WinAESwithHMAC::ErrorName(0x80090006), "Unknown");

    WinAESwithHMAC quiet;
    // A default object reports options 0x11. The object made with 0x20 throws WinAESException
    // carrying the reason text and still records the code.
    EXPECT_EQ(quiet.Options(), 0x11u);

    WinAESwithHMAC loud(0x20);
    unsigned char buffer[64] = {};
    std::uint32_t out = 0;
    try {
        loud.Encrypt(buffer, 16, 64, out);
        ADD_FAILURE() << "no exception";
    } catch (const WinAESException &e) {
        EXPECT_STREQ(e.what(), "Encrypt(1): Key is not valid");
    }
    EXPECT_EQ(loud.LastError(), 0x80090003u);
}

TEST(CipherState, GenerateRandomFillsFreshBytes)
{
    WinAESwithHMAC cipher;
    std::array<unsigned char, 32> a{};
    std::array<unsigned char, 32> b{};
    // Two draws of 32 bytes must differ; a null buffer is accepted only with a length of 0.
    ASSERT_TRUE(cipher.GenerateRandom(a.data(), 32));
    ASSERT_TRUE(cipher.GenerateRandom(b.data(), 32));
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<unsigned char, 32>{}));
    EXPECT_TRUE(cipher.GenerateRandom(nullptr, 0));
    EXPECT_FALSE(cipher.GenerateRandom(nullptr, 16));
    EXPECT_EQ(cipher.LastErrorReason(), "GenerateRandom: CryptGenRandom failed");
}

} // namespace
