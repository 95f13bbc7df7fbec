#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

// The remote backup set as a tree of folders and files with a check state per
// node, built from the listing lines of restore_set.lst, and the restore list
// that the ticked nodes select. No widgets: the dialog draws this model.
//
// Node 0 (TreeRoot) is invisible; its children are the top-level nodes, of
// which the first is normally the node "\" that every path starts from.
class RestoreSelectionModel
{
public:
    static constexpr int TreeRoot = 0;

    RestoreSelectionModel();
    ~RestoreSelectionModel();
    RestoreSelectionModel(const RestoreSelectionModel &) = delete;
    RestoreSelectionModel &operator=(const RestoreSelectionModel &) = delete;

    static QString NotAvailableText();
    // "%s - %.0f %s" without the name: the size in Bytes to TBytes, the value
    // rounded half away from zero after the unit was chosen.
    static QString SizeText(QStringView size);
    // The same into text (room bytes); gives the length written.
    static qsizetype FormatSize(QStringView size, char *text, std::size_t room);

    // Reads the listing file and builds the tree. False when the file cannot
    // be read, with lastError = NotAvailableText().
    bool Load(const QString &listingPath);
    // Builds the tree from listing lines (replacing any earlier tree).
    void Build(const QStringList &listingLines);
    const QStringList &ListingLines() const { return lines_; }

    int NodeCount() const { return static_cast<int>(nodes_.size()); }
    const QList<int> &Children(int node) const { return nodes_[node].children; }
    int Parent(int node) const { return nodes_[node].parent; }
    // What the tree shows: a folder name, "\" for the root, or for a file
    // "name - size text" (the raw text after the last "\" when it holds no ",").
    const QString &Text(int node) const { return nodes_[node].text; }
    bool IsFile(int node) const { return nodes_[node].isFile; }
    bool IsChecked(int node) const { return nodes_[node].checked; }
    void SetChecked(int node, bool checked) { nodes_[node].checked = checked; }
    void ClearChecks();
    // The remote path the node stands for, as it appears in the listing
    // ("" for the root node "\").
    QString RemotePath(int node) const;

    // Ticks the node(s) of a remote path ("\Backup\Drive_C\d", "/" works as
    // separator too, "\" alone is the root). A folder and a file of the same
    // path are both ticked. False when no node has that path.
    bool TickPath(const QString &remotePath);

    // Listing line numbers (from 0) selected by the ticked nodes, in the
    // order the restore list gets them: ticked nodes in tree order, each
    // node's lines in listing order. Children of a ticked node are not
    // visited. A folder selects what lies below it, whole components only; a
    // file selects the lines of exactly its path; the root node selects all.
    std::vector<qsizetype> SelectedLines() const;
    // The restore list lines: every selected listing line + ",0".
    QStringList SelectedRecords() const;

    // Replaces the selection on disk: deletes the status list, then writes
    // the restore list whole (or deletes it when nothing is selected). False
    // with lastError when a step failed.
    bool Confirm(const QString &restoreListPath, const QString &statusListPath);
    // The same with the list files in the user folder.
    bool ConfirmInUserFolder(const QString &userFolder);

    QString lastError;

private:
    struct Node {
        QString text;
        QList<int> children;
        std::unique_ptr<QHash<QString, int>> byText; // first child of a text
        // File children by name, made when a selection first needs them.
        mutable std::unique_ptr<QHash<QString, QList<int>>> filesByName;
        qsizetype line = -1; // listing line of a file node
        int parent = -1;
        int nameLength = -1; // path component = text.left(nameLength); -1: all
        bool isFile = false;
        bool checked = false;
    };

    int AddNode(int parent, const QString &text, int nameLength, bool isFile);
    int ChildByText(int parent, const QString &text) const;
    QString Name(int node) const;
    const QList<int> *FilesByName(int parent, const QString &name) const;
    bool IsPathRoot(int node) const;
    void CollectNode(int node, std::vector<qsizetype> &out) const;

    std::vector<Node> nodes_;
    QStringList lines_;
};
