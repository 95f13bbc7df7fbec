/*
 * Shared machinery of the worker threads. run() stores Work()'s result in an atomic that ExitCode
 * reads, and the destructor sets the stop flag and waits for the thread. The helpers give each
 * worker a locked temporary folder, a keyed cipher and an FTP session. The owner may hand over an
 * open session before start(); OpenSession takes it only on its first call, because it moves the
 * session out, and only while the session is young. The temporary folder's descriptor stays open
 * and locked with flock until RemoveTempFolder, a new PrepareTempFolder or destruction releases
 * it.
 */
#include "workers/CWorkerThread.h"

#include "crypto/StartupKeys.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/LocalFile.h"
#include "transfer/FtpSession.h"
#include "workers/WorkerSettings.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CWorkerThread::CWorkerThread(IWorkerOwner *owner_) : owner(owner_)
{ }

CWorkerThread::~CWorkerThread()
{
    // The owner only deletes ended workers; this is the last guard.
    stopFlag = 1;
    wait();
    // Qt's own wait is not seen by ThreadSanitizer; the result's store at the
    // end of run() is, and everything the thread did comes before it.
    (void)exitCode_.load(std::memory_order_acquire);
    ReleaseTempFolder();
}

int CWorkerThread::ExitCode() const
{
    // exitCode_ is read only once isFinished is true, so a value is reported only after Work() has
    // returned.
    return isFinished() ? exitCode_.load() : StillActive;
}

void CWorkerThread::run()
{
    // This atomic store is the thread's last action, and it is the point the destructor's acquire
    // load pairs with.
    exitCode_ = Work();
}

bool CWorkerThread::PrepareTempFolder(const QString &folder)
{
    // Any folder held before is let go first, so a worker holds at most one.
    ReleaseTempFolder();
    QByteArray native = LocalFile::Native(folder);
    // Trailing slashes are removed so that lstat and O_NOFOLLOW see a symlink as itself rather
    // than the folder it points to; a lone "/" is kept.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    // A holder that lets go removes the folder; one that opened it just
    // before then holds a removed folder, so it looks again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // EEXIST is accepted so the folder of an earlier run is reused. Only one level is created,
        // so a missing parent folder makes this fail.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        // O_NOFOLLOW together with O_DIRECTORY makes open fail when the name is a symlink or is
        // not a folder.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The lock is non-blocking, so a folder another worker holds fails at once instead of
        // waiting, and is never emptied.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        struct stat held = {}, named = {};
        // The open folder and the name must still be the same inode. Otherwise the name was
        // removed or replaced between mkdir and flock, and the loop tries again, three times in
        // all at most.
        if (::fstat(fd, &held) != 0 || ::lstat(native.constData(), &named) != 0
            || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is scanned and fd stays open to keep the lock.
        const int scan = ::dup(fd);
        DIR *dir = scan >= 0 ? ::fdopendir(scan) : nullptr;
        if (!dir) {
            if (scan >= 0)
                ::close(scan);
            ::close(fd);
            return false;
        }
        // Only plain entries go; a sub-folder nobody of ours makes is left alone.
        while (dirent *entry = ::readdir(dir)) {
            struct stat st = {};
            // Entries are checked without following symlinks, so a symlink is unlinked itself and
            // never its target. "." and ".." are folders and stay.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
        tempFolderFd_ = fd;
        return true;
    }
    return false;
}

// Removal is tried only while the folder is held, and rmdir leaves in place a folder that still
// has entries.
void CWorkerThread::RemoveTempFolder(const QString &folder)
{
    // Removed while still held, so nobody can be using it.
    if (tempFolderFd_ >= 0)
        ::rmdir(LocalFile::Native(folder).constData());
    ReleaseTempFolder();
}

void CWorkerThread::ReleaseTempFolder()
{
    if (tempFolderFd_ >= 0)
        ::close(tempFolderFd_);
    // Resetting to -1 makes a second release, such as the destructor's, do nothing.
    tempFolderFd_ = -1;
}

QString CWorkerThread::TempFolderOf(const QString &userFolder, TempKind kind, int index)
{
    return userFolder
           + (kind == TempKind::Backup ? QStringLiteral("/data/backup-")
                                       : QStringLiteral("/data/restore-"))
           + QString::number(index) + QLatin1Char('/');
}

bool CWorkerThread::KeyCipher(WinAESwithHMAC &cipher)
{
    QByteArray key1, key2;
    QString message;
    // HoldsKey is checked only after a successful Read. Both buffers are wiped on every path,
    // whether the steps succeed or fail.
    bool ok = StartupKeys::Read(key1, key2, message) && StartupKeys::HoldsKey(key1);
    if (ok)
        ok = cipher.SetKeyWithIv(reinterpret_cast<const unsigned char *>(key1.constData()),
                                 reinterpret_cast<const unsigned char *>(key2.constData()));
    StartupKeys::Wipe(key1);
    StartupKeys::Wipe(key2);
    return ok;
}

void CWorkerThread::HandSession(std::unique_ptr<FtpSession> session)
{
    handed_ = std::move(session);
    handedAt_ = std::chrono::steady_clock::now();
}

std::unique_ptr<FtpSession> CWorkerThread::OpenSession(const WorkerSettings &settings)
{
    std::unique_ptr<FtpSession> session = std::move(handed_);
    // A handed session is dropped when the server has already closed it, or when HandedSessionLife
    // has passed since HandSession.
    if (session
        && (!session->IsOpen()
            || std::chrono::steady_clock::now() - handedAt_ > HandedSessionLife))
        session.reset();
    const bool adopted = session != nullptr;
    if (!adopted)
        session = std::make_unique<FtpSession>();
    // The stop flag and timeout are set on both kinds of session, so an adopted one also obeys
    // this worker's settings; for example, timeoutSeconds 60 gives 60000 ms.
    session->SetStopFlag(&stopFlag);
    session->SetTimeout(settings.timeoutSeconds * 1000);
    // An adopted session is already logged in, so security setup and login are skipped.
    if (adopted)
        return session;
    session->SetSecurity(settings.security, settings.tlsFingerprint);
    if (session->Connect(settings.host, settings.port, settings.user, settings.password))
        return session;
    qDebug("worker %d: %s", index, qPrintable(session->LastError()));
    return nullptr;
}
