#include "settings/CCommonFunctions.h"

#include "crypto/CRecordEngine.h"
#include "crypto/WinAESwithHMAC.h"
#include "settings/LocalFile.h"

#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Opens the source for reading and the target created or emptied. The target
// is emptied only once it is known not to be the source, so a mix-up of the
// two paths cannot destroy the file it was to read.
bool OpenPair(LocalFile &source, const QString &sourcePath, LocalFile &target,
              const QString &targetPath, QString &error)
{
    if (!source.Open(sourcePath, LocalFile::ForRead)) {
        error = u"Cannot open "_s + sourcePath + u": "_s + source.ErrorText();
        return false;
    }
    if (!target.Open(targetPath, LocalFile::ForWrite | LocalFile::Create)) {
        error = u"Cannot open "_s + targetPath + u": "_s + target.ErrorText();
        return false;
    }
    struct stat from = {};
    struct stat to = {};
    if (::fstat(source.Handle(), &from) == 0 && ::fstat(target.Handle(), &to) == 0
        && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        error = u"Source and target are the same file: "_s + targetPath;
        return false;
    }
    if (::ftruncate(target.Handle(), 0) != 0) {
        error = u"Cannot empty "_s + targetPath;
        return false;
    }
    return true;
}

// Writes what the engine makes, in order, until the source ends or a record
// fails; the target then holds everything before the failure. Large files
// are made on every core, small ones on this thread.
int Convert(WinAESwithHMAC &cipher, CRecordEngine::Mode mode, const QString &source,
            const QString &target, QString &error)
{
    LocalFile in;
    LocalFile out;
    if (!OpenPair(in, source, out, target, error))
        return 0;
    CRecordEngine engine;
    if (!engine.Start(cipher, mode, in, source)) {
        error = engine.ErrorText();
        return 0;
    }
    const unsigned char *data = nullptr;
    for (;;) {
        const std::int64_t made = engine.Next(data);
        if (made == 0)
            return 1;
        if (made < 0) {
            error = engine.ErrorText();
            return 0;
        }
        if (!out.WriteAll(reinterpret_cast<const char *>(data), made)) {
            error = u"Cannot write "_s + target + u": "_s + out.ErrorText();
            return 0;
        }
    }
}

} // namespace

int CCommonFunctions::EncryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    return Convert(cipher, CRecordEngine::Mode::Encrypt, source, target, lastError);
}

int CCommonFunctions::DecryptFile(WinAESwithHMAC &cipher, const QString &source,
                                  const QString &target)
{
    return Convert(cipher, CRecordEngine::Mode::Decrypt, source, target, lastError);
}
