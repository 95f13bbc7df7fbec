/*
 * Builds the local and server-side file names of an update from UpdateServer's product word, so
 * every name changes with that one word. Local names go through Join, which adds a slash only when
 * the folder lacks one. The two remote names are bare file parameters ending in ".exe".
 * DocumentsFolder turns the platform's documents path into a byte text and returns it only when it
 * names an existing folder.
 */
#include "update/UpdateFiles.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "update/UpdateServer.h"

#include <QFile>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Join(const QString &folder, const QString &name)
{
    // A folder that already ends in "/" gets no second slash, so "/opt/x/" and "/opt/x" both give
    // "/opt/x/name".
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace

QString UpdateFiles::MainProgram(const QString &installDir)
{
    return Join(installDir, UpdateServer::ProductWord());
}

QString UpdateFiles::PendingProgram(const QString &installDir)
{
    return Join(installDir, UpdateServer::ProductWord() + u"New"_s);
}

QString UpdateFiles::PendingSignature(const QString &installDir)
{
    // The signature's local name is the pending program's name with ".sig" appended.
    return PendingProgram(installDir) + u".sig"_s;
}

QString UpdateFiles::Launcher(const QString &installDir)
{
    return Join(installDir, u"Start"_s + UpdateServer::ProductWord());
}

QString UpdateFiles::UpdateProgram(const QString &folder)
{
    return Join(folder, UpdateServer::ProductWord() + u"Update"_s);
}

QString UpdateFiles::PublisherKey(const QString &installDir, const QString &setting)
{
    // A non-empty setting is returned as given and is not joined to the install folder, so a
    // relative setting stays relative.
    if (!setting.isEmpty())
        return setting;
    return Join(installDir, QString::fromLatin1(PublisherKeyName));
}

QString UpdateFiles::RemoteMainProgram()
{
    return UpdateServer::ProductWord() + u".exe"_s;
}

QString UpdateFiles::RemoteUpdateProgram()
{
    return UpdateServer::ProductWord() + u"Update.exe"_s;
}

bool UpdateFiles::UsableInstallDir(const QString &installDir)
{
    // Only a leading "/" is checked, so an empty path is refused.
    return installDir.startsWith(u'/');
}

QString UpdateFiles::DocumentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Empty means Qt found no documents location, and nothing else is tried.
    if (folder.isEmpty())
        return QString();
    // The path is passed through the file-name encoding and ByteText, so the result has the same
    // byte-text form as the other local paths here.
    const QString bytes = ByteText::Text(QFile::encodeName(folder));
    return LocalFile::IsFolder(bytes) ? bytes : QString();
}
