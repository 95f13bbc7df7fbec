/*
 * Moves the two stored keys between a 48-byte file and protected registry values. Load reads and
 * splits the file, and Import stores the two parts. Export writes the stored keys to a new file
 * set to mode 0600. Every buffer holding key bytes is wiped before returning, on success and on
 * failure.
 */
#include "crypto/KeyFile.h"

#include "crypto/StartupKeys.h"
#include "settings/LocalFile.h"
#include "settings/RegistryKey.h"

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

bool KeyFile::Load(const QString &path, QByteArray &key1, QByteArray &key2, QString &message)
{
    LocalFile file;
    if (!file.Open(path, LocalFile::ForRead)) {
        message = u"Unable to read Import File"_s;
        return false;
    }
    // One byte more than a key file holds tells a longer file from a whole one.
    QByteArray data(Size + 1, '\0');
    const std::int64_t got = file.Read(data.data(), data.size());
    file.Close();
    if (got != Size) {
        StartupKeys::Wipe(data);
        message = u"Unable to read Import File"_s;
        // A negative count is a read failure, so the length note is added only when the file read
        // but held other than 48 bytes.
        if (got >= 0)
            message += u" (a key file holds exactly 48 bytes)"_s;
        return false;
    }
    // The first Key1Size bytes become key1 and the next Key2Size bytes become key2.
    key1 = data.left(StartupKeys::Key1Size);
    key2 = data.mid(StartupKeys::Key1Size, StartupKeys::Key2Size);
    StartupKeys::Wipe(data);
    return true;
}

KeyFile::Result KeyFile::Import(const QString &path, QString &message)
{
    QByteArray key1;
    QByteArray key2;
    if (!Load(path, key1, key2, message))
        return FileFailed;
    Result result = Done;
    RegistryKey key;
    if (!key.Open(u"Software\\Larkvault"_s)) {
        message = u"Error reading registry name"_s;
        result = StoreFailed;
    } else if (!key.WriteProtected(u"KEY1"_s, key1)) {
        message = u"Error writing registry value key1"_s;
        result = StoreFailed;
    } else if (!key.WriteProtected(u"KEY2"_s, key2)) {
        message = u"Error writing registry value key2"_s;
        result = StoreFailed;
    } else {
        message = u"Key File Imported Successfully."_s;
    }
    // Both keys are wiped on every path past Load, whether the store succeeded or not.
    StartupKeys::Wipe(key1);
    StartupKeys::Wipe(key2);
    return result;
}

KeyFile::Result KeyFile::Export(const QString &path, QString &message)
{
    LocalFile file;
    // The 0600 mode given to Open applies only when the file is created, so fchmod also sets an
    // existing file to 0600.
    if (!file.Open(path,
                   LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate
                       | LocalFile::NoFollow,
                   0600)
        || ::fchmod(file.Handle(), 0600) != 0) {
        message = u"Unable to create / write Export File"_s;
        return FileFailed;
    }
    QByteArray key1;
    QByteArray key2;
    if (!StartupKeys::Read(key1, key2, message))
        return StoreFailed;
    QByteArray data = key1 + key2;
    // A failing Sync counts as a failed write, even when WriteAll succeeded.
    const bool written = file.WriteAll(data.constData(), data.size()) && file.Sync();
    file.Close();
    // The key bytes are wiped before the result is checked, so no copy survives a failed write.
    StartupKeys::Wipe(data);
    StartupKeys::Wipe(key1);
    StartupKeys::Wipe(key2);
    if (!written) {
        message = u"Unable to create / write Export File"_s;
        return FileFailed;
    }
    message = u"Key File Exported Successfully."_s;
    return Done;
}
