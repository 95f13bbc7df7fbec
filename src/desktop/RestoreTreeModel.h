#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <vector>

class RestoreSelectionModel;

// The restore selection as a tree for a view: no copy of the listing, an
// index per node only when the view asks, and the rows of a folder handed
// over when it is first opened, so a listing of any size opens at once.
//
// Check boxes are tri-state: a ticked node shows its whole subtree ticked, a
// node with ticks below it shows partly ticked. Unticking a node inside a
// ticked folder unticks the folder and ticks its other parts instead, so
// what is shown is always what the restore list will get.
class RestoreTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    RestoreTreeModel(RestoreSelectionModel &selection, QObject *parent = nullptr);

    // Call after the selection model was (re)built or its ticks were changed.
    void Reset();

    // The node of an index (the invisible top for an invalid one), and back.
    int Node(const QModelIndex &index) const;
    QModelIndex IndexOf(int node) const;
    Qt::CheckState State(int node) const;
    // Ticks or unticks a node as a click on its check box does.
    void SetState(int node, bool ticked);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    bool UnderTick(int node) const;
    void Tick(int node, bool ticked);
    void UntickBelow(int node);
    void AnnounceSubtree(int node);

    RestoreSelectionModel &selection_;
    // Made once: a style makes a new icon, decoding its images, per call.
    QIcon folderIcon_;
    QIcon fileIcon_;
    std::vector<int> row_;         // a node's row under its parent
    std::vector<int> ticksBelow_;  // ticked nodes inside a node's subtree
    std::vector<char> fetched_;    // the view has the node's rows
};
