// GLib headers first: Qt's keyword macros must not reach them.
#include <libsecret/secret.h>

#include "settings/SecretStore.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace {

// The same limit applies to the bus name query and to the default timeout of the service and
// collection proxies.
constexpr int CallTimeoutMs = 5000;

const SecretSchema *Schema()
{
    // The schema has two string attributes, and its list ends with a null name. With
    // SECRET_SCHEMA_NONE the schema name is part of every match, so items stored under other
    // schemas are not found.
    static const SecretSchema schema = {"org.larkvault.RegistryValue",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// libsecret keeps shared objects; one caller at a time keeps it simple.
std::mutex &Lock()
{
    // A function-local static is created once, even when the first calls come from several
    // threads.
    static std::mutex lock;
    return lock;
}

// Without an address in the environment GLib would try the runtime folder's
// socket and then autolaunch a bus; only the first is acceptable here.
bool SessionBusKnown()
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // With no explicit address, the runtime folder must be an absolute path, and its "bus" entry
    // must exist and be a socket.
    if (!runtime || *runtime != '/')
        return false;
    const QByteArray socket = QByteArray(runtime) + "/bus";
    struct stat st = {};
    return ::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Asks the bus whether a keyring runs, without starting one.
bool KeyringRunning()
{
    GError *error = nullptr;
    // An error clears and returns false, so the caller treats the keyring as not running.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The shared connection would end the whole process when the bus goes
    // away (a logout during a backup); losing the keyring is enough.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // NameHasOwner is answered by the bus daemon itself. G_DBUS_CALL_FLAGS_NO_AUTO_START keeps the
    // call from activating anything.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    // owned is true only when some connection owns the secrets name.
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// The service and its unlocked default collection, or nothing.
struct Keyring {
    SecretService *service = nullptr;
    SecretCollection *collection = nullptr;

    // Every failed step returns with collection still null, so Usable reports false and the caller
    // gets Unavailable.
    Keyring()
    {
        if (!SessionBusKnown() || !KeyringRunning())
            return;
        GError *error = nullptr;
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service) {
            g_clear_error(&error);
            return;
        }
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), CallTimeoutMs);
        // The default alias must already point to a collection. SECRET_COLLECTION_NONE loads none
        // of its items, and any error is dropped, leaving collection null.
        collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                      SECRET_COLLECTION_NONE, nullptr, &error);
        g_clear_error(&error);
        if (collection) {
            g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(collection), CallTimeoutMs);
            // A locked collection is released rather than unlocked, since unlocking could prompt
            // the user.
            if (secret_collection_get_locked(collection))
                g_clear_object(&collection);
        }
    }
    ~Keyring()
    {
        // The collection is released before the service it came from. g_clear_object accepts null
        // members.
        g_clear_object(&collection);
        g_clear_object(&service);
    }
    // Copying is deleted because each object releases its own references. A copy would release
    // them twice.
    Keyring(const Keyring &) = delete;
    Keyring &operator=(const Keyring &) = delete;

    bool Usable() const { return collection != nullptr; }
};

// D-Bus strings are UTF-8; a path of other bytes goes as hex.
QByteArray AttributeText(const QByteArray &bytes)
{
    // Valid UTF-8 passes unchanged. Other bytes become "hex:" plus lower-case hex, so 0xFF 0x41
    // gives "hex:ff41".
    if (g_utf8_validate(bytes.constData(), bytes.size(), nullptr))
        return bytes;
    return "hex:" + bytes.toHex();
}

QByteArray StoreAttribute(const QString &storeFile)
{
    QByteArray native = LocalFile::Native(storeFile);
    // realpath resolves links and relative parts, so two spellings of the same store file give one
    // attribute. If it fails, the path is used as given.
    if (char *real = ::realpath(native.constData(), nullptr)) {
        native = QByteArray(real);
        std::free(real);
    }
    return AttributeText(native);
}

GHashTable *Attributes(const QByteArray &store, const QByteArray &name)
{
    // The table holds pointers into store and name without copying them. Both callers release it
    // while those arrays still live.
    GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char *>("store"), const_cast<char *>(store.constData()));
    g_hash_table_insert(table, const_cast<char *>("name"), const_cast<char *>(name.constData()));
    return table;
}

} // namespace

SecretStore::Result SecretStore::Store(const QString &storeFile, const QString &name,
                                       const QByteArray &secret)
{
    // The lock is held for the whole call, including building and releasing the Keyring.
    std::lock_guard<std::mutex> guard(Lock());
    Keyring keyring;
    if (!keyring.Usable())
        return Unavailable;
    const QByteArray store = StoreAttribute(storeFile);
    const QByteArray valueName = AttributeText(ByteText::Bytes(name));
    // The item label is a fixed prefix followed by the value name in attribute form.
    const QByteArray label = "Larkvault " + valueName;
    GHashTable *attributes = Attributes(store, valueName);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(),
                                          "application/octet-stream");
    GError *error = nullptr;
    // The item goes into the unlocked default collection, found by its object path. An item there
    // with the same attributes is updated rather than duplicated.
    const gboolean ok = secret_service_store_sync(
        keyring.service, Schema(), attributes,
        g_dbus_proxy_get_object_path(G_DBUS_PROXY(keyring.collection)), label.constData(), value,
        nullptr, &error);
    // The error detail is discarded, and the outcome comes from ok alone.
    g_clear_error(&error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return ok ? Done : Failed;
}

SecretStore::Result SecretStore::Lookup(const QString &storeFile, const QString &name,
                                        QByteArray &secret)
{
    std::lock_guard<std::mutex> guard(Lock());
    Keyring keyring;
    if (!keyring.Usable())
        return Unavailable;
    const QByteArray store = StoreAttribute(storeFile);
    const QByteArray valueName = AttributeText(ByteText::Bytes(name));
    GHashTable *attributes = Attributes(store, valueName);
    GError *error = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked item is passed over, never prompted for.
    GList *items = secret_service_search_sync(
        keyring.service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    // A search error gives Failed. No error and no items leaves NotFound.
    if (error) {
        g_clear_error(&error);
        return Failed;
    }
    Result result = NotFound;
    // The first unlocked item with a loaded secret wins, and the loop ends as soon as result
    // changes.
    for (GList *at = items; at && result == NotFound; at = at->next) {
        SecretItem *item = SECRET_ITEM(at->data);
        if (secret_item_get_locked(item))
            continue;
        // An item whose secret did not load returns null and is passed over.
        if (SecretValue *value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            secret = QByteArray(bytes, static_cast<qsizetype>(length));
            secret_value_unref(value);
            result = Done;
        }
    }
    // This frees the list and the reference to each item in it.
    g_list_free_full(items, g_object_unref);
    return result;
}
