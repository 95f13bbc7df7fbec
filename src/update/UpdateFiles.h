#pragma once

#include <QString>

// The files of an update, local and on the update server. Local paths are
// byte texts (ByteText) joined with "/"; local programs have no ".exe".
// The server keeps the names its queries have always used.
class UpdateFiles
{
public:
    static constexpr auto PublisherKeyName = "larkvault-publisher.pem";

    // installDir + "/Corvane", "/CorvaneNew", "/CorvaneNew.sig", "/StartCorvane".
    static QString MainProgram(const QString &installDir);
    static QString PendingProgram(const QString &installDir);
    static QString PendingSignature(const QString &installDir);
    static QString Launcher(const QString &installDir);
    // folder + "/CorvaneUpdate".
    static QString UpdateProgram(const QString &folder);
    // The publisher's public key: the file the setting names, else the key
    // shipped in the installation folder.
    static QString PublisherKey(const QString &installDir, const QString &setting);

    // The file parameters of the download queries: "Corvane.exe" and
    // "CorvaneUpdate.exe".
    static QString RemoteMainProgram();
    static QString RemoteUpdateProgram();

    // An installation folder the update can use: an absolute path.
    static bool UsableInstallDir(const QString &installDir);
    // The user's documents folder when it exists (never created), else empty.
    static QString DocumentsFolder();
};
