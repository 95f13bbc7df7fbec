#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class LocalFolderModel;
class QCheckBox;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTreeView;

// The item picker of the backup set editor: one local folder at a time,
// files and folders alike, several at once. "Select" returns the chosen
// folders first, then the files of the name box.
class CSelectDialog : public QDialog
{
    Q_OBJECT
public:
    // folder: where it opens (a byte text); empty: where the last one was
    // left, else the home folder.
    explicit CSelectDialog(QWidget *parent = nullptr, const QString &folder = QString());

    // The chosen items as full paths (byte texts), set by "Select".
    const QStringList &PickedItems() const { return pickedItems_; }
    // The folder shown (a byte text).
    QString Folder() const;
    // Shows another folder; false (and a message) when it cannot be read.
    bool ShowFolder(const QString &folder);

    // "Select": the chosen items, then the dialog ends with OK; with nothing
    // chosen the dialog stays open.
    void Select();

    // Shows a message box; tests replace it to answer it.
    std::function<int(QMessageBox &)> runMessageBox;

    QLineEdit *folderEdit;
    QPushButton *upButton;
    QTreeView *list;
    QCheckBox *hiddenBox;
    QLineEdit *nameEdit;
    QPushButton *selectButton;
    QPushButton *cancelButton;

private:
    void Activated(const QModelIndex &index);
    void SelectionChanged();
    QString Base() const;
    QStringList NamesOfNameBox() const;
    void Warn(const QString &text);

    LocalFolderModel *model_;
    QStringList pickedItems_;
};
