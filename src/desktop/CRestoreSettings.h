#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class CCorvaneCore;
class ICorvaneUi;
class MessageBoxUi;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Restore Settings": where restored files go, below a chosen folder or to
// where they came from. Works on copies: OK applies and saves, Cancel
// changes nothing.
class CRestoreSettings : public QDialog
{
    Q_OBJECT
public:
    // ui: where messages go (the main window's); null shows message boxes.
    CRestoreSettings(CCorvaneCore &core, QWidget *parent = nullptr, ICorvaneUi *ui = nullptr);
    ~CRestoreSettings() override;

    void accept() override;
    void Browse();

    // The folder chooser (a byte-text path, empty when cancelled); tests
    // replace it.
    std::function<QString()> chooseFolder;

    QRadioButton *toFolderButton;
    QLineEdit *folderEdit;
    QPushButton *browseButton;
    QRadioButton *originalButton;
    QPushButton *saveButton;
    QPushButton *discardButton;

private:
    void ShowFolder(const QString &folder);

    CCorvaneCore &core_;
    std::unique_ptr<MessageBoxUi> ownUi_;
    ICorvaneUi *ui_;
    // The folder as bytes while the box shows it unchanged: a name that is
    // not UTF-8 cannot come back from the text the box shows.
    QString folder_;
    QString folderShown_;
};
