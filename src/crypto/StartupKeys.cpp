/*
 * Reads the two start-up keys from one registry key and makes or re-protects them when needed.
 * ReadKey returns each value at its fixed size and notes whether any value came back in plain
 * form. Read returns both keys. Ensure reads them, then reopens the registry key to do one of two
 * things: write random keys when KEY1 holds none, or write the same keys back protected when
 * either value was plain. Each path zeroes the key buffers it no longer needs.
 */
#include "crypto/StartupKeys.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/RegistryKey.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString KeyName = u"Software\\Larkvault"_s;

// Reads one key value into a zeroed buffer of its size, as a fixed-size
// registry read does.
bool ReadKey(RegistryKey &key, const QString &name, qsizetype size, QByteArray &out, bool &wasPlain)
{
    QByteArray data;
    bool plain = false;
    // On failure, out and wasPlain keep their values, so a caller's zeroed buffer stays zeroed.
    if (key.ReadBinary(name, size, data, &plain) != RegistryKey::ReadDone)
        return false;
    out = QByteArray(size, '\0');
    std::memcpy(out.data(), data.constData(), static_cast<size_t>(data.size()));
    StartupKeys::Wipe(data);
    // ORed in, so a plain KEY1 still counts after a protected KEY2 is read.
    wasPlain = wasPlain || plain;
    return true;
}

} // namespace

bool StartupKeys::HoldsKey(const QByteArray &key1)
{
    // A single nonzero byte is enough, and an empty array yields false.
    for (char c : key1)
        if (c != '\0')
            return true;
    return false;
}

void StartupKeys::Wipe(QByteArray &buffer)
{
    if (!buffer.isEmpty())
        std::memset(buffer.data(), 0, static_cast<size_t>(buffer.size()));
}

bool StartupKeys::Read(QByteArray &key1, QByteArray &key2, QString &message)
{
    // Set before any read, so every failure leaves both buffers zero-filled at their sizes: key1
    // is either never filled or wiped.
    key1 = QByteArray(Key1Size, '\0');
    key2 = QByteArray(Key2Size, '\0');
    RegistryKey key;
    if (!key.Open(KeyName)) {
        message = u"Error reading registry name"_s;
        return false;
    }
    bool plain = false;
    if (!ReadKey(key, u"KEY1"_s, Key1Size, key1, plain)) {
        message = u"Error reading registry value key1"_s;
        return false;
    }
    if (!ReadKey(key, u"KEY2"_s, Key2Size, key2, plain)) {
        Wipe(key1);
        message = u"Error reading registry value key2"_s;
        return false;
    }
    return true;
}

int StartupKeys::Ensure(WinAESwithHMAC &random, QString &message)
{
    QByteArray key1(Key1Size, '\0');
    QByteArray key2(Key2Size, '\0');
    bool plain = false;
    {
        RegistryKey key;
        if (!key.Open(KeyName)) {
            message = u"Error reading registry name"_s;
            return 1;
        }
        if (!ReadKey(key, u"KEY1"_s, Key1Size, key1, plain)) {
            message = u"Error reading registry value key1"_s;
            return 1;
        }
        if (!ReadKey(key, u"KEY2"_s, Key2Size, key2, plain)) {
            Wipe(key1);
            message = u"Error reading registry value key2"_s;
            return 1;
        }
    }
    // Both values are known here, and the read handle was closed on leaving the block above.
    const bool make = !HoldsKey(key1);
    int result = 0;
    // A plain read alone rewrites the existing keys unchanged but protected; make also replaces
    // KEY2 with fresh random bytes.
    if (make || plain) {
        RegistryKey key;
        if (!key.Open(KeyName)) {
            message = u"Error reading registry name"_s;
            result = 1;
        } else if (make
                   && (!random.GenerateRandom(reinterpret_cast<unsigned char *>(key1.data()),
                                              Key1Size)
                       || !random.GenerateRandom(reinterpret_cast<unsigned char *>(key2.data()),
                                                 Key2Size)
                       || !HoldsKey(key1))) {
            // Never store a key the random source did not give.
            message = u"Error writing registry value key1"_s;
            result = 1;
        } else if (!key.WriteProtected(u"KEY1"_s, key1)) {
            message = u"Error writing registry value key1"_s;
            result = 1;
        } else if (!key.WriteProtected(u"KEY2"_s, key2)) {
            message = u"Error writing registry value key2"_s;
            result = 1;
        }
    }
    // Every path that got past the reads ends here, so neither key outlives the call in these
    // buffers.
    Wipe(key1);
    Wipe(key2);
    return result;
}
