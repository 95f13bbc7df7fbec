/*
 * Works out this user's Larkvault folders by the XDG base directory rules. ConfigHome and DataHome
 * take an absolute environment value, else a folder below Home, and the Larkvault paths are joined
 * onto those. Home comes from HOME, else the password entry of the real user id. An empty home
 * carries through: Join gives an empty text for an empty folder, so no path is formed without a
 * home.
 */
#include "settings/UserPaths.h"

#include "settings/ByteText.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A path with its trailing "/" removed; the root stays "/".
QString StripSlashes(QString path)
{
    // Example: "/home/a//" loses both slashes and becomes "/home/a"; the size check keeps a lone
    // "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString Join(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return QString();
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? ByteText::Text(QByteArray(value)) : QString();
}

// The base directory rules: a relative value is invalid and is ignored.
QString XdgBase(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = Env(variable);
    if (value.startsWith(u'/'))
        return StripSlashes(value);
    return Join(UserPaths::Home(), fallbackBelowHome);
}

} // namespace

QString UserPaths::Home()
{
    QString home = Env("HOME");
    if (home.isEmpty()) {
        struct passwd pw = {};
        struct passwd *found = nullptr;
        std::vector<char> buffer(16384);
        // A failed lookup or a missing entry leaves home empty, and the check below then gives an
        // empty result.
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found
            && found->pw_dir)
            home = ByteText::Text(QByteArray(found->pw_dir));
    }
    return home.startsWith(u'/') ? StripSlashes(home) : QString();
}

QString UserPaths::ConfigHome()
{
    return XdgBase("XDG_CONFIG_HOME", u".config"_s);
}

QString UserPaths::DataHome()
{
    return XdgBase("XDG_DATA_HOME", u".local/share"_s);
}

QString UserPaths::ConfigFolder()
{
    return Join(ConfigHome(), u"Larkvault"_s);
}

QString UserPaths::StoreFile()
{
    return Join(ConfigFolder(), u"registry"_s);
}

QString UserPaths::UserFolder()
{
    return Join(DataHome(), u"Larkvault"_s);
}
