/*
 * Puts a verified pending program in place of the main one: it reads the signature file, reads the
 * pending program through one descriptor, verifies it with ReleaseSignature against keyFile,
 * copies the old program's permission bits onto it and renames it over the main program, retrying
 * a failed rename. Any refusal or failure leaves both pending files where they are, with the
 * reason in error.
 */
#include "update/PendingProgram.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "update/ReleaseSignature.h"
#include "update/UpdateFiles.h"

#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

PendingProgram::Outcome PendingProgram::Apply(const QString &installDir, const QString &keyFile)
{
    error.clear();
    const QString pending = UpdateFiles::PendingProgram(installDir);
    const QString main = UpdateFiles::MainProgram(installDir);
    const QString signatureFile = UpdateFiles::PendingSignature(installDir);
    if (!LocalFile::Exists(pending))
        return Outcome::NoPending;

    QByteArray signature;
    // Read with a bound of SignatureSize, so a larger file is refused here; a shorter one reads
    // fine and fails in Verify.
    if (!ReleaseSignature::ReadFile(signatureFile, ReleaseSignature::SignatureSize, signature,
                                    error)) {
        error = u"no signature: "_s + error;
        return Outcome::Refused;
    }
    // Checked and given its mode through one descriptor, so that what is
    // renamed is the file that verified (a link at the name is refused).
    const int fd = ::open(LocalFile::Native(pending).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = ByteText::Text(QByteArray(std::strerror(errno))) + u": "_s + pending;
        return Outcome::Refused;
    }
    QByteArray program;
    struct stat st = {};
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                && st.st_size <= ReleaseSignature::MaxProgramSize;
    if (read) {
        program.resize(static_cast<qsizetype>(st.st_size));
        qint64 done = 0;
        // pread works from the running offset; a return of 0 means the file is shorter than fstat
        // said, so done stays below st_size and the read is refused.
        while (done < st.st_size) {
            const ssize_t got = ::pread(fd, program.data() + done,
                                        static_cast<size_t>(st.st_size - done), done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        read = done == st.st_size;
    }
    if (!read) {
        ::close(fd);
        error = u"cannot read "_s + pending;
        return Outcome::Refused;
    }
    if (!ReleaseSignature::Verify(program, signature, keyFile, error)) {
        ::close(fd);
        return Outcome::Refused;
    }
    struct stat old = {};
    // Only the permission bits are copied: a main program with mode 0750 gives the new one 0750;
    // without a regular main program it gets 0755.
    const mode_t mode = ::stat(LocalFile::Native(main).constData(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : 0755;
    ::fchmod(fd, mode);
    ::close(fd);

    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        if (::rename(LocalFile::Native(pending).constData(), LocalFile::Native(main).constData())
            == 0) {
            LocalFile::Remove(signatureFile);
            return Outcome::Swapped;
        }
        error = ByteText::Text(QByteArray(std::strerror(errno))) + u": "_s + main;
        // No wait follows the last attempt: five attempts make at most four waits of RetryMs.
        if (attempt < Attempts) {
            if (wait)
                wait(RetryMs);
            else
                QThread::msleep(RetryMs);
        }
    }
    return Outcome::Failed;
}
