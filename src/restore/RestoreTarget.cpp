/*
 * Maps a remote folder in backslash form to a local base plus a checked list of components, and
 * builds a display path from them. Map first clears the target, then drops everything up to the
 * first "\" and one trailing "\". It splits the rest and refuses the folder when any component
 * fails LocalName::IsUnsafeComponent. Only then does it choose the base for the restore mode.
 * OpenFolder passes base and components, not localFolder, to SafeLocalPath::OpenFolder.
 */
#include "restore/RestoreTarget.h"

#include "settings/LocalName.h"
#include "settings/SafeLocalPath.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Accepts "Drive_Root" or "Drive_" plus exactly one ASCII letter. So "Drive_C" matches, while
// "Drive_CD" and "Drive_é" do not.
bool IsDriveFolder(const QString &component)
{
    if (component == u"Drive_Root"_s)
        return true;
    return component.size() == 7 && component.startsWith(u"Drive_"_s) && component[6].isLetter()
           && component[6].unicode() < 0x80;
}

// The size > 1 test keeps a lone "/" as the root instead of emptying it. For example, "/srv//"
// becomes "/srv".
QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Puts "/" only between non-empty text, so an empty base gives a relative path. Join("",
// {"a","b"}) gives "a/b/", and Join("/", {"home"}) gives "/home/".
QString Join(const QString &base, const QStringList &components)
{
    QString out = base;
    for (const QString &c : components) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('/')))
            out += QLatin1Char('/');
        out += c;
    }
    if (!out.endsWith(QLatin1Char('/')))
        out += QLatin1Char('/');
    return out;
}

} // namespace

bool RestoreTarget::Map(const QString &remoteFolder, bool original, const QString &restoreFolder,
                        const QString &userFolder, RestoreTarget &target, QString &error)
{
    // A refused folder therefore leaves an empty target, not a partly filled one.
    target = RestoreTarget();
    // The remote folder below the server root: what follows its first "\".
    const qsizetype first = remoteFolder.indexOf(QLatin1Char('\\'));
    if (first < 0) {
        error = u"Refused unsafe remote folder \""_s + LocalName::Printable(remoteFolder) + u"\""_s;
        return false;
    }
    // "\Backup\Drive_C\d\" gives the parts {Backup, Drive_C, d}. "\" alone gives no parts at all,
    // not one empty component.
    QString below = remoteFolder.mid(first + 1);
    if (below.endsWith(QLatin1Char('\\')))
        below.chop(1);
    QStringList parts;
    if (!below.isEmpty())
        parts = below.split(QLatin1Char('\\'));
    for (const QString &part : std::as_const(parts)) {
        if (LocalName::IsUnsafeComponent(part)) {
            error = u"Refused unsafe remote folder \""_s + LocalName::Printable(remoteFolder)
                    + u"\""_s;
            return false;
        }
    }

    if (original) {
        qsizetype drive = -1;
        // Only the first drive folder counts. A drive-letter folder found first means there is no
        // original place, even if Drive_Root comes after it.
        for (qsizetype k = 0; k < parts.size(); ++k) {
            if (IsDriveFolder(parts[k])) {
                drive = k;
                break;
            }
        }
        if (drive < 0 || parts[drive] != u"Drive_Root"_s) {
            error = u"No original location on this system for "_s
                    + LocalName::Printable(remoteFolder);
            return false;
        }
        // "\Backup\0312YYYY\Drive_Root\home\ann\" gives base "/" and the components {home, ann}.
        target.base = u"/"_s;
        target.components = parts.mid(drive + 1);
    } else if (!restoreFolder.isEmpty()) {
        // A relative "restore" with the user folder "/home/me/" becomes "/home/me/restore".
        QString base = WithoutTrailingSlashes(restoreFolder);
        if (!base.startsWith(QLatin1Char('/')))
            base = WithoutTrailingSlashes(userFolder) + u"/"_s + base;
        target.base = base;
        target.components = parts;
    } else {
        target.base = u"."_s;
        target.components = parts;
    }
    // With base "." the display path drops the "./" prefix, as in "Backup/Drive_C/d/". It stays
    // "./" only when there are no parts.
    if (target.base == u"."_s)
        target.localFolder = parts.isEmpty() ? u"./"_s : Join(QString(), parts);
    else
        target.localFolder = Join(target.base, target.components);
    return true;
}

int RestoreTarget::OpenFolder(bool create, QString &error) const
{
    return SafeLocalPath::OpenFolder(base, components, create, error);
}
