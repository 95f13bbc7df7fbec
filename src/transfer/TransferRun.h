#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class CCommonFunctions;
class FtpSession;

// What one UploadFile or DownloadFile call shares between its steps and
// between the two directions: the session and its time-outs, the stop flag,
// the byte counter, the pause before each block, the score, and the files
// that did not get through, each with its cause in words for the user.
class TransferRun
{
protected:
    // How the body of one transfer ended.
    enum class End {
        Done,        // the data ran to its end
        Stopped,     // a stop request
        Broken,      // the data connection broke or timed out
        LocalFailed, // the local file could not be read or written
        Changed,     // the local file changed while it was sent
        Overrun,     // a resumed download sent more than the rest of the file
    };

    TransferRun(CCommonFunctions &functions, FtpSession &connection,
                const std::atomic<int> &stopFlag, std::atomic<std::uint64_t> &byteCounter);

    // Clears the call's failures and error text; false when a stop request
    // came before the call (nothing is taken up then).
    bool Begin();
    bool StopRequested() const;
    // Before each block: the test hook, then the pause, in slices so that a
    // stop request ends it. False on a stop request.
    bool PauseBeforeBlock(std::uint64_t count);
    void Counted(std::uint64_t length);

    // The server's SIZE of name, read as plain decimal digits only; false
    // when the server has no such answer.
    bool AskSize(const QString &name, std::uint64_t &size);
    // REST 0 answered with 350, then REST at answered with 350: the server
    // says it can start the next transfer at byte at.
    bool AgreeRestart(std::uint64_t at);
    // Ends a transfer cut short by a stop request: the server's last word
    // is read without the stop flag, within a short time-out.
    bool FinishAfterStop();

    // name did not get through, because of cause (also the call's error text).
    void Failed(const QString &name, const QString &cause);
    // Every entry of the batch failed for the same cause (early failures).
    void FailedAll(const QString &prefix, const QStringList &batch, int numbers,
                   const QString &cause);
    // Why the session's last command failed, in words for the user.
    QString SessionCause() const;
    // The server's last reply on one line, fit for a message.
    QString ServerReply() const;
    // For the debug output: the break of name, with the server's last reply
    // that nobody else reads.
    void LogBreak(const char *what, const QString &name) const;
    // A text fit for the debug output.
    static QByteArray Shown(const QString &text);

    CCommonFunctions &functions_;
    FtpSession &connection_;
    const std::atomic<int> &stop_;
    std::atomic<std::uint64_t> &bytes_;
    int timeoutMs_;
    int score_ = 0;
};
