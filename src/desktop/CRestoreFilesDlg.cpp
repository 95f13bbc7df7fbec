/*
 * Builds the restore picker: a check-box tree over a RestoreSelectionModel the dialog owns, shown
 * through a RestoreTreeModel built on it. Load() reads restore_set.lst from the user folder into
 * the selection and resets the tree. exec() runs Load() first unless a load already succeeded.
 * Confirm() writes the ticked entries back through the selection and then accepts. loaded_ records
 * only the result of the last Load(), so a failed load is tried again by the next exec().
 */
#include "desktop/CRestoreFilesDlg.h"

#include "desktop/RestoreTreeModel.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// tree_ is built in the initializer list from selection_, which is declared before it, so the
// selection already exists when the tree model receives it.
CRestoreFilesDlg::CRestoreFilesDlg(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent)
    : QDialog(parent), core_(core), ui_(ui), tree_(new RestoreTreeModel(selection_, this))
{
    setWindowTitle(u"Restore from Backup"_s);

    auto *group = new QGroupBox(u"Backup Sets available for Restore"_s, this);
    view = new QTreeView(group);
    view->setModel(tree_);
    view->setHeaderHidden(true);
    view->setUniformRowHeights(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->header()->setStretchLastSection(false);
    view->setMinimumSize(view->fontMetrics().averageCharWidth() * 70,
                         view->fontMetrics().height() * 18);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(view);
    restoreButton = new QPushButton(u"&Restore Selected File / Folder"_s, this);
    cancelButton = new QPushButton(u"&Cancel Selection and Return"_s, this);
    // Cancel is the default button, so pressing Enter without another button focused leaves
    // without writing the list.
    cancelButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(restoreButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    setTabOrder(view, restoreButton);
    setTabOrder(restoreButton, cancelButton);
    connect(restoreButton, &QPushButton::clicked, this, &CRestoreFilesDlg::Confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CRestoreFilesDlg::~CRestoreFilesDlg() = default;

bool CRestoreFilesDlg::Load()
{
    const bool loaded = selection_.Load(core_.UserFolder() + u"/restore_set.lst"_s);
    // The tree is reset whether or not the load worked, so it never keeps rows of an earlier
    // listing.
    tree_->Reset();
    loaded_ = loaded;
    if (!loaded) {
        ui_.ShowMessage(RestoreSelectionModel::NotAvailableText());
        return false;
    }
    // Open the way down to the first folder that holds a choice.
    for (QModelIndex at = tree_->index(0, 0); at.isValid() && tree_->hasChildren(at);
         at = tree_->index(0, 0, at)) {
        // Each level is fetched before it is expanded, and the walk goes down the first row only
        // while a level holds exactly one row. For example, "/" with one child "home", which has
        // one child "user" holding three entries, expands "/", "home" and "user", then stops.
        tree_->fetchMore(at);
        view->expand(at);
        if (tree_->rowCount(at) != 1)
            break;
    }
    // NoUpdate makes the first top row current without selecting it, so keyboard navigation starts
    // there.
    view->selectionModel()->setCurrentIndex(tree_->index(0, 0), QItemSelectionModel::NoUpdate);
    return true;
}

int CRestoreFilesDlg::exec()
{
    // A successful Load() by the caller is not repeated, but a failed one is; a failure returns
    // Rejected without showing the dialog.
    if (!loaded_ && !Load())
        return QDialog::Rejected;
    return QDialog::exec();
}

void CRestoreFilesDlg::Confirm()
{
    // If the list cannot be written, the selection's error is shown and the dialog stays open with
    // its ticks kept, so the user can try again or cancel.
    if (!selection_.ConfirmInUserFolder(core_.UserFolder())) {
        ui_.ShowMessage(selection_.lastError);
        return;
    }
    accept();
}
