/*
 * Edits the backup set in the core. Every button acts on the core at once (add, remove selected,
 * clear) and then shows the core's list again. Closing just accepts, because nothing is held back
 * for saving. Each list item keeps its exact path under a private role beside its display text, so
 * deletions send the core the paths it stored.
 */
#include "desktop/CBackupFilesDlg.h"

#include "desktop/CSelectDialog.h"
#include "settings/ByteText.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A role past Qt::UserRole, so the raw path sits on the item apart from its display text.
constexpr int PathRole = Qt::UserRole + 1;

} // namespace

CBackupFilesDlg::CBackupFilesDlg(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent)
    : QDialog(parent), core_(core), ui_(ui)
{
    setWindowTitle(u"Create Backup Set"_s);
    // Default picker: returns false on cancel, leaving picked untouched; tests replace it to
    // supply items.
    pickItems = [this](QStringList &picked) {
        CSelectDialog picker(this);
        if (picker.exec() != QDialog::Accepted)
            return false;
        picked = picker.PickedItems();
        return true;
    };

    auto *group = new QGroupBox(u"Current Backup Set"_s, this);
    list = new QListWidget(group);
    // A click toggles an item, as in a list of several choices.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    // Room for about 70 average characters by 12 lines in the list's own font.
    list->setMinimumSize(list->fontMetrics().averageCharWidth() * 70,
                         list->fontMetrics().height() * 12);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(list);
    addButton = new QPushButton(u"&Add Backup"_s, this);
    deleteButton = new QPushButton(u"&Delete Selected"_s, this);
    clearButton = new QPushButton(u"&Clear Backup"_s, this);
    closeButton = new QPushButton(u"&Save and Close"_s, this);
    closeButton->setDefault(true);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(addButton);
    buttons->addWidget(deleteButton);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    setTabOrder(list, addButton);
    setTabOrder(addButton, deleteButton);
    setTabOrder(deleteButton, clearButton);
    setTabOrder(clearButton, closeButton);

    connect(addButton, &QPushButton::clicked, this, &CBackupFilesDlg::AddBackup);
    connect(deleteButton, &QPushButton::clicked, this, &CBackupFilesDlg::DeleteSelected);
    connect(clearButton, &QPushButton::clicked, this, &CBackupFilesDlg::ClearBackup);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    ShowItems(core_.BackupSetItems());
}

void CBackupFilesDlg::ShowItems(const QStringList &items)
{
    // Rebuilds the whole list, so items from an earlier display never linger.
    list->clear();
    for (const QString &path : items) {
        auto *item = new QListWidgetItem(ByteText::Display(path), list);
        item->setData(PathRole, path);
    }
}

void CBackupFilesDlg::AddBackup()
{
    QStringList picked;
    if (!pickItems(picked))
        return;
    QString error;
    if (!core_.AddToBackupSet(picked, nullptr, error))
        ui_.ShowMessage(error);
    // Reloads from the core even after a failure, so the list matches what was actually added.
    ShowItems(core_.BackupSetItems());
}

void CBackupFilesDlg::DeleteSelected()
{
    if (!ui_.AskYesNo(u"Are you sure you want to delete selected backup list items?"_s))
        return;
    QStringList selected;
    for (const QListWidgetItem *item : list->selectedItems())
        selected.append(item->data(PathRole).toString());
    QString error;
    if (!core_.RemoveFromBackupSet(selected, nullptr, error))
        ui_.ShowMessage(error);
    ShowItems(core_.BackupSetItems());
}

void CBackupFilesDlg::ClearBackup()
{
    if (!ui_.AskYesNo(u"Are you sure you want to delete all backup list?"_s))
        return;
    QString error;
    // Only on success is the list emptied; on failure it keeps showing the items, which were not
    // cleared.
    if (core_.ClearBackupSet(error)) {
        list->clear();
        ui_.ShowMessage(u"Entire Backup Set Cleared."_s);
    } else {
        ui_.ShowMessage(error);
    }
}
