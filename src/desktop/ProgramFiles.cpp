/*
 * Finds the program's folder from the /proc/self/exe link. Looks for the README first in the
 * install tree, then in the source tree named at build time.
 */
#include "desktop/ProgramFiles.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

QString ProgramFiles::ProgramFolder()
{
    char buffer[PATH_MAX];
    // One byte of the buffer is held back. readlink does not end the text with a zero, so n alone
    // gives its length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QString();
    const QByteArray path(buffer, n);
    const qsizetype slash = path.lastIndexOf('/');
    // A program directly in / has its slash at index 0, so the result falls back to "/".
    return ByteText::Text(slash > 0 ? path.left(slash) : QByteArray("/"));
}

QUrl ProgramFiles::Readme()
{
    QStringList candidates;
    const QString folder = ProgramFolder();
    if (!folder.isEmpty())
        candidates.append(folder + u"/../share/doc/larkvault/README.md"_s);
#ifdef LARKVAULT_SOURCE_README
    candidates.append(ByteText::Text(QByteArray(LARKVAULT_SOURCE_README)));
#endif
    for (const QString &candidate : std::as_const(candidates)) {
        if (LocalFile::Exists(candidate))
            return QUrl::fromLocalFile(QDir::cleanPath(QFile::decodeName(ByteText::Bytes(candidate))));
    }
    return QUrl();
}
