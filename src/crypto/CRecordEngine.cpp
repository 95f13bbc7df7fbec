#include "crypto/CRecordEngine.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::uint32_t TagSize = WinAESwithHMAC::TagSize;
constexpr std::uint32_t BlockSize = WinAESwithHMAC::BlockSize;
// Areas start on cache lines and never touch: the cipher refuses an input and
// an output buffer that meet end to start.
constexpr std::int64_t AreaAlign = 64;
// Threads at most: past this the file system, not the cipher, sets the pace,
// and each thread costs slots of memory.
constexpr int MaxThreads = 8;
// Slots at most, about 4 MiB with 64-record batches.
constexpr int MaxSlots = 8;

std::int64_t Padded(std::int64_t size)
{
    return (size + AreaAlign - 1) / AreaAlign * AreaAlign + AreaAlign;
}

QString ErrnoText(int error)
{
    return ByteText::Text(QByteArray(std::strerror(error)));
}

// Reads until size bytes came or the file ended; -1 with error set on a failure.
std::int64_t ReadAt(int fd, unsigned char *buffer, std::int64_t size, std::int64_t offset,
                    bool positioned, int &error)
{
    std::int64_t got = 0;
    while (got < size) {
        const ssize_t n = positioned ? ::pread(fd, buffer + got, static_cast<size_t>(size - got),
                                               static_cast<off_t>(offset + got))
                                     : ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

struct CRecordEngine::Slot {
    unsigned char *input = nullptr;
    unsigned char *output = nullptr;
    std::int64_t made = 0; // output bytes, all whole records
    bool ready = false;    // made and not yet handed out
    bool last = false;     // the source ended in this batch (unsized sources)
    Failure failure = Failure::None;
    int error = 0;      // errno of a read failure
    std::string reason; // the cipher's reason text
    std::exception_ptr thrown;
};

CRecordEngine::CRecordEngine() = default;

CRecordEngine::~CRecordEngine()
{
    Stop();
}

std::uint64_t CRecordEngine::EncryptedSize(std::uint64_t plainSize)
{
    const std::uint64_t rest = plainSize % ChunkSize;
    return plainSize / ChunkSize * RecordSize + (rest != 0 ? rest - rest % BlockSize + 36 : 0);
}

void CRecordEngine::Reset()
{
    Stop();
    ownFile_.reset();
    fd_ = -1;
    sized_ = false;
    sourceSize_ = -1;
    batchCount_ = 0;
    threadCount_ = 0;
    callerCipher_ = nullptr;
    slots_.clear();
    area_.reset();
    claimed_ = 0;
    limit_ = 0;
    released_ = 0;
    stop_ = false;
    delivered_ = 0;
    holding_ = false;
    pendingFailure_ = false;
    finished_ = false;
    finalResult_ = 0;
    failure_ = Failure::None;
    errorText_.clear();
}

bool CRecordEngine::Start(WinAESwithHMAC &cipher, Mode mode, const QString &path,
                          std::uint64_t firstRecord, int threads)
{
    Reset();
    auto file = std::make_unique<LocalFile>();
    if (!file->Open(path, LocalFile::ForRead)) {
        failure_ = Failure::Open;
        errorText_ = u"Cannot open "_s + path + u": "_s + file->ErrorText();
        finished_ = true;
        finalResult_ = -1;
        return false;
    }
    const int fd = file->Handle();
    ownFile_ = std::move(file);
    return Begin(cipher, mode, fd, path, firstRecord, threads);
}

bool CRecordEngine::Start(WinAESwithHMAC &cipher, Mode mode, LocalFile &source, const QString &path,
                          std::uint64_t firstRecord, int threads)
{
    Reset();
    return Begin(cipher, mode, source.Handle(), path, firstRecord, threads);
}

bool CRecordEngine::Begin(WinAESwithHMAC &cipher, Mode mode, int fd, const QString &path,
                          std::uint64_t firstRecord, int threads)
{
    mode_ = mode;
    fd_ = fd;
    path_ = path;
    firstRecord_ = firstRecord;
    callerCipher_ = &cipher;
    inUnit_ = mode == Mode::Encrypt ? ChunkSize : RecordSize;
    // Room for one record's output: a whole record, or a record's plaintext
    // with its pad bytes, which Decrypt wants room for.
    outUnit_ = mode == Mode::Encrypt ? RecordSize : RecordSize - TagSize;

    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        failure_ = Failure::Open;
        errorText_ = u"Cannot open "_s + path + u": "_s + ErrnoText(errno);
        finished_ = true;
        finalResult_ = -1;
        return false;
    }
    sized_ = S_ISREG(st.st_mode);
    std::int64_t records = BatchRecords;
    if (sized_) {
        sourceSize_ = static_cast<std::int64_t>(st.st_size);
        watch_ = {sourceSize_, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                  st.st_ctim.tv_nsec};
        const auto total = static_cast<std::uint64_t>((sourceSize_ + inUnit_ - 1) / inUnit_);
        const std::int64_t left = firstRecord < total
                                      ? static_cast<std::int64_t>(total - firstRecord)
                                      : 0;
        batchCount_ = (left + BatchRecords - 1) / BatchRecords;
        limit_ = batchCount_;
        // A small file gets buffers of its size, not a batch.
        records = std::clamp<std::int64_t>(left, 1, BatchRecords);
    } else {
        threads = 0; // read in order, on this thread
    }
    batchRecords_ = static_cast<std::uint32_t>(records);

    if (threads == AutoThreads) {
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        threads = sourceSize_ - static_cast<std::int64_t>(firstRecord) * inUnit_ >= ThreadThreshold
                          && cores > 1
                      ? cores
                      : 0;
    }
    threads = std::clamp(threads, 0, MaxThreads);
    if (sized_)
        threads = static_cast<int>(std::min<std::int64_t>(threads, batchCount_));

    // Each thread keeps one batch in the making and one made ahead, so the
    // consumer finds the next batch ready while the threads go on.
    const int slotCount = threads == 0 ? 1
                                       : static_cast<int>(std::clamp<std::int64_t>(
                                           std::min<std::int64_t>(2 * threads + 2, batchCount_), 1,
                                           MaxSlots));
    const std::int64_t inBytes = Padded(std::int64_t{batchRecords_} * inUnit_);
    const std::int64_t outBytes = Padded(std::int64_t{batchRecords_} * outUnit_);
    area_.reset(new unsigned char[static_cast<std::size_t>((inBytes + outBytes) * slotCount)]);
    slots_.resize(static_cast<std::size_t>(slotCount));
    for (int i = 0; i < slotCount; ++i) {
        slots_[i].input = area_.get() + (inBytes + outBytes) * i;
        slots_[i].output = slots_[i].input + inBytes;
    }
    if (threads > 0 && !StartThreads(cipher, threads)) {
        // No copies of the keys or no threads to be had: all on this thread.
        slots_.resize(1);
    }
    return true;
}

bool CRecordEngine::StartThreads(WinAESwithHMAC &cipher, int threads)
{
    try {
        for (int i = 0; i < threads; ++i) {
            auto copy = std::make_unique<WinAESwithHMAC>(cipher.Options());
            if (!copy->CopyKeys(cipher)) {
                ciphers_.clear();
                return false;
            }
            ciphers_.push_back(std::move(copy));
        }
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::exception &) {
        // A copy that cannot be made (bad_alloc, a throwing cipher) or a
        // thread that cannot start: what the started ones made is made again.
        JoinThreads();
        ciphers_.clear();
        stop_ = false;
        return false;
    }
    threadCount_ = threads;
    return true;
}

void CRecordEngine::JoinThreads()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    workerWake_.notify_all();
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
    // Their copies of the keys are wiped as the objects go.
    ciphers_.clear();
}

