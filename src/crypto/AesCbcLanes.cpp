/*
 * Runs AES-256 key expansion and multi-lane CBC encryption on the processor's AES instructions,
 * built only for x86; on other targets Available returns false and the other two functions do
 * nothing. ExpandKey writes the 15 round keys. EncryptPadded loads them and picks an unrolled
 * Encrypt<N> by lane count. Each lane then runs its data blocks and one pad block through its own
 * chain. Callers check Available before calling the other two.
 */
#include "crypto/AesCbcLanes.h"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LARKVAULT_AES_LANES 1
#endif

#ifdef LARKVAULT_AES_LANES

namespace {

#define AES_TARGET __attribute__((target("aes,sse2")))

// One step of the AES-256 key expansion (the even round keys).
AES_TARGET __m128i ExpandEven(__m128i previous, __m128i assist)
{
    // Broadcasts the top word of the keygenassist result, which is the rotated, substituted last
    // word of the odd key xor the round constant.
    assist = _mm_shuffle_epi32(assist, 0xFF);
    // Three shift-and-xor steps turn each word into the xor of itself and every lower word, the
    // running xor the key schedule needs.
    __m128i shifted = _mm_slli_si128(previous, 4);
    previous = _mm_xor_si128(previous, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    previous = _mm_xor_si128(previous, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    previous = _mm_xor_si128(previous, shifted);
    return _mm_xor_si128(previous, assist);
}

// The odd round keys: SubWord without the rotation and round constant.
AES_TARGET __m128i ExpandOdd(__m128i even, __m128i previous)
{
    // Round constant 0 and shuffle 0xAA take word 2, the substituted last word of the new even key
    // without rotation.
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0x00), 0xAA);
    __m128i shifted = _mm_slli_si128(previous, 4);
    previous = _mm_xor_si128(previous, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    previous = _mm_xor_si128(previous, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    previous = _mm_xor_si128(previous, shifted);
    return _mm_xor_si128(previous, assist);
}

// Every loop is unrolled so the chains stay in registers: a chain kept in
// memory puts a store and a load between its rounds and loses the overlap.
template <int Lanes>
AES_TARGET void Encrypt(const __m128i *keys, const unsigned char *iv,
                        const unsigned char *const *in, unsigned char *const *out,
                        std::uint32_t blocks)
{
    // Every lane's chain starts from the same IV.
    __m128i chain[Lanes];
    const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
#pragma GCC unroll 8
    for (int lane = 0; lane < Lanes; ++lane)
        chain[lane] = start;
    // The first xor does two jobs: it applies the CBC xor of plaintext with the previous
    // ciphertext and the whitening with round key 0. Rounds 1 to 13 follow, then the last round
    // with key 14. Each ciphertext block is both stored and kept as the next chain value.
    const auto step = [&](auto load, std::uint32_t block) AES_TARGET {
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane)
            chain[lane] = _mm_xor_si128(_mm_xor_si128(load(lane), chain[lane]), keys[0]);
#pragma GCC unroll 13
        for (int round = 1; round < 14; ++round) {
#pragma GCC unroll 8
            for (int lane = 0; lane < Lanes; ++lane)
                chain[lane] = _mm_aesenc_si128(chain[lane], keys[round]);
        }
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane) {
            chain[lane] = _mm_aesenclast_si128(chain[lane], keys[14]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out[lane] + 16 * block), chain[lane]);
        }
    };
    for (std::uint32_t block = 0; block < blocks; ++block)
        step(
            [&](int lane) AES_TARGET {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in[lane] + 16 * block));
            },
            block);
    // One more step encrypts a full block of bytes valued 16 at offset 16 * blocks; with blocks =
    // 256 each out[i] ends up holding 257 * 16 = 4112 bytes.
    const __m128i pad = _mm_set1_epi8(16);
    step([&](int) AES_TARGET { return pad; }, blocks);
}

// Encrypt<1> to Encrypt<MaxLanes>, by lanes - 1.
template <std::size_t... Less>
constexpr auto EncryptTable(std::index_sequence<Less...>)
{
    // Indices 0 to MaxLanes - 1 become pointers to Encrypt<1> through Encrypt<MaxLanes>.
    return std::array{&Encrypt<static_cast<int>(Less) + 1>...};
}
constexpr auto Encrypts = EncryptTable(std::make_index_sequence<AesCbcLanes::MaxLanes>());

} // namespace

bool AesCbcLanes::Available()
{
    // The processor check runs once, on first call, and is cached.
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return available;
}

AES_TARGET void AesCbcLanes::ExpandKey(const unsigned char *key, unsigned char *roundKeys)
{
    __m128i *keys = reinterpret_cast<__m128i *>(roundKeys);
    __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    _mm_storeu_si128(keys, even);
    _mm_storeu_si128(keys + 1, odd);
    // The round constants must be immediates.
#define LARKVAULT_EXPAND(index, rcon)                                                              \
    even = ExpandEven(even, _mm_aeskeygenassist_si128(odd, rcon));                                 \
    _mm_storeu_si128(keys + (index), even);                                                        \
    if ((index) + 1 < 15) {                                                                        \
        odd = ExpandOdd(even, odd);                                                                \
        _mm_storeu_si128(keys + (index) + 1, odd);                                                 \
    }
    // Keys 0 and 1 are the two key halves. Each expansion writes an even key and the odd key after
    // it, and index 14 skips the odd key because there are only 15. The round constants double
    // from 0x01 to 0x40.
    LARKVAULT_EXPAND(2, 0x01)
    LARKVAULT_EXPAND(4, 0x02)
    LARKVAULT_EXPAND(6, 0x04)
    LARKVAULT_EXPAND(8, 0x08)
    LARKVAULT_EXPAND(10, 0x10)
    LARKVAULT_EXPAND(12, 0x20)
    LARKVAULT_EXPAND(14, 0x40)
#undef LARKVAULT_EXPAND
    even = _mm_setzero_si128();
    odd = _mm_setzero_si128();
}

AES_TARGET void AesCbcLanes::EncryptPadded(const unsigned char *roundKeys, const unsigned char *iv,
                                           const unsigned char *const *in,
                                           unsigned char *const *out, int lanes,
                                           std::uint32_t blocks)
{
    // The loop copies the possibly unaligned schedule into a local array, so the rounds read ready
    // registers.
    __m128i keys[15];
    for (int i = 0; i < 15; ++i)
        keys[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(roundKeys) + i);
    // Lane counts outside 1 to MaxLanes are clamped; lanes = 0 runs Encrypt<1>, which still reads
    // in[0] and writes out[0].
    Encrypts[std::clamp(lanes, 1, AesCbcLanes::MaxLanes) - 1](keys, iv, in, out, blocks);
    // The schedule's copy on the stack goes with the call.
    for (__m128i &k : keys)
        k = _mm_setzero_si128();
    // The memory clobber on keys keeps the compiler from removing the zeroing above as dead
    // stores.
    asm volatile("" : : "r"(keys) : "memory");
}

#else

bool AesCbcLanes::Available()
{
    // Without the instructions, ExpandKey and EncryptPadded below leave their outputs untouched,
    // so callers must take another path.
    return false;
}

void AesCbcLanes::ExpandKey(const unsigned char *, unsigned char *)
{ }

void AesCbcLanes::EncryptPadded(const unsigned char *, const unsigned char *,
                                const unsigned char *const *, unsigned char *const *, int,
                                std::uint32_t)
{ }

#endif
