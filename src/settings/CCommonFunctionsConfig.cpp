// The settings file: NAME=value lines, one byte per character.
#include "settings/CCommonFunctions.h"

#include "settings/ByteText.h"
#include "settings/LineReader.h"
#include "settings/LocalFile.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <cstdlib>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Pair = QPair<QString, QString>;

// Calls take(name, value) for every line of the shape NAME=value, in file
// order. Blank lines, lines that do not split at "=" into exactly two fields
// ("A=", "A=B=C", "A") and overlong lines are passed over. False when the
// file cannot be opened.
template <typename Take>
bool ForEachPair(const QString &path, QString &error, Take take)
{
    LineReader reader;
    if (!reader.Open(path)) {
        error = u"Could not open "_s + path + u": "_s + reader.ErrorText();
        return false;
    }
    QByteArray line;
    bool overlong = false;
    QStringList fields;
    while (reader.Next(line, overlong)) {
        if (overlong || line.isEmpty())
            continue;
        CCommonFunctions::SplitFields(ByteText::Text(line), fields, u"="_s);
        if (fields.size() == 2)
            take(fields[0], fields[1]);
    }
    return true;
}

// Where a rewrite lands: the target of a symlink rather than the link, and
// the mode the file had.
QString RewriteTarget(const QString &path, unsigned &mode)
{
    mode = 0644;
    QString target = path;
    const QByteArray native = LocalFile::Native(path);
    if (char *real = ::realpath(native.constData(), nullptr)) {
        target = ByteText::Text(QByteArray(real));
        std::free(real);
    }
    struct stat st = {};
    if (::stat(LocalFile::Native(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    return target;
}

} // namespace

int CCommonFunctions::ReadConfigValues(const QStringList &names, QStringList &values,
                                       const QString &path)
{
    const bool opened = ForEachPair(path, lastError,
                                    [&](const QString &name, const QString &value) {
                                        const qsizetype i = names.indexOf(name);
                                        if (i < 0)
                                            return;
                                        while (values.size() <= i)
                                            values.append(QString());
                                        values[i] = value;
                                    });
    return opened ? 1 : 0;
}

int CCommonFunctions::WriteConfigValues(const QStringList &names, const QStringList &values,
                                        const QString &path)
{
    QList<Pair> pairs;
    QHash<QString, qsizetype> at;
    QString ignored;
    // One line per name, in the place of its first, holding the value a read
    // takes (the last). Kept as repeats, a save changed only the first line
    // and the next read still found the old value in the last.
    ForEachPair(path, ignored, [&](const QString &name, const QString &value) {
        const auto found = at.constFind(name);
        if (found != at.cend()) {
            pairs[*found].second = value;
            return;
        }
        at.insert(name, pairs.size());
        pairs.append(Pair(name, value));
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString value = i < values.size() ? values[i] : QString();
        const auto found = at.constFind(names[i]);
        if (found != at.cend()) {
            pairs[*found].second = value;
        } else {
            at.insert(names[i], pairs.size());
            pairs.append(Pair(names[i], value));
        }
    }
    QByteArray out;
    for (const Pair &pair : pairs) {
        out += ByteText::Bytes(pair.first);
        out += '=';
        out += ByteText::Bytes(pair.second);
        out += '\n';
    }
    unsigned mode = 0644;
    const QString target = RewriteTarget(path, mode);
    // Whole file through a temporary and a rename: a crash or a full disk
    // leaves the old settings, never half of them.
    if (!LocalFile::WriteAtomically(target, out, mode)) {
        lastError = u"Could not write "_s + path;
        return 0;
    }
    return 1;
}
