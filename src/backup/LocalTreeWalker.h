#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// Walks a local folder's tree depth first, in the order the file system gives
// the entries (hidden ones included), and reports every file in it.
//
// Links: a symlink to a folder is not followed (so a link back up the tree
// cannot loop); a symlink to a file is taken as that file: it is reported
// under the link's own path with the size and time of the file it points to,
// so the backup holds the content. A dangling link is passed over. Pipes,
// sockets and devices are passed over too (reading a pipe would block a
// backup). A folder reached twice on one descent (a bind mount of its own
// ancestor) is not entered again. A folder that cannot be read adds nothing.
//
// A file or folder whose name holds a line feed or a carriage return is not
// visited (nor entered): the list files hold one record per line, and such a
// name would split its record into lines of its own choosing. It is reported
// to the refusal callback instead.
class LocalTreeWalker
{
public:
    // path: the file's full path (folder + "/" + names); size in bytes; time:
    // last write, seconds since 1970.
    using Visit = std::function<void(const QByteArray &path, std::int64_t size, std::int64_t time)>;

    using Refuse = std::function<void(const QByteArray &path)>;

    // Visits every file below folder; returns how many were visited.
    static std::int64_t Walk(const QString &folder, const Visit &visit,
                             const Refuse &refused = {});
    // Whether a path (or name) holds a line break.
    static bool BreaksLines(const QByteArray &path);

    enum Kind { Missing, File, Folder, Other };
    // What the path is, following links; size and time for a file.
    static Kind Inspect(const QString &path, std::int64_t &size, std::int64_t &time);
};
