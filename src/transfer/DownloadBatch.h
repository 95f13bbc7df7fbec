#pragma once

#include "transfer/TransferRun.h"

class TransferEntry;
class WinAESwithHMAC;

// One call of CCommonFunctions::DownloadFileAt: the files of one remote
// folder into one local folder, given as a descriptor the caller opened and
// checked. Every file is made and opened from that descriptor without
// following a link, so nothing is reached by walking a path again. A file
// left half-received is continued only where the server proves it can.
class DownloadBatch : private TransferRun
{
public:
    DownloadBatch(CCommonFunctions &functions, FtpSession &connection, bool decrypt,
                  WinAESwithHMAC &cipher, const std::atomic<int> &stopFlag,
                  std::atomic<std::uint64_t> &byteCounter);

    // folder: the open local folder; localFolder names it in texts. The
    // failure score; status lines are appended to statusLines.
    int Run(const QString &remoteFolder, int folder, const QString &localFolder,
            const QStringList &batch, QStringList &statusLines);

private:
    // The local file of one entry and where its transfer starts.
    struct Target {
        QString name;
        // The remote path, as the status lines and the failures name it.
        QString shown;
        std::uint64_t size = 0;
        int fd = -1;
        std::uint64_t start = 0;
        ~Target();
    };

    // False when the batch must end (a stop request, or a local file that
    // cannot be opened or made).
    bool FetchFile(const TransferEntry &entry, QStringList &statusLines);
    // Opens the partial file at its end when the server agrees to go on
    // from there; false when the partial file is there but cannot be opened.
    bool ResumeOffset(const TransferEntry &entry, Target &target);
    bool CreateLocal(Target &target);
    End ReceiveBody(Target &target, std::uint64_t &count);
    // The count the status records for the body that ended as end.
    std::uint64_t ConfirmDownload(End &end, Target &target, std::uint64_t count);
    // Goes back to what an earlier attempt left, for a transfer that cannot
    // count; the status then says 0, so the next attempt starts afresh.
    std::uint64_t Discard(Target &target, const QString &cause);
    bool DecryptInPlace(const Target &target);

    bool decrypt_;
    WinAESwithHMAC &cipher_;
    int folder_ = -1;
    QString localFolder_;
    QString remoteFolder_;
    char *buffer_ = nullptr;
    int writeError_ = 0;
};
