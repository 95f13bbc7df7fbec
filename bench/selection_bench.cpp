// Builds the restore selection tree from a listing of N lines in 1,000
// folders and confirms the root, beside a peer that searches children and
// scans the listing linearly and appends line by line. In a build with the
// desktop program it also opens the selection dialog on such a listing
// (offscreen), beside a tree widget that holds an item per line.
#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"

#ifdef LARKVAULT_BENCH_DESKTOP
#include "desktop/CRestoreFilesDlg.h"
#include "desktop/RestoreTreeModel.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QApplication>
#include <QScrollBar>
#include <QTreeView>
#include <QTreeWidget>
#endif

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since)
{
    // Measured on the steady clock, so changes to the system clock cannot distort a timing.
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

QStringList Listing(int lines, int folders)
{
    QStringList out;
    out.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        // Lines are spread evenly over the folders, and each folder's lines are contiguous: with
        // 100,000 lines in 1,000 folders each folder holds 100, so i = 250 falls in folder 2.
        const int folder = i / (lines / folders);
        // Each line is a backslash path to the file, then a comma and a size of 1000 + 37i. The
        // size is computed in 64 bits, so i = 2 gives 1074 and the largest i cannot overflow an
        // int.
        out.append(u"\\Backup\\0312YYYY\\Drive_Root\\home\\ann\\dir"_s + QString::number(folder)
                   + u"\\file"_s + QString::number(i) + u".txt,"_s
                   + QString::number(1000 + i * 37LL));
    }
    return out;
}

// The peer: children found by a linear search, the selection by a substring
// scan of the whole listing, each match appended on its own.
struct PeerNode {
    QString text;
    QList<int> children;
};

void PeerBuild(const QStringList &lines, std::vector<PeerNode> &nodes)
{
    // Node 0 is a root with empty text. Every segment of every line hangs below it, and a line's
    // text after its last backslash (name, comma and size) becomes a leaf.
    nodes.assign(1, PeerNode());
    for (const QString &line : lines) {
        int parent = 0;
        qsizetype from = 0;
        for (qsizetype at; (at = line.indexOf(QLatin1Char('\\'), from)) >= 0; from = at + 1) {
            QString seg = line.mid(from, at - from);
            // The listing starts with a backslash, so the first segment is empty. It is named "\"
            // so that every line shares one top node.
            if (seg.isEmpty())
                seg = u"\\"_s;
            int found = -1;
            // Finding a child is a linear search, so with 100 files per folder, each new file is
            // compared against all the files already added to that folder.
            for (const int c : nodes[parent].children)
                if (nodes[c].text == seg) {
                    found = c;
                    break;
                }
            if (found < 0) {
                found = static_cast<int>(nodes.size());
                nodes.push_back({seg, {}});
                nodes[parent].children.append(found);
            }
            parent = found;
        }
        const int file = static_cast<int>(nodes.size());
        nodes.push_back({line.mid(from), {}});
        nodes[parent].children.append(file);
    }
}

void PeerSelect(const QStringList &lines, const QString &selection, const QString &listPath)
{
    CCommonFunctions cf;
    for (const QString &line : lines) {
        // The ",size" after the last comma is cut off, so only the path is matched.
        const QString path = line.left(line.lastIndexOf(QLatin1Char(',')));
        if (path.contains(selection))
            cf.AppendLine(line + u",0"_s, listPath);
    }
}

void Run(int count, const QString &folder, bool withPeer)
{
    const QStringList lines = Listing(count, 1000);
    const QString listPath = folder + u"/restore_list.lst"_s;
    const QString statusPath = folder + u"/rstatus_list.lst"_s;

    RestoreSelectionModel model;
    auto t = Clock::now();
    model.Build(lines);
    const double build = Ms(t);

    // The first child of the tree root is ticked. Because every listing line starts under the same
    // "\" node, this ticks the whole listing.
    const int root = model.Children(RestoreSelectionModel::TreeRoot)[0];
    model.SetChecked(root, true);
    t = Clock::now();
    model.Confirm(listPath, statusPath);
    const double confirmRoot = Ms(t);

    // Every one of the 1,000 folders ticked on its own.
    model.ClearChecks();
    // The same prefix as in Listing with 1,000 folders, so each TickPath call names exactly one
    // folder that Build made.
    for (int f = 0; f < 1000; ++f)
        model.TickPath(u"\\Backup\\0312YYYY\\Drive_Root\\home\\ann\\dir"_s + QString::number(f));
    t = Clock::now();
    model.Confirm(listPath, statusPath);
    const double confirmFolders = Ms(t);

    std::printf("%7d lines  build %8.1f ms  confirm root %8.1f ms  confirm 1000 folders %8.1f ms\n",
                count, build, confirmRoot, confirmFolders);

    if (!withPeer)
        return;
    std::vector<PeerNode> nodes;
    t = Clock::now();
    PeerBuild(lines, nodes);
    const double peerBuild = Ms(t);
    // The model's Confirm has already written this file; it is removed so the peer's appends start
    // from an empty file.
    LocalFile::Remove(listPath);
    t = Clock::now();
    // An empty selection is contained in every path, so every line is appended, matching the root
    // tick above.
    PeerSelect(lines, QString(), listPath);
    const double peerRoot = Ms(t);
    std::printf(
        "%7d lines  peer (linear search, append per line): build %8.1f ms  confirm root %8.1f ms\n",
        count, peerBuild, peerRoot);
}

#ifdef LARKVAULT_BENCH_DESKTOP
// Answers yes to every question and drops every message, so the dialog runs without anyone at the
// screen.
class SilentUi : public ICorvaneUi
{
public:
    bool AskYesNo(const QString &) override { return true; }
    void ShowMessage(const QString &) override { }
    void ShowLog(const QString &, bool) override { }
    void SetTray(bool, const QString &) override { }
    void Refresh() override { }
};

