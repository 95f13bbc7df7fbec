#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalFile;
class WinAESwithHMAC;

// Makes the records of the encrypted layout from a plain file (Encrypt), or
// the plain bytes from an encrypted file (Decrypt), and hands them out in file
// order, a batch of whole records at a time.
//
// Every record is one Encrypt call on its own 4096-byte chunk, starting again
// from the IV, so records do not depend on each other: batches are read and
// made on several threads at once, each thread with its own copy of the keys,
// and handed out strictly in order. The bytes are the same as one thread's,
// and so are the failures: a record that fails ends the output after the
// records before it; nothing after it is handed out.
//
// A regular file is read at known offsets and watched: a read that comes
// short, or a size, modification or change time that moves while it is read,
// ends the output as Changed, never as a mixed copy. Other sources (a pipe)
// are read in order on the caller's thread until they end.
//
// Memory is fixed when the run starts: a few batches of 64 records (at most
// about 4 MiB), nothing allocated per record. The threads are joined by
// Stop(), at the end of the output, at a failure, and by the destructor.
//
// Streaming use, e.g. sending an encrypted copy as it is made:
//     CRecordEngine records;
//     if (!records.Start(cipher, CRecordEngine::Mode::Encrypt, path, firstRecord)) ...
//     total = CRecordEngine::EncryptedSize(records.SourceSize());
//     while ((n = records.Next(data)) > 0) send(data, n);
//     n == 0: all records made; n < 0: records.ErrorText() says why.
class CRecordEngine
{
public:
    enum class Mode { Encrypt, Decrypt };
    enum class Failure {
        None,
        Open,    // the source cannot be opened or is a folder
        Read,    // a read error
        Changed, // the file changed while it was read
        Damaged, // a record of an impossible length (cut or damaged file)
        Cipher,  // the cipher refused a record (damage, a wrong key, no key)
        Thrown,  // the cipher threw; Next() passed the exception on
    };
    // Threads by the size of the source and the cores of the machine; 0 makes
    // every record on the caller's thread.
    static constexpr int AutoThreads = -1;

    static constexpr std::uint32_t ChunkSize = 4096;
    static constexpr std::uint32_t RecordSize = 4132;
    // Records per batch: one read and one hand-over each.
    static constexpr std::uint32_t BatchRecords = 64;
    // From this source size on, AutoThreads starts threads; below it they
    // cost more than they save.
    static constexpr std::int64_t ThreadThreshold = 1024 * 1024;

    CRecordEngine();
    ~CRecordEngine();
    CRecordEngine(const CRecordEngine &) = delete;
    CRecordEngine &operator=(const CRecordEngine &) = delete;

    // Opens path and starts at record firstRecord (the chunk index of the
    // plain file, or the record index of the encrypted one). The cipher is
    // keyed by the caller; it is used on this thread only, and copied for the
    // threads. False when the source cannot be opened (ErrorText() says why).
    bool Start(WinAESwithHMAC &cipher, Mode mode, const QString &path,
               std::uint64_t firstRecord = 0, int threads = AutoThreads);
    // The same on a file the caller has open and keeps open until Stop(); its
    // read position is used only for sources that are not regular files.
    bool Start(WinAESwithHMAC &cipher, Mode mode, LocalFile &source, const QString &path,
               std::uint64_t firstRecord = 0, int threads = AutoThreads);

    // The next batch in order: its size (> 0) with data pointing at it, valid
    // until the next call or Stop(); 0 when the source has been handed out
    // whole; -1 on a failure, after every record before it was handed out.
    // A cipher that throws has its exception passed on here instead of -1.
    std::int64_t Next(const unsigned char *&data);
    // Ends the threads and drops whatever was made ahead.
    void Stop();

    // The source's size when the run started (-1 when not a regular file).
    std::int64_t SourceSize() const { return sourceSize_; }
    // Threads making records (0: the caller's thread makes them in Next()).
    int Threads() const { return threadCount_; }
    Failure LastFailure() const { return failure_; }
    const QString &ErrorText() const { return errorText_; }

    // The size of the encrypted layout of a plain file of this size.
    static std::uint64_t EncryptedSize(std::uint64_t plainSize);

private:
    struct Slot;
    struct Watch {
        std::int64_t size = 0;
        std::int64_t mtimeSec = 0;
        std::int64_t mtimeNsec = 0;
        std::int64_t ctimeSec = 0;
        std::int64_t ctimeNsec = 0;
    };

    bool Begin(WinAESwithHMAC &cipher, Mode mode, int fd, const QString &path,
               std::uint64_t firstRecord, int threads);
    void MakeBatch(std::int64_t batch, Slot &slot, WinAESwithHMAC &cipher);
    void Work(int index);
    std::int64_t Fail(Slot &slot);
    std::int64_t NextInline(const unsigned char *&data);
    bool StartThreads(WinAESwithHMAC &cipher, int threads);
    void JoinThreads();
    void Reset();

    // Set up by Start(), read by every thread, changed by none.
    Mode mode_ = Mode::Encrypt;
    int fd_ = -1;
    QString path_;
    bool sized_ = false;
    Watch watch_;
    std::int64_t sourceSize_ = -1;
    std::uint64_t firstRecord_ = 0;
    std::uint32_t inUnit_ = ChunkSize;
    std::uint32_t outUnit_ = RecordSize;
    std::uint32_t batchRecords_ = BatchRecords;
    std::int64_t batchCount_ = 0; // sized sources only
    int threadCount_ = 0;
    WinAESwithHMAC *callerCipher_ = nullptr;

    std::unique_ptr<LocalFile> ownFile_;
    std::unique_ptr<unsigned char[]> area_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<WinAESwithHMAC>> ciphers_;
    std::vector<std::thread> threads_;

    // Guarded by lock_. Batch b uses slot b % slots; it is claimed only once
    // batch b - slots has been released by the consumer.
    std::mutex lock_;
    std::condition_variable workerWake_;
    std::condition_variable consumerWake_;
    std::int64_t claimed_ = 0;  // batches handed to a thread
    std::int64_t limit_ = 0;    // no batch at or after this is claimed
    std::int64_t released_ = 0; // batches whose slot is free again
    bool stop_ = false;

    // The consumer's own.
    std::int64_t delivered_ = 0;
    bool holding_ = false; // the slot of batch delivered_ - 1 is still out
    bool pendingFailure_ = false;
    bool finished_ = false;
    std::int64_t finalResult_ = 0;
    Failure failure_ = Failure::None;
    QString errorText_;
};
