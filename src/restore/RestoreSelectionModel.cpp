/*
 * Holds the restore-set listing as a tree of folder and file nodes in nodes_, lets nodes be ticked
 * directly or by remote path, and turns the ticks into the restore list. Load and Build replace
 * the whole tree and lines_, so earlier ticks and node numbers do not carry over. Each file node
 * keeps the index of its listing line, and SelectedLines maps ticks back to those indices. Confirm
 * writes the matching lines with a have field of 0. Per-parent lookups by text and by file name
 * use hash tables made on first use.
 */
#include "restore/RestoreSelectionModel.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QChar kBackslash(u'\\');

// Deletes path; a file that is not there counts as deleted.
bool RemoveIfPresent(const QString &path, QString &error)
{
    if (::unlink(LocalFile::Native(path).constData()) == 0 || errno == ENOENT)
        return true;
    error = u"Could not delete "_s + path + u": "_s
            + ByteText::Text(QByteArray(std::strerror(errno)));
    return false;
}

} // namespace

RestoreSelectionModel::RestoreSelectionModel()
{
    nodes_.emplace_back();
}

RestoreSelectionModel::~RestoreSelectionModel() = default;

QString RestoreSelectionModel::NotAvailableText()
{
    return u"Restore Set is not yet available.\nPlease try after some time when backup operation is complete."_s;
}

QString RestoreSelectionModel::SizeText(QStringView size)
{
    char text[400];
    // FormatSize never writes past the 400 bytes and returns the length actually held.
    return ByteText::Text(text, FormatSize(size, text, sizeof text));
}

qsizetype RestoreSelectionModel::FormatSize(QStringView size, char *text, std::size_t room)
{
    static const char *const units[] = {"Bytes", "KBytes", "MBytes", "GBytes", "TBytes"};
    // A number is short; anything past 320 characters is not one.
    char bytes[320];
    const qsizetype n = std::min<qsizetype>(size.size(), sizeof bytes);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = size[i].unicode();
        bytes[i] = c <= 0xFF ? static_cast<char>(c) : '?';
    }
    const char *p = bytes;
    const char *end = p + n;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    // Characters above 0xFF were turned into '?', which ends the number. from_chars takes no
    // leading '+', so it is skipped here, and a failed parse reads as 0.
    if (p < end && *p == '+')
        ++p;
    double value = 0;
    if (std::from_chars(p, end, value).ec != std::errc())
        value = 0;
    int unit = 0;
    // Divides by 1024 while the value is at least 1024, up to TBytes. Example: 1536 becomes 1.5
    // KBytes and prints as 2 KBytes, while 1023 stays 1023 Bytes.
    while (unit < 4 && value * 0.0009765625 >= 1) {
        value *= 0.0009765625;
        ++unit;
    }
    const int written = std::snprintf(text, room, "%.0f %s", std::round(value), units[unit]);
    // snprintf returns the length it would have written, which can exceed room, or a negative
    // value on failure. The clamp keeps the returned length inside the buffer.
    return std::clamp<qsizetype>(written, 0, static_cast<qsizetype>(room) - 1);
}

bool RestoreSelectionModel::Load(const QString &listingPath)
{
    CCommonFunctions cf;
    QStringList lines;
    // ReadLines signals success with 1. Any other result leaves an empty tree and the
    // not-available text in lastError.
    if (cf.ReadLines(lines, listingPath) != 1) {
        Build({});
        lastError = NotAvailableText();
        return false;
    }
    Build(lines);
    return true;
}

int RestoreSelectionModel::AddNode(int parent, const QString &text, int nameLength, bool isFile)
{
    const int id = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    Node &node = nodes_.back();
    node.text = text;
    node.nameLength = nameLength;
    node.parent = parent;
    node.isFile = isFile;
    // Taken only after emplace_back, because growing nodes_ can move every node and would leave an
    // earlier reference dangling.
    Node &up = nodes_[parent];
    up.children.append(id);
    // The first child of a text is the one a later path segment walks into,
    // be it a folder or a file node.
    if (!up.byText)
        up.byText = std::make_unique<QHash<QString, int>>();
    // A later child with the same text is still in children but is not found by text, so path
    // walks always reach the first one.
    if (!up.byText->contains(text))
        up.byText->insert(text, id);
    return id;
}

int RestoreSelectionModel::ChildByText(int parent, const QString &text) const
{
    const Node &up = nodes_[parent];
    if (!up.byText)
        return -1;
    return up.byText->value(text, -1);
}

