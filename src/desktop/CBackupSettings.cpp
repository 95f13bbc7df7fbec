/*
 * Builds the Backup Settings dialog and fills it from the core's stored settings. On Save it
 * checks the folder name and the thread count, then hands a changed copy of the settings to the
 * core. The folder is kept twice: as the stored bytes (folder_) and as the text shown for them
 * (folderShown_). An untouched box therefore gives back the exact stored value. Key import and
 * export skip that copy: they go straight to the core, show its message, and end the program
 * through endProgram when the key store fails.
 */
#include "desktop/CBackupSettings.h"

#include "desktop/CKeyFileDialog.h"
#include "desktop/MessageBoxUi.h"
#include "settings/ByteText.h"
#include "settings/SettingsTable.h"
#include "shell/CCorvaneCore.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

// The backup folder is one folder name on the server: no separator of the
// server ("/") or of the listing ("\"), no field separator of the list files
// (","), nothing that would end a line of the settings file, no "." or "..".
bool GoodFolderName(const QString &name)
{
    // Only these two exact names are refused; names such as "..." or ".x" pass, because the loop
    // below tests single characters.
    if (name == u"."_s || name == u".."_s)
        return false;
    for (const QChar c : name) {
        // Codes below 0x20 cover tab, CR and LF, and 0x7F is DEL. Any of these, or a separator,
        // rejects the whole name. An empty name has no characters to fail, so it reaches true.
        if (c == u'/' || c == u'\\' || c == u',' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// ownUi_ is created only when no ui is passed, and ui_ points at whichever one exists. ownUi_ is
// declared before ui_, so it is built first and ui_ never reads an unset pointer.
CBackupSettings::CBackupSettings(CCorvaneCore &core, QWidget *parent, ICorvaneUi *ui)
    : QDialog(parent), core_(core), ownUi_(ui ? nullptr : std::make_unique<MessageBoxUi>(this)),
      ui_(ui ? ui : ownUi_.get())
{
    setWindowTitle(u"Backup Settings"_s);
    // The hooks get their defaults in the constructor, so tests can overwrite them once it
    // returns. The defaults open key file dialogs parented to this window and exit the process.
    chooseImportFile = [this] { return CKeyFileDialog::Choose(CKeyFileDialog::Import, this); };
    chooseExportFile = [this] { return CKeyFileDialog::Choose(CKeyFileDialog::Export, this); };
    endProgram = [](int code) { std::exit(code); };

    auto *group = new QGroupBox(u"Backup Settings"_s, this);
    auto *folderLabel = new QLabel(u"Backup &Folder:"_s, group);
    folderEdit = new QLineEdit(group);
    folderLabel->setBuddy(folderEdit);
    incrementalBox =
        new QCheckBox(u"Backup only New/Changed Files (&Incremental Backup)"_s, group);
    encryptBox = new QCheckBox(u"Make 256 bit &Encrypted Backups"_s, group);
    importButton = new QPushButton(u"I&mport Keys from File"_s, group);
    exportButton = new QPushButton(u"E&xport Keys to File"_s, group);
    compressBox = new QCheckBox(u"Make &Compressed backups (makes single zip file)"_s, group);
    auto *threadsLabel = new QLabel(u"Maximum no of &Threads to Use :"_s, group);
    threadsEdit = new QLineEdit(group);
    threadsLabel->setBuddy(threadsEdit);
    saveButton = new QPushButton(u"&Save Settings"_s, this);
    discardButton = new QPushButton(u"&Discard Changes"_s, this);
    // Enter anywhere in the dialog presses Save, which runs accept().
    saveButton->setDefault(true);

    auto *grid = new QGridLayout(group);
    grid->addWidget(folderLabel, 0, 0);
    grid->addWidget(folderEdit, 0, 1, 1, 2);
    grid->addWidget(incrementalBox, 1, 0, 1, 3);
    grid->addWidget(encryptBox, 2, 0, 1, 3);
    auto *keys = new QHBoxLayout;
    keys->addSpacing(20);
    keys->addWidget(importButton);
    keys->addWidget(exportButton);
    keys->addStretch();
    grid->addLayout(keys, 3, 0, 1, 3);
    grid->addWidget(compressBox, 4, 0, 1, 3);
    grid->addWidget(threadsLabel, 5, 0, 1, 2);
    grid->addWidget(threadsEdit, 5, 2);
    grid->setColumnStretch(1, 1);
    // Wide enough for seven digits in the current font, plus 16 pixels for the frame and margins.
    threadsEdit->setMaximumWidth(threadsEdit->fontMetrics().horizontalAdvance(u"0000000"_s) + 16);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(discardButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // Tab follows the layout from top to bottom, the key buttons included, and ends on the two
    // dialog buttons.
    setTabOrder(folderEdit, incrementalBox);
    setTabOrder(incrementalBox, encryptBox);
    setTabOrder(encryptBox, importButton);
    setTabOrder(importButton, exportButton);
    setTabOrder(exportButton, compressBox);
    setTabOrder(compressBox, threadsEdit);
    setTabOrder(threadsEdit, saveButton);
    setTabOrder(saveButton, discardButton);

    connect(importButton, &QPushButton::clicked, this, &CBackupSettings::ImportKeys);
    connect(exportButton, &QPushButton::clicked, this, &CBackupSettings::ExportKeys);
    connect(saveButton, &QPushButton::clicked, this, &CBackupSettings::accept);
    connect(discardButton, &QPushButton::clicked, this, &CBackupSettings::reject);

    // This is a copy of the settings: nothing reaches the core until accept() succeeds.
    const StoredSettings s = core_.Settings();
    folder_ = s.backupFolder;
    // folderShown_ keeps the displayed form so accept() can tell whether the user edited the box.
    folderShown_ = ByteText::Display(folder_);
    folderEdit->setText(folderShown_);
    incrementalBox->setChecked(s.backupOnlyNewChanged != 0);
    encryptBox->setChecked(s.backupEncrypt != 0);
    compressBox->setChecked(s.backupCompress != 0);
    threadsEdit->setText(QString::number(s.threadsNo));
}

CBackupSettings::~CBackupSettings() = default;

void CBackupSettings::accept()
{
    // Unchanged text yields the stored bytes exactly. Only an edited box is converted back from
    // its display form.
    const QString folder = folderEdit->text() == folderShown_
                               ? folder_
                               : ByteText::FromDisplay(folderEdit->text());
    // The folder is checked before the thread count. On a bad name the dialog stays open with the
    // text selected for retyping.
    if (!GoodFolderName(folder)) {
        ui_->ShowMessage(u"The Backup Folder is one folder name on the server: it cannot hold "
                         "\"/\", \"\\\", \",\" or control characters, nor be \".\" or \"..\"."_s);
        folderEdit->setFocus();
        folderEdit->selectAll();
        return;
    }
    // A fresh copy from the core, so settings this dialog does not show keep their current values.
    StoredSettings s = core_.Settings();
    const SettingRow *threads = SettingsTable::Find(u"THREADS_NO"_s);
    QString error;
    // The THREADS_NO row supplies the parsing and the limits. On failure the message quotes the
    // row's min and max rather than error, and the dialog stays open.
    if (!SettingsTable::Set(s, *threads, threadsEdit->text().trimmed(), error)) {
        ui_->ShowMessage(u"Please enter an integer between %1 and %2."_s.arg(threads->min).arg(
            threads->max));
        threadsEdit->setFocus();
        threadsEdit->selectAll();
        return;
    }
    s.backupFolder = folder;
    // Each check box maps to 1 or 0, the same values the constructor tests with != 0.
    s.backupOnlyNewChanged = incrementalBox->isChecked() ? 1 : 0;
    s.backupEncrypt = encryptBox->isChecked() ? 1 : 0;
    s.backupCompress = compressBox->isChecked() ? 1 : 0;
    // If the core refuses, its error is shown and the dialog stays open with every edit kept.
    if (!core_.ApplySettings(s, error)) {
        ui_->ShowMessage(error);
        return;
    }
    // Reached only after every check and the core have passed, so Save closes the dialog only on
    // success.
    QDialog::accept();
}

void CBackupSettings::ImportKeys()
{
    const QString path = chooseImportFile();
    // An empty path means the file dialog was cancelled: nothing is imported and no message
    // appears.
    if (path.isEmpty())
        return;
    QString message;
    const KeyFile::Result result = core_.ImportKeys(path, message);
    // The core's message is shown for every result, success included.
    ui_->ShowMessage(message);
    // StoreFailed ends the whole program with code 1 right after the message. Any other result
    // leaves the dialog open.
    if (result == KeyFile::StoreFailed)
        endProgram(1);
}

void CBackupSettings::ExportKeys()
{
    const QString path = chooseExportFile();
    if (path.isEmpty())
        return;
    QString message;
    const KeyFile::Result result = core_.ExportKeys(path, message);
    ui_->ShowMessage(message);
    // Export ends the program on StoreFailed just as import does.
    if (result == KeyFile::StoreFailed)
        endProgram(1);
}
