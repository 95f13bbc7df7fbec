#pragma once

#include "settings/RegistryStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

// An opened registry key. The only key there is, "Software\\Larkvault", is
// the per-user store file (UserPaths::StoreFile, see RegistryStore). Opening
// never creates it: only PerUserInstall does.
//
// Protected values (CODE, KEY1, KEY2) go to the user's keyring when one
// answers (SecretStore); otherwise they stay in the private store file,
// marked "protected", and FellBackToFile() tells the front ends so, once per
// process through TakeFileFallbackNotice(), so that they can say so. A value
// is never lost because the keyring is away: the file takes it instead.
//
// Reads come from the snapshot taken by Open(); every write reloads the file,
// changes the one value and rewrites the file whole (0600), so values that
// another writer stored meanwhile are kept. Errors go to lastError, which
// names values but never holds their content.
class RegistryKey
{
public:
    enum ReadResult {
        ReadDone,
        ReadMissing,     // no such value
        ReadTooLong,     // larger than the caller's limit; nothing taken
        ReadUnavailable, // kept in the keyring, which does not answer now
    };

    RegistryKey() = default;
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // subkey: "Software\\Larkvault" (any case). False when the store file is
    // missing or cannot be read; a store file of garbage opens with no values.
    bool Open(const QString &subkey);
    // Opens a store at a given path (the installation step, tests).
    bool OpenFile(const QString &storeFile);
    bool IsOpen() const { return open_; }
    void Close();
    const QString &StoreFile() const { return path_; }

    // Any kind of value as bytes, unprotected where it is protected. wasPlain
    // tells whether it was kept unprotected ("text" or "binary", the forms
    // earlier versions left), so that the caller can store it protected.
    ReadResult ReadBinary(const QString &name, qsizetype maxBytes, QByteArray &data,
                          bool *wasPlain = nullptr);
    // The same, as a byte text (one character per byte).
    ReadResult ReadText(const QString &name, qsizetype maxChars, QString &text,
                        bool *wasPlain = nullptr);
    bool HasValue(const QString &name) const;

    // A string value, stored as its bytes.
    bool WriteText(const QString &name, const QString &text);
    // Plain bytes; only the installation step writes such values (empty keys).
    bool WriteBinary(const QString &name, const QByteArray &data);
    // Protected: the keyring when it answers, else the private file.
    bool WriteProtected(const QString &name, const QByteArray &data);

    // True once any protected value of this process had to go to the file.
    static bool FellBackToFile();
    // True the first time it is asked after such a fall-back, then false.
    static bool TakeFileFallbackNotice();

    QString lastError;

private:
    bool Write(const QString &name, RegistryStore::Value::Kind kind, const QByteArray &data);

    QString path_;
    QList<RegistryStore::Value> values_;
    bool open_ = false;
};