QString RestoreSelectionModel::Name(int node) const
{
    const Node &n = nodes_[node];
    // File nodes show "name - size" but keep nameLength at the comma, so Name gives the bare file
    // name. The root segment's node shows a backslash with nameLength 0, so its name is empty.
    return n.nameLength < 0 ? n.text : n.text.left(n.nameLength);
}

const QList<int> *RestoreSelectionModel::FilesByName(int parent, const QString &name) const
{
    const Node &up = nodes_[parent];
    // Filled once, from the children present at that moment. The shown callers ask for it only
    // after Build has finished.
    if (!up.filesByName) {
        up.filesByName = std::make_unique<QHash<QString, QList<int>>>();
        for (const int c : up.children)
            if (nodes_[c].isFile)
                (*up.filesByName)[Name(c)].append(c);
    }
    const auto it = up.filesByName->constFind(name);
    return it == up.filesByName->constEnd() ? nullptr : &it.value();
}

void RestoreSelectionModel::Build(const QStringList &listingLines)
{
    nodes_.clear();
    nodes_.reserve(static_cast<std::size_t>(listingLines.size() + listingLines.size() / 4 + 16));
    nodes_.emplace_back();
    lines_ = listingLines;
    const QString rootText(kBackslash);
    // The listing comes folder by folder: a line in the folder of the line
    // before it walks to the same parent, so that walk is kept.
    QStringView lastFolder;
    int lastParent = -1;
    char sizeText[400];
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const QString &line = lines_[i];
        // Example: \a\b.txt,10 gives cut 3 and folder \a\. The walk finds or makes the node for
        // the empty first segment, shown as a backslash, then a. The file node "b.txt - 10 Bytes"
        // goes under a.
        const qsizetype cut = line.lastIndexOf(kBackslash) + 1;
        const QStringView folder = QStringView(line).left(cut);
        int parent = TreeRoot;
        qsizetype from = 0;
        // lastFolder views a line of lines_, which does not change during the loop, so the view
        // stays valid.
        if (lastParent >= 0 && folder == lastFolder) {
            parent = lastParent;
            from = cut;
        }
        while (from < cut) {
            const qsizetype at = line.indexOf(kBackslash, from);
            const QString name = line.mid(from, at - from);
            // An empty segment, such as the one before a leading backslash, gets the text of a
            // single backslash and name length 0.
            const bool empty = name.isEmpty();
            const QString &text = empty ? rootText : name;
            int child = ChildByText(parent, text);
            if (child < 0)
                child = AddNode(parent, text, empty ? 0 : -1, false);
            parent = child;
            from = at + 1;
        }
        lastFolder = folder;
        lastParent = parent;

        const QStringView rest = QStringView(line).mid(cut);
        const qsizetype comma = rest.lastIndexOf(QLatin1Char(','));
        int file;
        if (comma >= 0) {
            const qsizetype n = FormatSize(rest.mid(comma + 1), sizeText, sizeof sizeText);
            const QString text = rest.left(comma) + u" - "_s + QLatin1StringView(sizeText, n);
            file = AddNode(parent, text, static_cast<int>(comma), true);
        } else {
            file = AddNode(parent, rest.toString(), -1, true);
        }
        // Links the file node back to its listing line for SelectedLines and Confirm.
        nodes_[file].line = i;
    }
}

void RestoreSelectionModel::ClearChecks()
{
    for (Node &node : nodes_)
        node.checked = false;
}

QString RestoreSelectionModel::RemotePath(int node) const
{
    QList<int> chain;
    // Climbs to the tree's start. Joining the names with backslashes rebuilds the listing path:
    // the nodes of \a\b.txt give the empty name, a and b.txt, hence \a\b.txt.
    for (int at = node; at != TreeRoot && at >= 0; at = nodes_[at].parent)
        chain.prepend(at);
    QString path;
    for (qsizetype k = 0; k < chain.size(); ++k) {
        if (k > 0)
            path += kBackslash;
        path += Name(chain[k]);
    }
    return path;
}

bool RestoreSelectionModel::IsPathRoot(int node) const
{
    const Node &n = nodes_[node];
    // Only the empty-named folder directly under the tree's start qualifies, which is the node
    // made for lines that begin with a backslash.
    return n.parent == TreeRoot && !n.isFile && n.nameLength == 0;
}

