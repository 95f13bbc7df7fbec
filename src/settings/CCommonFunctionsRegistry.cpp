// Registry operations over the per-user store (RegistryKey).
#include "settings/CCommonFunctions.h"

#include "settings/ByteText.h"
#include "settings/RegistryKey.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// What a registry string read accepts: a buffer of 256 characters with its NUL.
constexpr qsizetype MaxStringChars = 255;

// Only a value named CODE, in any letter case, takes the protected path; every other name is
// stored as plain text.
bool IsProtectedName(const QString &name)
{
    return name.compare(u"CODE"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns 0 when the key cannot be opened, 1 when at least one value failed, and 2 when every
// value was written. Each name is written on its own, so a failure does not stop later names, and
// lastError keeps only the last failure.
int CCommonFunctions::WriteRegistryStrings(const QString &subkey, const QStringList &names,
                                           const QStringList &values)
{
    RegistryKey key;
    if (!key.Open(subkey)) {
        lastError = key.lastError;
        return 0;
    }
    int result = 2;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A name with no matching entry in values is written as an empty string.
        const QString value = i < values.size() ? values[i] : QString();
        const bool ok = IsProtectedName(names[i])
                            ? key.WriteProtected(names[i], ByteText::Bytes(value))
                            : key.WriteText(names[i], value);
        if (!ok) {
            lastError = key.lastError;
            result = 1;
        }
    }
    return result;
}

int CCommonFunctions::ReadRegistryStrings(const QString &subkey, const QStringList &names,
                                          QStringList &values)
{
    RegistryKey key;
    if (!key.Open(subkey)) {
        lastError = key.lastError;
        return 0;
    }
    int result = 2;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString text;
        // A value that cannot be read (missing, longer than 255 bytes, or in an absent keyring)
        // leaves its slot in values untouched, and the loop goes on with result 1.
        if (key.ReadText(names[i], MaxStringChars, text) != RegistryKey::ReadDone) {
            lastError = key.lastError;
            result = 1;
            continue;
        }
        // Pads values so that index i exists. For example, with values empty, name 0 failing and
        // name 1 reading "x", values becomes ["", "x"].
        while (values.size() <= i)
            values.append(QString());
        values[i] = text;
    }
    return result;
}

// Always fails with 0.
int CCommonFunctions::ReadSystemRegistryStrings(const QStringList &, QStringList &)
{
    // There is no machine-wide key here; nothing reads one.
    lastError = u"There is no system registry on this platform"_s;
    return 0;
}
