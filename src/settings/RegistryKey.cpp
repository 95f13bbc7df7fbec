/*
 * Implements the single registry key on top of the per-user store file. Open maps the one accepted
 * subkey to UserPaths::StoreFile, and OpenFile loads a snapshot into values_, which every read
 * uses. Values kept in the keyring are fetched from SecretStore at read time. Each write goes
 * through Write, which under a process-wide mutex reloads the file, replaces or appends one value,
 * saves, and refreshes the snapshot.
 */
#include "settings/RegistryKey.h"

#include "settings/ByteText.h"
#include "settings/SecretStore.h"
#include "settings/UserPaths.h"

#include <atomic>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// fellBack stays true for the rest of the process. fallbackNotice is cleared by
// TakeFileFallbackNotice and set again by each later fall-back.
std::atomic<bool> fellBack{false};
std::atomic<bool> fallbackNotice{false};

// Writers of this process take turns on the store file.
std::mutex &WriteLock()
{
    // A function-local static, created on first use and shared by every RegistryKey. It orders
    // only the threads of this process; another process can still write between Load and Save.
    static std::mutex lock;
    return lock;
}

} // namespace

bool RegistryKey::Open(const QString &subkey)
{
    Close();
    if (subkey.compare(u"Software\\Larkvault"_s, Qt::CaseInsensitive) != 0) {
        lastError = u"No such registry key: "_s + subkey;
        return false;
    }
    const QString store = UserPaths::StoreFile();
    if (store.isEmpty()) {
        lastError = u"The home folder is unknown"_s;
        return false;
    }
    return OpenFile(store);
}

bool RegistryKey::OpenFile(const QString &storeFile)
{
    Close();
    // On failure the key stays closed with an empty snapshot, because Close ran first.
    if (RegistryStore::Load(storeFile, values_, lastError) != RegistryStore::Loaded)
        return false;
    path_ = storeFile;
    open_ = true;
    return true;
}

void RegistryKey::Close()
{
    open_ = false;
    path_.clear();
    values_.clear();
}

bool RegistryKey::HasValue(const QString &name) const
{
    return open_ && RegistryStore::Find(values_, name) >= 0;
}

RegistryKey::ReadResult RegistryKey::ReadBinary(const QString &name, qsizetype maxBytes,
                                                QByteArray &data, bool *wasPlain)
{
    // A closed key reports every value as missing.
    const qsizetype at = open_ ? RegistryStore::Find(values_, name) : -1;
    if (at < 0) {
        lastError = u"The value "_s + name + u" is missing"_s;
        return ReadMissing;
    }
    const RegistryStore::Value &value = values_[at];
    // For a keyring value, the file's data is replaced by the keyring's content, so maxBytes
    // applies to the secret itself.
    QByteArray bytes = value.data;
    if (value.kind == RegistryStore::Value::Keyring) {
        switch (SecretStore::Lookup(path_, value.name, bytes)) {
        case SecretStore::Done:
            break;
        case SecretStore::NotFound:
            lastError = u"The keyring has no entry for "_s + name;
            return ReadMissing;
        // Any other keyring outcome counts as unavailable, not missing, so a caller can tell a
        // value that may come back later.
        default:
            lastError = u"The value "_s + name
                        + u" is kept in the keyring, which is not available"_s;
            return ReadUnavailable;
        }
    }
    // On ReadTooLong, data is left unchanged.
    if (bytes.size() > maxBytes) {
        lastError = u"The value "_s + name + u" is too long"_s;
        return ReadTooLong;
    }
    data = bytes;
    if (wasPlain)
        *wasPlain = value.kind == RegistryStore::Value::Text
                    || value.kind == RegistryStore::Value::Binary;
    return ReadDone;
}

RegistryKey::ReadResult RegistryKey::ReadText(const QString &name, qsizetype maxChars,
                                              QString &text, bool *wasPlain)
{
    QByteArray bytes;
    // maxChars serves as the byte limit, since each byte becomes one character. For example, the
    // 255 passed by ReadRegistryStrings allows 255 bytes.
    const ReadResult result = ReadBinary(name, maxChars, bytes, wasPlain);
    if (result == ReadDone)
        text = ByteText::Text(bytes);
    return result;
}

bool RegistryKey::WriteText(const QString &name, const QString &text)
{
    return Write(name, RegistryStore::Value::Text, ByteText::Bytes(text));
}

bool RegistryKey::WriteBinary(const QString &name, const QByteArray &data)
{
    return Write(name, RegistryStore::Value::Binary, data);
}

bool RegistryKey::WriteProtected(const QString &name, const QByteArray &data)
{
    if (!open_ || !RegistryStore::ValidName(name)) {
        lastError = u"Cannot write the value "_s + name;
        return false;
    }
    // On keyring success the file gets a Keyring entry with empty data, marking where the value
    // lives; the secret itself stays out of the file.
    if (SecretStore::Store(path_, name, data) == SecretStore::Done)
        return Write(name, RegistryStore::Value::Keyring, QByteArray());
    // No keyring, or it refused: the private file keeps the value, and the
    // user is told once.
    if (!Write(name, RegistryStore::Value::Protected, data))
        return false;
    fellBack = true;
    fallbackNotice = true;
    return true;
}

bool RegistryKey::Write(const QString &name, RegistryStore::Value::Kind kind,
                        const QByteArray &data)
{
    if (!open_ || !RegistryStore::ValidName(name)) {
        lastError = u"Cannot write the value "_s + name;
        return false;
    }
    std::lock_guard<std::mutex> guard(WriteLock());
    QList<RegistryStore::Value> current;
    if (RegistryStore::Load(path_, current, lastError) != RegistryStore::Loaded)
        return false;
    RegistryStore::Value value;
    value.kind = kind;
    value.name = name;
    value.data = data;
    // When the name already exists, its stored spelling is kept and only the kind and data change.
    const qsizetype at = RegistryStore::Find(current, name);
    if (at >= 0) {
        value.name = current[at].name;
        current[at] = value;
    } else {
        current.append(value);
    }
    // If Save fails, values_ keeps the old snapshot, so reads never show a value that was not
    // saved.
    if (!RegistryStore::Save(path_, current, lastError))
        return false;
    // The snapshot takes the reloaded file, so values saved by other writers since Open become
    // visible too.
    values_ = current;
    return true;
}

bool RegistryKey::FellBackToFile()
{
    return fellBack;
}

bool RegistryKey::TakeFileFallbackNotice()
{
    return fallbackNotice.exchange(false);
}
