#include "crypto/Sha1Lanes.h"

// GCC 12 takes the undefined start value of the 512-bit intrinsics for an
// uninitialised variable.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

#define SHA1_LANES_TARGET __attribute__((target("avx512f,avx512bw")))

namespace {

using Lanes = __m512i;

// One SHA-1 block on every lane: w holds the block's sixteen words, lane by
// lane, already in the big-endian order SHA-1 reads them.
SHA1_LANES_TARGET inline void Compress(Lanes state[5], Lanes w[16])
{
    Lanes a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
        if (t >= 16)
            w[t & 15] = _mm512_rol_epi32(
                _mm512_ternarylogic_epi32(_mm512_xor_si512(w[(t - 3) & 15], w[(t - 8) & 15]),
                                          w[(t - 14) & 15], w[t & 15], 0x96),
                1);
        // 0xCA: b ? c : d; 0x96: b ^ c ^ d; 0xE8: the majority of the three.
        Lanes f;
        std::uint32_t k;
        if (t < 20) {
            f = _mm512_ternarylogic_epi32(b, c, d, 0xCA);
            k = 0x5A827999;
        } else if (t < 40) {
            f = _mm512_ternarylogic_epi32(b, c, d, 0x96);
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = _mm512_ternarylogic_epi32(b, c, d, 0xE8);
            k = 0x8F1BBCDC;
        } else {
            f = _mm512_ternarylogic_epi32(b, c, d, 0x96);
            k = 0xCA62C1D6;
        }
        const Lanes next = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_rol_epi32(a, 5), f),
            _mm512_add_epi32(_mm512_add_epi32(e, _mm512_set1_epi32(static_cast<int>(k))),
                             w[t & 15]));
        e = d;
        d = c;
        c = _mm512_rol_epi32(b, 30);
        b = a;
        a = next;
    }
    state[0] = _mm512_add_epi32(state[0], a);
    state[1] = _mm512_add_epi32(state[1], b);
    state[2] = _mm512_add_epi32(state[2], c);
    state[3] = _mm512_add_epi32(state[3], d);
    state[4] = _mm512_add_epi32(state[4], e);
}

// The last block of a message of 64 + length bytes after the key's block:
// a 1 bit, zeros, and the length in bits.
SHA1_LANES_TARGET inline void PadBlock(Lanes w[16], int from, std::uint32_t bytes)
{
    w[from] = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    for (int j = from + 1; j < 15; ++j)
        w[j] = _mm512_setzero_si512();
    w[15] = _mm512_set1_epi32(static_cast<int>(bytes * 8));
}

SHA1_LANES_TARGET void KeyState(const unsigned char *key, std::size_t length, unsigned char pad,
                                std::uint32_t *words)
{
    Lanes state[5] = {
        _mm512_set1_epi32(0x67452301), _mm512_set1_epi32(static_cast<int>(0xEFCDAB89)),
        _mm512_set1_epi32(static_cast<int>(0x98BADCFE)), _mm512_set1_epi32(0x10325476),
        _mm512_set1_epi32(static_cast<int>(0xC3D2E1F0))};
    unsigned char block[64] = {};
    std::memcpy(block, key, length);
    Lanes w[16];
    for (int j = 0; j < 16; ++j) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word = word << 8 | static_cast<unsigned char>(block[4 * j + i] ^ pad);
        w[j] = _mm512_set1_epi32(static_cast<int>(word));
    }
    Compress(state, w);
    for (int i = 0; i < 5; ++i)
        words[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(state[i])));
    // The key's bytes in the clear.
    volatile unsigned char *wipe = block;
    for (std::size_t i = 0; i < sizeof block; ++i)
        wipe[i] = 0;
}

SHA1_LANES_TARGET void HmacLanes(const std::uint32_t *keyWords, const unsigned char *messages,
                                 std::size_t stride, std::uint32_t length, int lanes,
                                 unsigned char *tags)
{
    // Big-endian words out of little-endian loads.
    const Lanes swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    // A lane past the last message reads the first one again, unused.
    alignas(64) std::int32_t offsets[Sha1Lanes::MaxLanes] = {};
    for (int lane = 0; lane < lanes; ++lane)
        offsets[lane] = static_cast<std::int32_t>(stride * static_cast<std::size_t>(lane));
    const Lanes index = _mm512_load_si512(offsets);

    Lanes state[5];
    for (int i = 0; i < 5; ++i)
        state[i] = _mm512_set1_epi32(static_cast<int>(keyWords[i]));
    Lanes w[16];
    for (std::uint32_t at = 0; at < length; at += 64) {
        for (int j = 0; j < 16; ++j)
            w[j] = _mm512_shuffle_epi8(_mm512_i32gather_epi32(index, messages + at + 4 * j, 1),
                                       swap);
        Compress(state, w);
    }
    PadBlock(w, 0, 64 + length);
    Compress(state, w);

    // The outer hash: its key block, then the inner digest, lane by lane.
    Lanes outer[5];
    for (int i = 0; i < 5; ++i) {
        outer[i] = _mm512_set1_epi32(static_cast<int>(keyWords[5 + i]));
        w[i] = state[i];
    }
    PadBlock(w, 5, 64 + Sha1Lanes::TagSize);
    Compress(outer, w);

    alignas(64) std::uint32_t digest[5][Sha1Lanes::MaxLanes];
    for (int i = 0; i < 5; ++i)
        _mm512_store_si512(digest[i], outer[i]);
    for (int lane = 0; lane < lanes; ++lane)
        for (int i = 0; i < 5; ++i) {
            const std::uint32_t word = __builtin_bswap32(digest[i][lane]);
            std::memcpy(tags + Sha1Lanes::TagSize * lane + 4 * i, &word, 4);
        }
}

} // namespace

bool Sha1Lanes::Available()
{
    static const bool available = __builtin_cpu_supports("avx512f")
                                  && __builtin_cpu_supports("avx512bw");
    return available;
}

void Sha1Lanes::PrepareKey(const unsigned char *key, std::size_t length, std::uint32_t *keyWords)
{
    KeyState(key, length, 0x36, keyWords);
    KeyState(key, length, 0x5c, keyWords + 5);
}

void Sha1Lanes::Hmac(const std::uint32_t *keyWords, const unsigned char *messages,
                     std::size_t stride, std::uint32_t length, int lanes, unsigned char *tags)
{
    HmacLanes(keyWords, messages, stride, length, lanes, tags);
}