// Shows a window and lets it lay itself out and paint.
void Settle(QWidget &window)
{
    window.show();
    // repaint paints at once, and processEvents then handles the pending show and layout events,
    // so the time measured includes the first paint.
    window.repaint();
    QCoreApplication::processEvents();
}

// The peer: a tree widget with an item per node, built the usual way.
void PeerTreeWidget(const QStringList &lines)
{
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    // Keyed by the path up to each folder. The root's key is the empty text before the leading
    // backslash, and that item is named "\".
    QHash<QString, QTreeWidgetItem *> folders;
    for (const QString &line : lines) {
        const qsizetype cut = line.lastIndexOf(QLatin1Char('\\'));
        const QString folder = line.left(cut);
        QTreeWidgetItem *parent = folders.value(folder);
        if (!parent) {
            QTreeWidgetItem *up = nullptr;
            qsizetype from = 0;
            // The walk stops at the last backslash, so up ends at the line's deepest folder, and
            // items are created only for folders not seen before.
            for (qsizetype at; (at = line.indexOf(QLatin1Char('\\'), from)) >= 0 && at <= cut;
                 from = at + 1) {
                const QString path = line.left(at);
                QTreeWidgetItem *&known = folders[path];
                if (!known) {
                    const QString name = at == 0 ? u"\\"_s : line.mid(from, at - from);
                    known = up ? new QTreeWidgetItem(up, {name})
                               : new QTreeWidgetItem(&tree, {name});
                    known->setCheckState(0, Qt::Unchecked);
                }
                up = known;
            }
            parent = up;
        }
        // Each item is owned by its parent, so all items are deleted when tree goes out of scope
        // at the end of this function.
        auto *item = new QTreeWidgetItem(parent, {line.mid(cut + 1)});
        item->setCheckState(0, Qt::Unchecked);
    }
    Settle(tree);
}

// Opens the dialog on a listing of count lines in the given number of
// folders, then opens the largest folder and scrolls to its end.
void DialogOpen(int count, int folders, const QString &folder, bool withPeer)
{
    const QStringList lines = Listing(count, folders);
    QByteArray content;
    for (const QString &line : lines)
        content += ByteText::Bytes(line) + '\n';
    // The core's user folder is folder/Larkvault, its stores beside it.
    qputenv("XDG_DATA_HOME", LocalFile::Native(folder));
    qputenv("XDG_CONFIG_HOME", LocalFile::Native(folder));
    ::mkdir(LocalFile::Native(folder + u"/Larkvault"_s).constData(), 0700);
    LocalFile::WriteAtomically(folder + u"/Larkvault/restore_set.lst"_s, content);
    CCorvaneCore core;
    core.LoadSettings();
    SilentUi ui;

    auto t = Clock::now();
    CRestoreFilesDlg dialog(core, ui);
    dialog.Load();
    Settle(dialog);
    const double open = Ms(t);

    // The first folder of the files, opened and scrolled through.
    RestoreTreeModel &tree = dialog.Tree();
    QModelIndex at = tree.index(0, 0);
    // Descends through first children, loading each level with fetchMore, until it reaches the
    // folder whose first child is a file. With 1,000 folders this folder holds 100 files; with 1
    // folder it holds all 100,000.
    while (tree.hasChildren(at) && !dialog.Selection().IsFile(tree.Node(tree.index(0, 0, at)))) {
        tree.fetchMore(at);
        dialog.view->expand(at);
        at = tree.index(0, 0, at);
    }
    t = Clock::now();
    dialog.view->expand(at);
    Settle(dialog);
    // Scrolling to the maximum makes the view lay out and paint rows down to the folder's last
    // file.
    dialog.view->verticalScrollBar()->setValue(dialog.view->verticalScrollBar()->maximum());
    Settle(dialog);
    const double expand = Ms(t);
    t = Clock::now();
    // Ticks the whole folder through the model, as a click on its check box would.
    tree.setData(at, Qt::Checked, Qt::CheckStateRole);
    Settle(dialog);
    const double tick = Ms(t);
    std::printf("%7d lines in %4d folders  dialog open %8.1f ms  open a folder of %d files and "
                "scroll to its end %8.1f ms  tick it %6.1f ms\n",
                count, folders, open, count / folders, expand, tick);
    if (!withPeer)
        return;
    t = Clock::now();
    PeerTreeWidget(lines);
    std::printf("%7d lines in %4d folders  peer (a tree widget item per line): open %8.1f ms\n",
                count, folders, Ms(t));
}
#endif

} // namespace

int main(int argc, char **argv)
{
    // Peers run unless the first argument is --no-peer.
    const bool withPeer = !(argc > 1 && std::strcmp(argv[1], "--no-peer") == 0);
    const char *base = std::getenv("TMPDIR");
    QByteArray tmpl = QByteArray(base && *base ? base : "/tmp") + "/larkvault-bench-XXXXXX";
    // mkdtemp writes the folder's unique name into tmpl; if it fails, the program exits with 1 and
    // nothing runs.
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const QString folder = ByteText::Text(tmpl);
    Run(100000, folder, withPeer);
    Run(200000, folder, withPeer);
#ifdef LARKVAULT_BENCH_DESKTOP
    // The platform is chosen when QApplication is constructed, so offscreen must be set before
    // that line. A platform the caller already set is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogOpen(100000, 1000, folder, withPeer);
    DialogOpen(100000, 1, folder, withPeer);
#endif
    std::error_code ec;
    // Passing an error code means a failed removal does not throw, and 0 is still returned.
    std::filesystem::remove_all(std::filesystem::path(tmpl.toStdString()), ec);
    return 0;
}
