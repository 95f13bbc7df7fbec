#pragma once

#include <cstddef>
#include <cstdint>

// HMAC-SHA1 of several messages at once with the processor's 512-bit vector
// instructions. One SHA-1 is a chain of dependent steps, and the records'
// tags are the larger part of their cost; sixteen chains side by side, one
// per 32-bit lane, make them several times faster than one at a time.
class Sha1Lanes
{
public:
    static constexpr int MaxLanes = 16;
    // The inner and the outer SHA-1 state after the key's pad blocks.
    static constexpr int KeyWords = 10;
    static constexpr int TagSize = 20;

    // True where the processor has the 512-bit instructions used.
    static bool Available();
    // The two states of an HMAC key of at most 64 bytes (Available() only).
    // They stand for the key: wipe them with it.
    static void PrepareKey(const unsigned char *key, std::size_t length, std::uint32_t *keyWords);
    // tags + 20 * i receives the HMAC of message i, the length bytes at
    // messages + i * stride, for i below lanes (1 to MaxLanes). length is a
    // multiple of 64; lanes * stride stays below 2 GiB.
    static void Hmac(const std::uint32_t *keyWords, const unsigned char *messages,
                     std::size_t stride, std::uint32_t length, int lanes, unsigned char *tags);
};