bool RestoreSelectionModel::TickPath(const QString &remotePath)
{
    // Example: /a/b/ becomes \a\b, while a path made only of separators shrinks to a single
    // backslash.
    QString path = remotePath;
    path.replace(QLatin1Char('/'), kBackslash);
    if (!path.startsWith(kBackslash))
        path.prepend(kBackslash);
    while (path.size() > 1 && path.endsWith(kBackslash))
        path.chop(1);

    const QString rootText(kBackslash);
    if (path == rootText) {
        const int root = ChildByText(TreeRoot, rootText);
        if (root < 0 || nodes_[root].isFile)
            return false;
        nodes_[root].checked = true;
        return true;
    }
    // Folders down to the last component, the way Build walked them.
    const QStringList parts = path.split(kBackslash);
    int parent = TreeRoot;
    // \a\b splits into an empty part, a and b. Each part but the last must be found by text, or
    // nothing is ticked.
    for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
        parent = ChildByText(parent, parts[k].isEmpty() ? rootText : parts[k]);
        if (parent < 0)
            return false;
    }
    const QString &last = parts.last();
    bool found = false;
    const int folder = ChildByText(parent, last.isEmpty() ? rootText : last);
    // The last part may name a folder and files at the same time. The folder and the first file of
    // that name are both ticked.
    if (folder >= 0 && !nodes_[folder].isFile) {
        nodes_[folder].checked = true;
        found = true;
    }
    if (const QList<int> *files = FilesByName(parent, last)) {
        nodes_[files->first()].checked = true;
        found = true;
    }
    return found;
}

void RestoreSelectionModel::CollectNode(int node, std::vector<qsizetype> &out) const
{
    if (IsPathRoot(node)) {
        // A ticked path root takes every listing line, in listing order.
        for (qsizetype i = 0; i < lines_.size(); ++i)
            out.push_back(i);
        return;
    }
    const std::size_t start = out.size();
    const Node &n = nodes_[node];
    if (n.isFile) {
        // Every file line of exactly this path sits under the same parent.
        if (const QList<int> *same = FilesByName(n.parent, Name(node)))
            for (const int f : *same)
                out.push_back(nodes_[f].line);
    }
    std::vector<int> stack(n.children.cbegin(), n.children.cend());
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const Node &below = nodes_[at];
        if (below.isFile)
            out.push_back(below.line);
        // Children are gathered as well, because a node reached by text may be a file node that a
        // later line walked into.
        stack.insert(stack.end(), below.children.cbegin(), below.children.cend());
    }
    // Only what this call appended is sorted, so lines from earlier ticked nodes keep their place.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

std::vector<qsizetype> RestoreSelectionModel::SelectedLines() const
{
    std::vector<qsizetype> out;
    const QList<int> &top = nodes_[TreeRoot].children;
    // Pushed in reverse so the stack pops children in their stored order. A ticked node takes its
    // whole subtree, so the loop does not descend below it.
    std::vector<int> stack(top.crbegin(), top.crend());
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const Node &n = nodes_[at];
        if (n.checked)
            CollectNode(at, out);
        else
            stack.insert(stack.end(), n.children.crbegin(), n.children.crend());
    }
    return out;
}

QStringList RestoreSelectionModel::SelectedRecords() const
{
    const std::vector<qsizetype> selected = SelectedLines();
    QStringList records;
    records.reserve(static_cast<qsizetype>(selected.size()));
    for (const qsizetype i : selected)
        records.append(lines_[i] + u",0"_s);
    return records;
}

bool RestoreSelectionModel::Confirm(const QString &restoreListPath, const QString &statusListPath)
{
    lastError.clear();
    // The status list goes first: a crash after it leaves the old restore
    // list to be started afresh, never new lines merged with old results.
    if (!RemoveIfPresent(statusListPath, lastError))
        return false;
    const std::vector<qsizetype> selected = SelectedLines();
    if (selected.empty())
        return RemoveIfPresent(restoreListPath, lastError);
    qsizetype total = 0;
    for (const qsizetype i : selected)
        total += lines_[i].size() + 3;
    QByteArray content(total, Qt::Uninitialized);
    char *out = content.data();
    for (const qsizetype i : selected) {
        for (const QChar c : lines_[i])
            *out++ = c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?';
        *out++ = ',';
        *out++ = '0';
        *out++ = '\n';
    }
    if (!LocalFile::WriteAtomically(restoreListPath, content)) {
        lastError = u"Could not write "_s + restoreListPath + u": "_s
                    + ByteText::Text(QByteArray(std::strerror(errno)));
        return false;
    }
    return true;
}

bool RestoreSelectionModel::ConfirmInUserFolder(const QString &userFolder)
{
    // Uses the same two file names as RestoreMerge::MergeInUserFolder.
    return Confirm(userFolder + u"/restore_list.lst"_s, userFolder + u"/rstatus_list.lst"_s);
}
