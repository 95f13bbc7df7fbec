/*
 * Holds the per-user single-instance lock. Acquire opens or creates the lock file in the given
 * folder and takes an exclusive, non-blocking flock on its descriptor, held until Release or the
 * destructor closes it. A second process finds the lock taken and gets AlreadyRunning; any other
 * failure gives Failed, with the reason in error_.
 */
#include "shell/InstanceLock.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLock::Result InstanceLock::Acquire(const QString &folder)
{
    // Calling Acquire again closes the earlier descriptor first, so it never leaks.
    Release();
    // The folder may not exist yet (a first command before any set-up).
    CCommonFunctions().CreateFolderPath(folder);
    const QString path = folder + u"/LARKVAULT.lock"_s;
    fd_ = ::open(LocalFile::Native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) {
        error_ = u"Cannot open the lock file "_s + path + u": "_s
                 + ByteText::Text(QByteArray(std::strerror(errno)));
        return Failed;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            return AlreadyRunning;
        error_ = u"Cannot lock "_s + path + u": "_s
                 + ByteText::Text(QByteArray(std::strerror(err)));
        return Failed;
    }
    return Acquired;
}

void InstanceLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