void CRecordEngine::Stop()
{
    JoinThreads();
    threadCount_ = 0;
    holding_ = false;
    if (!finished_) {
        finished_ = true;
        finalResult_ = -1;
    }
}

void CRecordEngine::Work(int index)
{
    WinAESwithHMAC &cipher = *ciphers_[static_cast<std::size_t>(index)];
    const auto slotCount = static_cast<std::int64_t>(slots_.size());
    for (;;) {
        std::int64_t batch = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            workerWake_.wait(hold, [&] {
                return stop_ || claimed_ >= limit_ || claimed_ < released_ + slotCount;
            });
            if (stop_ || claimed_ >= limit_)
                return;
            batch = claimed_++;
        }
        Slot &slot = slots_[static_cast<std::size_t>(batch % slotCount)];
        MakeBatch(batch, slot, cipher);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            slot.ready = true;
            // Nothing after a failed batch is wanted; the ones before it are.
            if (slot.failure != Failure::None)
                limit_ = std::min(limit_, batch + 1);
        }
        consumerWake_.notify_one();
    }
}

void CRecordEngine::MakeBatch(std::int64_t batch, Slot &slot, WinAESwithHMAC &cipher)
{
    slot.made = 0;
    slot.last = false;
    slot.failure = Failure::None;
    slot.thrown = nullptr;

    const std::int64_t batchBytes = std::int64_t{batchRecords_} * inUnit_;
    std::int64_t want = batchBytes;
    std::int64_t offset = 0;
    if (sized_) {
        offset = static_cast<std::int64_t>(firstRecord_) * inUnit_ + batch * batchBytes;
        want = std::min(batchBytes, sourceSize_ - offset);
    }
    const std::int64_t got = ReadAt(fd_, slot.input, want, offset, sized_, slot.error);
    if (got < 0) {
        slot.failure = Failure::Read;
        return;
    }
    if (sized_) {
        // Every read is followed by a look at the file, so a change made
        // after any read shows at a later look, the last one included.
        struct stat st = {};
        if (got != want || ::fstat(fd_, &st) != 0 || st.st_size != watch_.size
            || st.st_mtim.tv_sec != watch_.mtimeSec || st.st_mtim.tv_nsec != watch_.mtimeNsec
            || st.st_ctim.tv_sec != watch_.ctimeSec || st.st_ctim.tv_nsec != watch_.ctimeNsec) {
            slot.failure = Failure::Changed;
            return;
        }
    } else {
        slot.last = got < want;
    }

    // Whole chunks go to the cipher together, so it can work on several at once.
    std::uint32_t whole = 0;
    std::int64_t at = 0;
    try {
        if (mode_ == Mode::Decrypt) {
            // Sound records of whole chunks together, their tags at once; the
            // loop below takes the rest, one record at a time.
            cipher.DecryptChunks(slot.input, static_cast<std::uint32_t>(got / RecordSize),
                                 slot.output, whole);
            slot.made = std::int64_t{whole} * ChunkSize;
            at = std::int64_t{whole} * RecordSize;
        }
        if (mode_ == Mode::Encrypt) {
            const bool ok = cipher.EncryptChunks(
                slot.input, static_cast<std::uint32_t>(got / ChunkSize), slot.output, whole);
            slot.made = std::int64_t{whole} * RecordSize;
            at = std::int64_t{whole} * ChunkSize;
            if (!ok) {
                slot.failure = Failure::Cipher;
                slot.reason = cipher.LastErrorReason();
                return;
            }
        }
        for (; at < got; at += inUnit_) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::int64_t>(inUnit_, got - at));
            std::uint32_t length = 0;
            bool ok = false;
            if (mode_ == Mode::Encrypt) {
                length = count - count % BlockSize + BlockSize + TagSize;
                ok = cipher.Encrypt(slot.input + at, count, slot.output + slot.made, length);
            } else {
                // Every record but the last is RecordSize long, so a batch
                // holds whole records; a shorter one can only be the last.
                if (count < TagSize || (count - TagSize) % BlockSize != 0) {
                    slot.failure = Failure::Damaged;
                    return;
                }
                length = count - TagSize;
                ok = cipher.DecryptRecord(slot.input + at, count, slot.output + slot.made, length);
            }
            if (!ok) {
                slot.failure = Failure::Cipher;
                slot.reason = cipher.LastErrorReason();
                return;
            }
            slot.made += length;
        }
    } catch (...) {
        // The records made before the throw still count.
        if (mode_ == Mode::Encrypt)
            slot.made = std::max<std::int64_t>(slot.made, std::int64_t{whole} * RecordSize);
        slot.failure = Failure::Thrown;
        slot.thrown = std::current_exception();
    }
}

