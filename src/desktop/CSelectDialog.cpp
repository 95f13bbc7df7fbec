/*
 * Implements a picker for files and folders over LocalFolderModel, which lists one folder at a
 * time. All navigation goes through ShowFolder(): from the path box, the Up button, activating a
 * folder row, and a lone typed folder name in Select(). ShowFolder() updates the model, the path
 * box and a file-static last folder that later dialogs of the same run start from. Selection
 * changes copy the display names of the selected files into the name box. Select() turns the
 * selected folder rows, plus the names parsed from that box, into full byte-text paths in
 * pickedItems_. Warnings go through runMessageBox.
 */
#include "desktop/CSelectDialog.h"

#include "desktop/LocalFolderModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/UserPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where the picker was left, for the next one of this run.
QString &LastFolder()
{
    // A function-local static keeps one value for the whole process. ShowFolder() writes it for
    // every folder that exists, even one that then cannot be read.
    static QString folder;
    return folder;
}

} // namespace

CSelectDialog::CSelectDialog(QWidget *parent, const QString &folder)
    : QDialog(parent), model_(new LocalFolderModel(this))
{
    setWindowTitle(u"Select Files and Folders"_s);
    // By default the box runs modally with exec(), and its result is returned.
    runMessageBox = [](QMessageBox &box) { return box.exec(); };

    auto *lookLabel = new QLabel(u"Look &in:"_s, this);
    folderEdit = new QLineEdit(this);
    lookLabel->setBuddy(folderEdit);
    upButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), u"&Up"_s,
                               this);
    list = new QTreeView(this);
    list->setModel(model_);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionResizeMode(LocalFolderModel::NameColumn, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(LocalFolderModel::SizeColumn,
                                         QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(LocalFolderModel::TimeColumn,
                                         QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(false);
    list->setMinimumSize(list->fontMetrics().averageCharWidth() * 80,
                         list->fontMetrics().height() * 16);
    hiddenBox = new QCheckBox(u"Show &hidden items"_s, this);
    auto *nameLabel = new QLabel(u"Item &name:"_s, this);
    nameEdit = new QLineEdit(this);
    nameLabel->setBuddy(nameEdit);
    selectButton = new QPushButton(u"&Select"_s, this);
    cancelButton = new QPushButton(u"Cancel"_s, this);
    selectButton->setDefault(true);

    auto *top = new QHBoxLayout;
    top->addWidget(lookLabel);
    top->addWidget(folderEdit, 1);
    top->addWidget(upButton);
    auto *bottom = new QGridLayout;
    bottom->addWidget(hiddenBox, 0, 0, 1, 2);
    bottom->addWidget(nameLabel, 1, 0);
    bottom->addWidget(nameEdit, 1, 1);
    bottom->addWidget(selectButton, 1, 2);
    bottom->addWidget(cancelButton, 1, 3);
    bottom->setColumnStretch(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list, 1);
    layout->addLayout(bottom);

    // A typed path is converted from display text to byte text first. A path that is rejected
    // keeps the old folder and puts its text back in the box.
    connect(folderEdit, &QLineEdit::returnPressed, this,
            [this] { ShowFolder(ByteText::FromDisplay(folderEdit->text())); });
    // Up cuts at the last slash: /home/user becomes /home, /home becomes / because the cut is at
    // 0, and / itself does nothing.
    connect(upButton, &QPushButton::clicked, this, [this] {
        const QString current = Folder();
        const qsizetype cut = current.lastIndexOf(u'/');
        if (cut >= 0 && current != u"/"_s)
            ShowFolder(cut == 0 ? u"/"_s : current.left(cut));
    });
    connect(list, &QTreeView::activated, this, &CSelectDialog::Activated);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSelectDialog::SelectionChanged);
    // After the model changes which rows it lists, the name box is recomputed from the current
    // selection.
    connect(hiddenBox, &QCheckBox::toggled, this, [this](bool show) {
        model_->SetShowHidden(show);
        SelectionChanged();
    });
    connect(selectButton, &QPushButton::clicked, this, &CSelectDialog::Select);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Fallback order: the given folder, then the last folder of this run, then the home folder,
    // then /. The first two must pass IsFolder; home is taken as it is, and ShowFolder() warns if
    // it is not usable.
    QString start = folder;
    if (start.isEmpty())
        start = LastFolder();
    if (start.isEmpty() || !LocalFile::IsFolder(start))
        start = UserPaths::Home();
    if (start.isEmpty())
        start = u"/"_s;
    ShowFolder(start);
    list->setFocus();
}

QString CSelectDialog::Folder() const
{
    return model_->Folder();
}

bool CSelectDialog::ShowFolder(const QString &folder)
{
    QString path = folder;
    // Trailing slashes are trimmed but a lone / is kept, so /home/user// becomes /home/user.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // Only absolute paths to existing folders are accepted. Otherwise the warning shows the text
    // as given, and the path box returns to the folder still listed.
    if (path.isEmpty() || !path.startsWith(u'/') || !LocalFile::IsFolder(path)) {
        Warn(ByteText::Display(folder) + u"\nThis folder cannot be found."_s);
        folderEdit->setText(ByteText::Display(Folder()));
        return false;
    }
    // A folder that exists but cannot be read still becomes current, in the path box and as the
    // last folder, with a warning and a false result.
    const bool read = model_->SetFolder(path);
    folderEdit->setText(ByteText::Display(path));
    nameEdit->clear();
    LastFolder() = path;
    if (!read)
        Warn(ByteText::Display(path) + u"\nThis folder cannot be read."_s);
    return read;
}

void CSelectDialog::Warn(const QString &text)
{
    // The box is parented to the dialog and carries its title; runMessageBox decides how the box
    // is run.
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    runMessageBox(box);
}

QString CSelectDialog::Base() const
{
    const QString folder = Folder();
    // Gives the folder with exactly one trailing slash, ready for a name to be appended: / stays
    // /, and /home becomes /home/.
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

void CSelectDialog::Activated(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Activating a folder row opens it; activating a file row acts like the Select button on the
    // current selection.
    if (model_->IsFolder(index.row()))
        ShowFolder(Base() + model_->Name(index.row()));
    else
        Select();
}

void CSelectDialog::SelectionChanged()
{
    // The name box lists the chosen files, quoted when there are several.
    QStringList files;
    // Only file rows reach the name box, because Select() takes folder rows straight from the
    // selection. For example, selecting a.txt and b.txt gives "a.txt" "b.txt".
    for (const QModelIndex &row : list->selectionModel()->selectedRows()) {
        if (!model_->IsFolder(row.row()))
            files.append(ByteText::Display(model_->Name(row.row())));
    }
    if (files.size() == 1)
        nameEdit->setText(files.constFirst());
    else if (files.size() > 1)
        nameEdit->setText(u'"' + files.join(u"\" \""_s) + u'"');
    else
        nameEdit->clear();
}

QStringList CSelectDialog::NamesOfNameBox() const
{
    const QString text = nameEdit->text();
    QStringList names;
    // Without any quote, the whole trimmed text is one name, so a single unquoted name may contain
    // spaces.
    if (!text.contains(u'"')) {
        if (!text.trimmed().isEmpty())
            names.append(text.trimmed());
        return names;
    }
    qsizetype at = 0;
    // With quotes, each pair gives the text between them: empty pairs are skipped, text outside
    // pairs is ignored, and an unmatched quote ends the parsing. For example, "a" "" "b c" "d
    // gives a and b c.
    while ((at = text.indexOf(u'"', at)) >= 0) {
        const qsizetype end = text.indexOf(u'"', at + 1);
        if (end < 0)
            break;
        if (end > at + 1)
            names.append(text.mid(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

void CSelectDialog::Select()
{
    // Selected folder rows come first, as full paths under the listed folder.
    pickedItems_.clear();
    const QString base = Base();
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows) {
        if (model_->IsFolder(row.row()))
            pickedItems_.append(base + model_->Name(row.row()));
    }
    QStringList missing;
    const QStringList names = NamesOfNameBox();
    // Only with no row selected and exactly one typed name is that name tried as a folder; typing
    // docs in /home/user opens /home/user/docs instead of picking it.
    if (rows.isEmpty() && names.size() == 1) {
        // A typed folder is opened, as in any file dialog.
        const QString name = ByteText::FromDisplay(names.constFirst());
        const QString path = name.startsWith(u'/') ? name : base + name;
        if (LocalFile::IsFolder(path)) {
            ShowFolder(path);
            return;
        }
    }
    // A name is resolved against the listed folder unless it is absolute. A path already picked,
    // whether a folder row or an earlier name, is skipped, so no path appears twice.
    for (const QString &shown : names) {
        const QString name = ByteText::FromDisplay(shown);
        const QString path = name.startsWith(u'/') ? name : base + name;
        if (pickedItems_.contains(path))
            continue;
        if (LocalFile::Exists(path))
            pickedItems_.append(path);
        else
            missing.append(shown);
    }
    // A single missing name discards the whole pick, including the folder rows, and one warning
    // lists every missing name as it was shown.
    if (!missing.isEmpty()) {
        pickedItems_.clear();
        Warn(missing.join(u'\n') + u"\nThis item cannot be found."_s);
        return;
    }
    // With nothing picked, such as an empty name box and no folder rows, the dialog stays open
    // without a message.
    if (pickedItems_.isEmpty())
        return;
    accept();
}
