/*
 * Sets up one user's files and can be run again. Run first calls InstallStore, which makes the
 * private config folder and creates the store file exclusively as 0600 when it is missing.
 * InstallStore then adds INSTALL_DIR, KEY1 and KEY2 only where absent and saves only when
 * something was added. Run then makes the user folder and its data folder with MakeFolders. A
 * store that exists but cannot be read stops Run before any user folder is made.
 */
#include "settings/PerUserInstall.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/RegistryStore.h"
#include "settings/UserPaths.h"

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes every missing folder of the path, private as the base directory
// rules ask (folders that exist keep their mode).
bool MakeFolders(const QString &path, unsigned mode, QString &error)
{
    const QByteArray native = LocalFile::Native(path);
    if (native.isEmpty() || native.contains('\0')) {
        error = u"No folder for the user's files"_s;
        return false;
    }
    // Searching from index 1 keeps a leading "/" from giving an empty first part. For example,
    // "/a/b" tries mkdir on "/a" and then on "/a/b".
    qsizetype at = 1;
    for (;;) {
        const qsizetype slash = native.indexOf('/', at);
        const QByteArray part = slash < 0 ? native : native.left(slash);
        // EEXIST is accepted for every part, even when the part is a file. A file in the middle
        // makes the next mkdir fail, and a file at the end is caught by the IsFolder check below.
        if (::mkdir(part.constData(), mode) != 0 && errno != EEXIST) {
            error = u"Cannot create the folder "_s + ByteText::Text(part);
            return false;
        }
        if (slash < 0)
            break;
        at = slash + 1;
    }
    if (!LocalFile::IsFolder(path)) {
        error = path + u" is not a folder"_s;
        return false;
    }
    return true;
}

bool InstallStore(const QString &installDir, QString &error)
{
    const QString folder = UserPaths::ConfigFolder();
    const QString store = UserPaths::StoreFile();
    if (store.isEmpty()) {
        error = u"The home folder is unknown"_s;
        return false;
    }
    if (!MakeFolders(folder, 0700, error))
        return false;
    QList<RegistryStore::Value> values;
    const RegistryStore::LoadResult loaded = RegistryStore::Load(store, values, error);
    if (loaded == RegistryStore::Unreadable)
        return false; // never replace a store we cannot read
    if (loaded == RegistryStore::Missing) {
        // Claim the name first, private from the start.
        LocalFile file;
        // Exclusive creation means a store made by another process in the meantime is left alone:
        // the open fails, Exists is true, and the load below reads that file.
        if (!file.Open(store, LocalFile::ForWrite | LocalFile::Create | LocalFile::Exclusive, 0600)
            && !LocalFile::Exists(store)) {
            error = u"Cannot create "_s + store + u": "_s + file.ErrorText();
            return false;
        }
        file.Close();
        if (RegistryStore::Load(store, values, error) != RegistryStore::Loaded)
            return false;
    }
    bool changed = loaded == RegistryStore::Missing;
    // add skips any name the store already holds, so a rerun keeps existing values as they are.
    auto add = [&](const QString &name, RegistryStore::Value::Kind kind, const QByteArray &data) {
        if (RegistryStore::Find(values, name) >= 0)
            return;
        values.append(RegistryStore::Value{kind, name, data});
        changed = true;
    };
    add(u"INSTALL_DIR"_s, RegistryStore::Value::Text, ByteText::Bytes(installDir));
    add(u"KEY1"_s, RegistryStore::Value::Binary, QByteArray());
    add(u"KEY2"_s, RegistryStore::Value::Binary, QByteArray());
    // The file is not written when nothing was added.
    return !changed || RegistryStore::Save(store, values, error);
}

} // namespace

bool PerUserInstall::Run(const QString &installDir, QString &error)
{
    if (!InstallStore(installDir, error))
        return false;
    const QString userFolder = UserPaths::UserFolder();
    if (userFolder.isEmpty()) {
        error = u"The home folder is unknown"_s;
        return false;
    }
    return MakeFolders(userFolder, 0700, error)
           && MakeFolders(userFolder + u"/data"_s, 0700, error);
}
