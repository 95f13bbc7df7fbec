#pragma once

#include <cstdint>

// AES-256-CBC encryption of several independent messages at once with the
// processor's AES instructions. One CBC chain is a run of dependent steps,
// so one message leaves most of the AES units idle; eight chains side by side
// keep them busy. Used for the whole 4096-byte chunks of a file, whose records
// are separate messages that all start from the same IV.
class AesCbcLanes
{
public:
    static constexpr int RoundKeyBytes = 15 * 16;
    static constexpr int MaxLanes = 8;

    // True where the processor has the AES instructions.
    static bool Available();
    // The AES-256 encryption key schedule of a 32-byte key (Available() only).
    static void ExpandKey(const unsigned char *key, unsigned char *roundKeys);
    // Encrypts lanes (1 to MaxLanes) messages of blocks 16-byte blocks each,
    // followed by one block of 16 pad bytes of value 16: in[i] holds
    // blocks * 16 bytes, out[i] receives (blocks + 1) * 16.
    static void EncryptPadded(const unsigned char *roundKeys, const unsigned char *iv,
                              const unsigned char *const *in, unsigned char *const *out, int lanes,
                              std::uint32_t blocks);
};
