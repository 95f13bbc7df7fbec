#pragma once

#include "transfer/TransferRun.h"

class LocalFile;
class TransferEntry;
class WinAESwithHMAC;

// One call of CCommonFunctions::UploadFile: the files of one local folder
// into one remote folder, resuming half-sent files where the plan and the
// server agree, and recording for each file started only the bytes the
// server provably holds.
class UploadBatch : private TransferRun
{
public:
    UploadBatch(CCommonFunctions &functions, FtpSession &connection, bool encrypt,
                WinAESwithHMAC &cipher, const std::atomic<int> &stopFlag,
                std::atomic<std::uint64_t> &byteCounter);

    // The failure score; result lines are appended to results.
    int Run(const QString &remoteFolder, const QString &localFolder, const QStringList &batch,
            QStringList &results);

private:
    // The file as it is sent: the local file, or its records made as they
    // are sent.
    struct Source;
    // Where the send starts: from 0, at an offset the server agreed to, or
    // not at all (the server holds the whole file, or less than counted).
    struct Resume {
        bool send = true;
        std::uint64_t start = 0;
    };

    bool EnterRemoteFolder(const QString &remoteFolder);
    // False after a stop request: the batch ends.
    bool SendFile(const TransferEntry &entry, QStringList &results);
    bool OpenSource(const TransferEntry &entry, Source &source);
    Resume ResumeOffset(const TransferEntry &entry, Source &source);
    End SendBody(Source &source, std::uint64_t &count);
    End SendRecords(Source &source, std::uint64_t &count);
    // Sends length bytes: one 4096-byte block per write with a pause, all
    // of them in one write without; every block passes the stop check and
    // the test hook before it is written.
    End SendBytes(const char *data, std::int64_t length, std::uint64_t &count);
    // What the server holds of the file after the body ended as end.
    std::uint64_t ConfirmUpload(End end, const Source &source, std::uint64_t start,
                                std::uint64_t count);
    // After a break: SIZE, when it is evidence (no more than was sent).
    std::uint64_t ServerHolds(const QString &name, std::uint64_t start, std::uint64_t count);

    bool encrypt_;
    WinAESwithHMAC &cipher_;
    QString localFolder_;
    char *buffer_ = nullptr;
};
