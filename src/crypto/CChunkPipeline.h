#pragma once

#include <cstdint>
#include <functional>

class LocalFile;

// Streams one file into another through a transform, a batch of bytes at a
// time. Threaded, a reader thread fills a small ring of batches ahead while
// the calling thread transforms them and a writer thread writes the results in
// order, so the kernel's copies of read() and write() run on another core
// beside the transform. Plain, one thread does read, transform, write in turn
// (cheaper for small files than starting threads).
//
// Either way the target ends up exactly as a plain loop would leave it: every
// batch before a failure written, the failing batch's output up to the point
// of failure, nothing after it. The transform always runs on the calling
// thread, so an object it uses need not be shared between threads. Memory is
// fixed for the call: slots × (batch + output capacity), allocated once.
class CChunkPipeline
{
public:
    enum Result {
        Done,
        ReadFailed,      // the source's ErrorText() tells why
        TransformFailed, // the transform returned false
        WriteFailed,     // the target's ErrorText() tells why
    };

    // Turns size input bytes (a full batch but for the last) into output,
    // setting made to the bytes it produced; false stops the run after those
    // bytes are written.
    using Transform = std::function<bool(const unsigned char *input, std::int64_t size,
                                         unsigned char *output, std::int64_t &made)>;

    // batchSize: input bytes per read; outputCapacity: room for one batch's
    // output; slotCount: batches in flight when threaded (at least 2).
    CChunkPipeline(std::int64_t batchSize, std::int64_t outputCapacity, int slotCount);

    // Reads source to its end. A transform that throws leaves the target with
    // the batches transformed before, and the threads ended.
    Result Run(LocalFile &source, LocalFile &target, bool threaded, const Transform &transform);

private:
    Result RunPlain(LocalFile &source, LocalFile &target, const Transform &transform);
    Result RunThreaded(LocalFile &source, LocalFile &target, const Transform &transform,
                       bool &started);

    std::int64_t batchSize_;
    std::int64_t outputCapacity_;
    int slots_;
};
