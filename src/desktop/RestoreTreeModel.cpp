/*
 * Presents a RestoreSelectionModel as a lazy one-column tree whose index internal ids are node
 * numbers. Reset rebuilds three per-node arrays: each node's row under its parent, the count of
 * ticked nodes in its subtree, and whether the view has its rows. Only the top starts fetched.
 * Check clicks go through setData to SetState, which keeps ticks and counts in step through Tick
 * and then announces the changed rows and their ancestors.
 */
#include "desktop/RestoreTreeModel.h"

#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"

#include <QApplication>
#include <QStyle>

using namespace Qt::Literals::StringLiterals;

namespace {

// The node behind an invalid index. Numbers at or below it never get an index of their own.
constexpr int Top = RestoreSelectionModel::TreeRoot;

} // namespace

RestoreTreeModel::RestoreTreeModel(RestoreSelectionModel &selection, QObject *parent)
    : QAbstractItemModel(parent), selection_(selection),
      folderIcon_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      fileIcon_(QApplication::style()->standardIcon(QStyle::SP_FileIcon))
{
    Reset();
}

void RestoreTreeModel::Reset()
{
    beginResetModel();
    const auto count = static_cast<std::size_t>(selection_.NodeCount());
    // The arrays are sized to the node count. row_ is filled from every node's child list, so
    // IndexOf finds a row without a search.
    row_.assign(count, 0);
    ticksBelow_.assign(count, 0);
    fetched_.assign(count, 0);
    for (int node = 0; node < selection_.NodeCount(); ++node) {
        const QList<int> &children = selection_.Children(node);
        for (int r = 0; r < children.size(); ++r)
            row_[static_cast<std::size_t>(children[r])] = r;
    }
    // Each ticked node adds one to the count of every one of its ancestors, following Parent until
    // it is negative.
    for (int node = 1; node < selection_.NodeCount(); ++node) {
        if (!selection_.IsChecked(node))
            continue;
        for (int up = selection_.Parent(node); up >= 0; up = selection_.Parent(up))
            ++ticksBelow_[static_cast<std::size_t>(up)];
    }
    // Only the top level is open at first; deeper folders wait for fetchMore.
    fetched_[Top] = 1;
    endResetModel();
}

int RestoreTreeModel::Node(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<int>(index.internalId()) : Top;
}

QModelIndex RestoreTreeModel::IndexOf(int node) const
{
    if (node <= Top || node >= selection_.NodeCount())
        return QModelIndex();
    return createIndex(row_[static_cast<std::size_t>(node)], 0, static_cast<quintptr>(node));
}

QModelIndex RestoreTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const int up = Node(parent);
    const QList<int> &children = selection_.Children(up);
    // A parent that is not fetched yields no index, which matches its row count of 0.
    if (column != 0 || row < 0 || row >= children.size() || !fetched_[static_cast<std::size_t>(up)])
        return QModelIndex();
    return createIndex(row, 0, static_cast<quintptr>(children[row]));
}

QModelIndex RestoreTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return IndexOf(selection_.Parent(Node(child)));
}

int RestoreTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const int node = Node(parent);
    return fetched_[static_cast<std::size_t>(node)]
               ? static_cast<int>(selection_.Children(node).size())
               : 0;
}

int RestoreTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool RestoreTreeModel::hasChildren(const QModelIndex &parent) const
{
    // Children are reported even before fetching, so the view draws an expander and calls
    // fetchMore.
    return !selection_.Children(Node(parent)).isEmpty();
}

bool RestoreTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const int node = Node(parent);
    return !fetched_[static_cast<std::size_t>(node)] && !selection_.Children(node).isEmpty();
}

void RestoreTreeModel::fetchMore(const QModelIndex &parent)
{
    const int node = Node(parent);
    if (!canFetchMore(parent))
        return;
    // fetched_ flips between begin and end, so rowCount reports 0 before the insertion and the
    // full count after it.
    beginInsertRows(parent, 0, static_cast<int>(selection_.Children(node).size()) - 1);
    fetched_[static_cast<std::size_t>(node)] = 1;
    endInsertRows();
}

bool RestoreTreeModel::UnderTick(int node) const
{
    // A node is under a tick when it or any ancestor above the top is ticked.
    for (int at = node; at > Top; at = selection_.Parent(at))
        if (selection_.IsChecked(at))
            return true;
    return false;
}

