#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class IWorkerOwner;
class WinAESwithHMAC;
class FtpSession;
struct WorkerSettings;

// Base of the backup, restore and listing workers: a thread whose Work()
// does everything, with the stop flag the owner sets and the byte counter
// the owner reads. The object is deleted by the owner after its thread ended.
class CWorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit CWorkerThread(IWorkerOwner *owner);
    ~CWorkerThread() override;

    // The value the platform reported for a thread that has not ended yet.
    static constexpr int StillActive = 259;

    IWorkerOwner *owner = nullptr;
    // Line numbers of the list file, from 1, both included.
    std::int64_t first = 0;
    std::int64_t last = 0;
    int index = 0;
    std::atomic<int> stopFlag{0};
    std::atomic<std::uint64_t> byteCounter{0};

    // StillActive while running (or not yet started), else Work()'s result.
    int ExitCode() const;
    bool Ended() const { return isFinished(); }

    // Makes the worker's temporary folder ready and holds it (an exclusive
    // lock on the open folder) until RemoveTempFolder() or the worker's end:
    // created (one level) when missing; files an interrupted run left in it
    // are removed. False when it cannot be made, is not a real folder (a
    // symlink is never followed) or another worker holds it: a folder in use
    // is never emptied.
    bool PrepareTempFolder(const QString &folder);
    // Removes the held folder when it is empty, then lets it go.
    void RemoveTempFolder(const QString &folder);

    enum class TempKind { Backup, Restore };
    // userFolder/data/backup-<index>/ or userFolder/data/restore-<index>/:
    // a backup and a restore worker of the same index never share a folder.
    static QString TempFolderOf(const QString &userFolder, TempKind kind, int index);
    // Keys the cipher with KEY1 and KEY2 read from the store; the copies read
    // are wiped at once. False when either cannot be read or is not a key.
    static bool KeyCipher(WinAESwithHMAC &cipher);

    // A session the owner's login test left open, for this worker's first
    // OpenSession(): a pass then costs one login fewer. Set before start().
    void HandSession(std::unique_ptr<FtpSession> session);
    // How long a handed session is taken; an older one may have been closed
    // by the server as idle, so it is ended and a new login made.
    static constexpr std::chrono::seconds HandedSessionLife{10};

protected:
    // The worker's one FTP session to the server of the settings, with the
    // stop flag honoured while it waits: the handed session while fresh,
    // else a new login. Null (and a debug line) when the connection or the
    // login fails.
    std::unique_ptr<FtpSession> OpenSession(const WorkerSettings &settings);

    // The run step; its result becomes the exit code (0 or -1).
    virtual int Work() = 0;

private:
    void run() final;
    void ReleaseTempFolder();
    std::atomic<int> exitCode_{StillActive};
    // The held temporary folder, open and locked; -1 when none is held.
    int tempFolderFd_ = -1;
    std::unique_ptr<FtpSession> handed_;
    std::chrono::steady_clock::time_point handedAt_;
};
