#pragma once

#include "restore/RestoreSelectionModel.h"

#include <QDialog>

class CCorvaneCore;
class ICorvaneUi;
class QPushButton;
class QTreeView;
class RestoreTreeModel;

// "Restore from Backup": the remote backup set as a tree with check boxes;
// confirming writes the ticked files to the restore list.
class CRestoreFilesDlg : public QDialog
{
    Q_OBJECT
public:
    CRestoreFilesDlg(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent = nullptr);
    ~CRestoreFilesDlg() override;

    // Reads the listing into the tree. Without one, tells the user it is not
    // yet available and gives false.
    bool Load();
    // Shows the dialog modally, loading first unless Load() ran; Rejected at
    // once without a listing.
    int exec() override;
    // "Restore Selected File / Folder": writes the restore list and ends
    // with OK; a list that cannot be written is reported and the dialog stays.
    void Confirm();

    RestoreSelectionModel &Selection() { return selection_; }
    RestoreTreeModel &Tree() { return *tree_; }

    QTreeView *view;
    QPushButton *restoreButton;
    QPushButton *cancelButton;

private:
    CCorvaneCore &core_;
    ICorvaneUi &ui_;
    RestoreSelectionModel selection_;
    RestoreTreeModel *tree_;
    bool loaded_ = false;
};
