#pragma once

#include <cstdint>

// Resuming the upload of an encrypted copy.
//
// The copy is a run of 4132-byte records, one per 4096 plain bytes (only the
// last may be shorter), and the copy of an unchanged file is the same bytes
// every time: every record starts its chain from the same IV. So a copy made
// again can be spliced onto the whole records an earlier attempt left on the
// server.
//
// The plan and the status count PLAIN bytes for an encrypted file, and the
// completion judges a file complete when its count reaches its plain size.
// A send that did not finish therefore records the plain bytes of the whole
// records the server holds, SIZE / 4132 * 4096, which is always below the
// plain size; only a finished send records the copy's size (at least the
// plain size: complete). Counting encrypted bytes instead would call a send
// complete that stopped between the plain size and the end of the copy.
//
// On resume a plain offset maps back to its record boundary in the copy,
// offset / 4096 * 4132; the send restarts there when the server holds at
// least that much and less than the whole copy, and overwrites any partial
// record after it.
class EncryptedResume
{
public:
    static constexpr std::uint64_t PlainChunk = 4096;
    static constexpr std::uint64_t Record = 4132;

    // What the status records for a copy of copySize bytes of which the
    // server holds held bytes.
    static constexpr std::uint64_t SentCount(std::uint64_t held, std::uint64_t copySize)
    {
        return held >= copySize ? copySize : held / Record * PlainChunk;
    }
    // The copy's offset of the record boundary for a plain offset.
    static constexpr std::uint64_t CopyOffset(std::uint64_t plainOffset)
    {
        return plainOffset / PlainChunk * Record;
    }
    // The last whole-record boundary at or below an offset into the copy.
    static constexpr std::uint64_t RecordBoundary(std::uint64_t copyOffset)
    {
        return copyOffset / Record * Record;
    }
};
