#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class CCorvaneCore;
class ICorvaneUi;
class MessageBoxUi;
class QCheckBox;
class QLineEdit;
class QPushButton;

// "Backup Settings": the backup folder on the server, incremental mode,
// encryption, compression and the number of worker threads, on copies of the
// settings (OK applies and saves them, Cancel changes nothing), and the key
// file buttons, which act at once.
class CBackupSettings : public QDialog
{
    Q_OBJECT
public:
    // ui: where messages go (the main window's); null shows message boxes.
    CBackupSettings(CCorvaneCore &core, QWidget *parent = nullptr, ICorvaneUi *ui = nullptr);
    ~CBackupSettings() override;

    // Checks the values: a bad one is named in a message and the dialog stays
    // open; good ones are applied and saved before the dialog closes.
    void accept() override;

    void ImportKeys();
    void ExportKeys();

    // The key file dialogs (a byte-text path, empty when cancelled), and the
    // end of the program when the key store fails; tests replace them.
    std::function<QString()> chooseImportFile;
    std::function<QString()> chooseExportFile;
    std::function<void(int exitCode)> endProgram;

    QLineEdit *folderEdit;
    QCheckBox *incrementalBox;
    QCheckBox *encryptBox;
    QPushButton *importButton;
    QPushButton *exportButton;
    QCheckBox *compressBox;
    QLineEdit *threadsEdit;
    QPushButton *saveButton;
    QPushButton *discardButton;

private:
    CCorvaneCore &core_;
    std::unique_ptr<MessageBoxUi> ownUi_;
    ICorvaneUi *ui_;
    // The stored folder as bytes while the box shows it unchanged.
    QString folder_;
    QString folderShown_;
};
