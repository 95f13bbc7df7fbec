#include "crypto/CChunkPipeline.h"

#include "settings/LocalFile.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Areas start on cache lines and never touch: the cipher refuses an input and
// an output buffer that meet end to start.
constexpr std::int64_t AreaAlign = 64;

std::int64_t Padded(std::int64_t size)
{
    return (size + AreaAlign - 1) / AreaAlign * AreaAlign + AreaAlign;
}

struct Slot {
    unsigned char *input = nullptr;
    unsigned char *output = nullptr;
    std::int64_t size = 0; // input bytes read
    std::int64_t made = 0; // output bytes to write
};

// Batch k lives in slot k % slots. Counters only grow; all of this is guarded
// by lock, and handing a slot on through a counter hands its buffers on. Each
// stage waits on its own condition, so a hand-over wakes only the stage that
// can go on (a needless wake-up costs a context switch on a busy machine).
struct Progress {
    std::mutex lock;
    std::condition_variable readerWake;
    std::condition_variable transformWake;
    std::condition_variable writerWake;
    std::int64_t read = 0;        // batches filled by the reader
    std::int64_t transformed = 0; // batches whose output is ready
    std::int64_t written = 0;     // batches written out
    bool readEnded = false;       // the reader has stopped
    bool readFailed = false;
    bool transformEnded = false; // no batch will be transformed any more
    bool writeFailed = false;
};

} // namespace

CChunkPipeline::CChunkPipeline(std::int64_t batchSize, std::int64_t outputCapacity, int slotCount)
    : batchSize_(batchSize), outputCapacity_(outputCapacity), slots_(std::max(slotCount, 2))
{ }

CChunkPipeline::Result CChunkPipeline::Run(LocalFile &source, LocalFile &target, bool threaded,
                                           const Transform &transform)
{
    if (threaded) {
        bool started = false;
        const Result result = RunThreaded(source, target, transform, started);
        if (started)
            return result;
        // No threads to be had: nothing was read yet, so do it all here.
    }
    return RunPlain(source, target, transform);
}

CChunkPipeline::Result CChunkPipeline::RunPlain(LocalFile &source, LocalFile &target,
                                                const Transform &transform)
{
    const std::unique_ptr<unsigned char[]> area(
        new unsigned char[Padded(batchSize_) + Padded(outputCapacity_)]);
    unsigned char *const input = area.get();
    unsigned char *const output = input + Padded(batchSize_);
    for (;;) {
        const std::int64_t size = source.Read(reinterpret_cast<char *>(input), batchSize_);
        if (size < 0)
            return ReadFailed;
        std::int64_t made = 0;
        const bool ok = transform(input, size, output, made);
        if (made > 0 && !target.WriteAll(reinterpret_cast<const char *>(output), made))
            return WriteFailed;
        if (!ok)
            return TransformFailed;
        if (size < batchSize_)
            return Done;
    }
}

CChunkPipeline::Result CChunkPipeline::RunThreaded(LocalFile &source, LocalFile &target,
                                                   const Transform &transform, bool &started)
{
    const std::int64_t slotBytes = Padded(batchSize_) + Padded(outputCapacity_);
    const std::unique_ptr<unsigned char[]> area(new unsigned char[slotBytes * slots_]);
    std::vector<Slot> ring(static_cast<std::size_t>(slots_));
    for (int i = 0; i < slots_; ++i) {
        ring[i].input = area.get() + slotBytes * i;
        ring[i].output = ring[i].input + Padded(batchSize_);
    }
    const std::int64_t count = slots_;
    const std::int64_t batchSize = batchSize_;
    Progress progress;

    // Writes the transformed batches in order until the transform has ended
    // and all it made is out, or a write fails.
    const auto writeBatches = [&] {
        for (std::int64_t k = 0;; ++k) {
            Slot &slot = ring[static_cast<std::size_t>(k % count)];
            {
                std::unique_lock<std::mutex> hold(progress.lock);
                progress.writerWake.wait(
                    hold, [&] { return k < progress.transformed || progress.transformEnded; });
                if (k >= progress.transformed)
                    return;
            }
            const bool ok = slot.made == 0
                            || target.WriteAll(reinterpret_cast<const char *>(slot.output),
                                               slot.made);
            {
                const std::lock_guard<std::mutex> hold(progress.lock);
                if (ok)
                    progress.written = k + 1;
                else
                    progress.writeFailed = true;
            }
            progress.readerWake.notify_one();
            if (!ok) {
                progress.transformWake.notify_one();
                return;
            }
        }
    };

    // Fills free slots ahead of the transform; stops at the end of the source,
    // on a read error, or when no more batches are wanted.
    const auto readBatches = [&] {
        for (std::int64_t k = 0;; ++k) {
            Slot &slot = ring[static_cast<std::size_t>(k % count)];
            {
                std::unique_lock<std::mutex> hold(progress.lock);
                progress.readerWake.wait(hold, [&] {
                    return k < progress.written + count || progress.transformEnded
                           || progress.writeFailed;
                });
                if (progress.transformEnded || progress.writeFailed)
                    return; // the transform waits for nothing from here
            }
            const std::int64_t size = source.Read(reinterpret_cast<char *>(slot.input), batchSize);
            const bool ended = size < batchSize;
            {
                const std::lock_guard<std::mutex> hold(progress.lock);
                if (size < 0) {
                    progress.readFailed = true;
                } else {
                    slot.size = size;
                    progress.read = k + 1;
                }
                progress.readEnded = ended;
            }
            progress.transformWake.notify_one();
            if (ended)
                return;
        }
    };

    // Ends the transform and joins whatever threads run, on every way out
    // (a throwing transform included); the writer first empties what is done.
    struct Threads {
        Progress &progress;
        std::thread writer;
        std::thread reader;
        ~Threads()
        {
            {
                const std::lock_guard<std::mutex> hold(progress.lock);
                progress.transformEnded = true;
            }
            progress.writerWake.notify_one();
            progress.readerWake.notify_one();
            if (writer.joinable())
                writer.join();
            if (reader.joinable())
                reader.join();
        }
    };

    Result result = Done;
    {
        Threads threads{progress, {}, {}};
        try {
            // The writer first: it does nothing until a batch is transformed,
            // so a reader that cannot start leaves the files untouched.
            threads.writer = std::thread(writeBatches);
            threads.reader = std::thread(readBatches);
        } catch (const std::system_error &) {
            return Done; // not started; the threads that did are joined
        }
        started = true;

        for (std::int64_t k = 0;; ++k) {
            Slot &slot = ring[static_cast<std::size_t>(k % count)];
            {
                std::unique_lock<std::mutex> hold(progress.lock);
                progress.transformWake.wait(hold, [&] {
                    return k < progress.read || progress.readEnded || progress.writeFailed;
                });
                if (progress.writeFailed)
                    break;
                if (k >= progress.read) {
                    if (progress.readFailed)
                        result = ReadFailed;
                    break;
                }
            }
            slot.made = 0;
            const bool ok = transform(slot.input, slot.size, slot.output, slot.made);
            // Once handed on, the slot may be written and refilled at once.
            const bool last = slot.size < batchSize;
            {
                const std::lock_guard<std::mutex> hold(progress.lock);
                progress.transformed = k + 1;
            }
            progress.writerWake.notify_one();
            if (!ok) {
                result = TransformFailed;
                break;
            }
            if (last)
                break;
        }
    }
    // Joined now. A write error comes first: it hit a batch no later than
    // any other failure, and a plain loop would have stopped there.
    if (progress.writeFailed)
        return WriteFailed;
    return result;
}