std::int64_t CRecordEngine::Fail(Slot &slot)
{
    failure_ = slot.failure;
    switch (slot.failure) {
    case Failure::Read:
        errorText_ = u"Cannot read "_s + path_ + u": "_s + ErrnoText(slot.error);
        break;
    case Failure::Changed:
        errorText_ = path_ + u" changed while it was read"_s;
        break;
    case Failure::Damaged:
        errorText_ = u"Encrypted file is damaged or cut short: "_s + path_;
        break;
    case Failure::Cipher:
        errorText_ = QString::fromLatin1(slot.reason.data(),
                                         static_cast<qsizetype>(slot.reason.size()));
        break;
    case Failure::Thrown:
        errorText_ = u"The cipher failed on "_s + path_;
        break;
    case Failure::None:
    case Failure::Open:
        break;
    }
    const std::exception_ptr thrown = slot.thrown;
    slot.thrown = nullptr;
    Stop();
    finalResult_ = -1;
    if (thrown)
        std::rethrow_exception(thrown);
    return -1;
}

std::int64_t CRecordEngine::NextInline(const unsigned char *&data)
{
    Slot &slot = slots_.front();
    if (pendingFailure_)
        return Fail(slot);
    if (holding_) {
        holding_ = false;
        if (slot.last) {
            finished_ = true;
            return finalResult_ = 0;
        }
    }
    if (sized_ && delivered_ >= batchCount_) {
        finished_ = true;
        return finalResult_ = 0;
    }
    MakeBatch(delivered_++, slot, *callerCipher_);
    if (slot.failure != Failure::None && slot.made == 0)
        return Fail(slot);
    pendingFailure_ = slot.failure != Failure::None;
    if (slot.made == 0) { // an unsized source that ended on a batch boundary
        finished_ = true;
        return finalResult_ = 0;
    }
    holding_ = true;
    data = slot.output;
    return slot.made;
}

std::int64_t CRecordEngine::Next(const unsigned char *&data)
{
    data = nullptr;
    if (finished_)
        return finalResult_;
    if (threadCount_ == 0)
        return NextInline(data);

    const auto slotCount = static_cast<std::int64_t>(slots_.size());
    Slot &slot = slots_[static_cast<std::size_t>(delivered_ % slotCount)];
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (holding_) {
            holding_ = false;
            ++released_;
            hold.unlock();
            workerWake_.notify_one();
            hold.lock();
        }
        if (pendingFailure_) {
            hold.unlock();
            Slot &failed = slots_[static_cast<std::size_t>((delivered_ - 1) % slotCount)];
            return Fail(failed);
        }
        if (delivered_ >= batchCount_) {
            hold.unlock();
            Stop();
            finished_ = true;
            return finalResult_ = 0;
        }
        consumerWake_.wait(hold, [&] { return slot.ready; });
        slot.ready = false;
        ++delivered_;
    }
    if (slot.failure != Failure::None && slot.made == 0)
        return Fail(slot);
    // The records before a failure are handed out first; the failure comes
    // with the next call.
    pendingFailure_ = slot.failure != Failure::None;
    holding_ = true;
    data = slot.output;
    return slot.made;
}