Qt::CheckState RestoreTreeModel::State(int node) const
{
    if (UnderTick(node))
        return Qt::Checked;
    // The node shows partly ticked only when nothing on its path is ticked but something below it
    // is.
    return ticksBelow_[static_cast<std::size_t>(node)] > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
}

QVariant RestoreTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int node = Node(index);
    switch (role) {
    case Qt::DisplayRole:
        return ByteText::Display(selection_.Text(node));
    case Qt::CheckStateRole:
        return State(node);
    case Qt::DecorationRole:
        return selection_.IsFile(node) ? fileIcon_ : folderIcon_;
    default:
        return QVariant();
    }
}

Qt::ItemFlags RestoreTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool RestoreTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    // PartiallyChecked counts as ticking, just as Checked does.
    SetState(Node(index), value.toInt() != Qt::Unchecked);
    return true;
}

void RestoreTreeModel::Tick(int node, bool ticked)
{
    // An unchanged state returns early, so the counts are never stepped twice for one node.
    if (selection_.IsChecked(node) == ticked)
        return;
    selection_.SetChecked(node, ticked);
    const int step = ticked ? 1 : -1;
    for (int up = selection_.Parent(node); up >= 0; up = selection_.Parent(up))
        ticksBelow_[static_cast<std::size_t>(up)] += step;
}

void RestoreTreeModel::UntickBelow(int node)
{
    // Only the branches that hold ticks are walked.
    std::vector<int> stack{node};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (const int child : selection_.Children(at)) {
            if (selection_.IsChecked(child))
                Tick(child, false);
            if (ticksBelow_[static_cast<std::size_t>(child)] > 0)
                stack.push_back(child);
        }
    }
}

void RestoreTreeModel::SetState(int node, bool ticked)
{
    if (node <= Top || node >= selection_.NodeCount())
        return;
    int changed = node;
    if (ticked) {
        // A node already shown ticked through an ancestor needs no change.
        if (UnderTick(node))
            return;
        // Ticks below are cleared first, so a ticked node never also holds ticked parts.
        UntickBelow(node);
        Tick(node, true);
    } else if (selection_.IsChecked(node)) {
        Tick(node, false);
    } else {
        // Otherwise the node shows ticked only through an ancestor; this finds the nearest ticked
        // one.
        int ticker = selection_.Parent(node);
        while (ticker > Top && !selection_.IsChecked(ticker))
            ticker = selection_.Parent(ticker);
        if (ticker <= Top)
            return;
        // The ticked folder gives way to its parts that stay chosen.
        Tick(ticker, false);
        // At each level from the node up to the ticker, the siblings are ticked, so everything
        // under the ticker except the node's path stays chosen. For example, with A ticked over B
        // and C, and B over D and E, unticking D ticks E and C.
        for (int at = node; at != ticker; at = selection_.Parent(at)) {
            for (const int sibling : selection_.Children(selection_.Parent(at)))
                if (sibling != at)
                    Tick(sibling, true);
        }
        // The whole subtree of the ticker changed, so that subtree is what gets announced.
        changed = ticker;
    }
    AnnounceSubtree(changed);
    // Ancestors take their partial state from ticksBelow_, so each ancestor's row is refreshed
    // too; the top has no index and is skipped.
    for (int up = selection_.Parent(changed); up > Top; up = selection_.Parent(up)) {
        const QModelIndex at = IndexOf(up);
        emit dataChanged(at, at, {Qt::CheckStateRole});
    }
}

void RestoreTreeModel::AnnounceSubtree(int node)
{
    const QModelIndex at = IndexOf(node);
    emit dataChanged(at, at, {Qt::CheckStateRole});
    // Rows the view holds: those of opened folders only.
    std::vector<int> stack{node};
    while (!stack.empty()) {
        const int up = stack.back();
        stack.pop_back();
        // Folders that are not fetched have no rows in the view to update.
        if (!fetched_[static_cast<std::size_t>(up)])
            continue;
        const QList<int> &children = selection_.Children(up);
        if (children.isEmpty())
            continue;
        // One signal per folder covers all its children, because they are consecutive rows.
        emit dataChanged(IndexOf(children.first()), IndexOf(children.last()),
                         {Qt::CheckStateRole});
        for (const int child : children)
            if (fetched_[static_cast<std::size_t>(child)])
                stack.push_back(child);
    }
}
