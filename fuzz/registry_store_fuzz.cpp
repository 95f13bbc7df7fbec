// The per-user store that stands in for the registry key, as a damaged or
// hand-edited file may hold it. Every value that comes out has a valid name,
// appears once, and survives a save and a reload unchanged; a saved store
// reads back into exactly the text that was saved.
#include "FuzzSupport.h"

#include "settings/RegistryStore.h"

namespace {

bool Same(const QList<RegistryStore::Value> &a, const QList<RegistryStore::Value> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].name != b[i].name || a[i].data != b[i].data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FuzzSupport::ScratchFile file("registry");
    file.Write(data, size);

    QList<RegistryStore::Value> values;
    QString error;
    FUZZ_CHECK(RegistryStore::Load(file.Path(), values, error) == RegistryStore::Loaded);
    QList<RegistryStore::Value> parsed;
    RegistryStore::Parse(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), parsed);
    FUZZ_CHECK(Same(values, parsed));

    for (qsizetype i = 0; i < values.size(); ++i) {
        const RegistryStore::Value &value = values[i];
        FUZZ_CHECK(RegistryStore::ValidName(value.name));
        FUZZ_CHECK(RegistryStore::Find(values, value.name) == i);
        if (value.kind == RegistryStore::Value::Keyring)
            FUZZ_CHECK(value.data.isEmpty());
    }

    const QByteArray text = RegistryStore::Format(values);
    FUZZ_CHECK(RegistryStore::Save(file.Path(), values, error));
    QList<RegistryStore::Value> reloaded;
    FUZZ_CHECK(RegistryStore::Load(file.Path(), reloaded, error) == RegistryStore::Loaded);
    FUZZ_CHECK(Same(reloaded, values));
    FUZZ_CHECK(RegistryStore::Format(reloaded) == text);
    return 0;
}
