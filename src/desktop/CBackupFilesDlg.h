#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class CCorvaneCore;
class ICorvaneUi;
class QListWidget;
class QPushButton;

// "Create Backup Set": the files and folders every backup plans from. Each
// change is written to the set at once; "Save and Close" only ends the
// dialog with OK.
class CBackupFilesDlg : public QDialog
{
    Q_OBJECT
public:
    CBackupFilesDlg(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent = nullptr);

    void AddBackup();
    void DeleteSelected();
    void ClearBackup();

    // The item picker: true with the chosen paths (byte texts) when the user
    // picked something. Tests replace it.
    std::function<bool(QStringList &picked)> pickItems;

    QListWidget *list;
    QPushButton *addButton;
    QPushButton *deleteButton;
    QPushButton *clearButton;
    QPushButton *closeButton;

private:
    void ShowItems(const QStringList &items);

    CCorvaneCore &core_;
    ICorvaneUi &ui_;
};
