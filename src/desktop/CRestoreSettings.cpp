/*
 * Edits the two restore settings held by the core: the target folder, and whether files return to
 * their original location. The constructor reads both from core_.Settings() into the widgets.
 * accept() checks the folder, writes both values into a copy of the settings and hands it to
 * ApplySettings, closing only if that succeeds. Messages go to the ui passed in, or to a
 * MessageBoxUi the dialog owns when none was given. folder_ keeps the raw byte-text path next to
 * its display form, so an untouched field saves that raw path unchanged.
 */
#include "desktop/CRestoreSettings.h"

#include "desktop/CFolderDialog.h"
#include "desktop/MessageBoxUi.h"
#include "settings/ByteText.h"
#include "shell/CCorvaneCore.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// ownUi_ is declared before ui_, so it is built first and ui_ can point at it; when the caller
// gives a ui, ownUi_ stays null.
CRestoreSettings::CRestoreSettings(CCorvaneCore &core, QWidget *parent, ICorvaneUi *ui)
    : QDialog(parent), core_(core), ownUi_(ui ? nullptr : std::make_unique<MessageBoxUi>(this)),
      ui_(ui ? ui : ownUi_.get())
{
    setWindowTitle(u"Restore Settings"_s);
    // The default chooser opens CFolderDialog over this dialog; Browse() only calls through this
    // member, so a replacement set later takes effect.
    chooseFolder = [this] { return CFolderDialog::Choose(this); };

    auto *group = new QGroupBox(u"Restore Settings"_s, this);
    auto *where =
        new QLabel(u"Your Computer Location where Restored Files will be Saved."_s, group);
    toFolderButton = new QRadioButton(u"Restore to &Folder:"_s, group);
    folderEdit = new QLineEdit(group);
    browseButton = new QPushButton(u"&Browse"_s, group);
    originalButton = new QRadioButton(u"Restore to &Original Location."_s, group);
    // The group makes the two radio buttons exclusive; their ids 0 and 1 match the stored
    // restoreOriginal values.
    auto *modes = new QButtonGroup(this);
    modes->addButton(toFolderButton, 0);
    modes->addButton(originalButton, 1);
    saveButton = new QPushButton(u"&Save Settings"_s, this);
    discardButton = new QPushButton(u"&Discard Changes"_s, this);
    saveButton->setDefault(true);
    folderEdit->setMinimumWidth(folderEdit->fontMetrics().averageCharWidth() * 40);

    auto *grid = new QGridLayout(group);
    grid->addWidget(where, 0, 0, 1, 3);
    grid->addWidget(toFolderButton, 1, 0);
    grid->addWidget(folderEdit, 1, 1);
    grid->addWidget(browseButton, 1, 2);
    grid->addWidget(originalButton, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(discardButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    setTabOrder(toFolderButton, folderEdit);
    setTabOrder(folderEdit, browseButton);
    setTabOrder(browseButton, originalButton);
    setTabOrder(originalButton, saveButton);
    setTabOrder(saveButton, discardButton);

    connect(browseButton, &QPushButton::clicked, this, &CRestoreSettings::Browse);
    connect(saveButton, &QPushButton::clicked, this, &CRestoreSettings::accept);
    connect(discardButton, &QPushButton::clicked, this, &CRestoreSettings::reject);

    // Only a stored restoreOriginal of exactly 1 checks the original-location button; 0 or any
    // other value checks the folder button.
    const StoredSettings s = core_.Settings();
    ShowFolder(s.restoreFolder);
    (s.restoreOriginal == 1 ? originalButton : toFolderButton)->setChecked(true);
}

CRestoreSettings::~CRestoreSettings() = default;

void CRestoreSettings::accept()
{
    // Comparing the field with folderShown_ detects an untouched field. A folder loaded from the
    // settings and saved again keeps folder_ byte for byte, while any typed change goes through
    // FromDisplay.
    const QString folder = folderEdit->text() == folderShown_
                               ? folder_
                               : ByteText::FromDisplay(folderEdit->text());
    // Code points below 0x20 and DEL are rejected. For example, a tab or newline pasted into the
    // name stops the save and selects the field for correction.
    for (const QChar c : folder) {
        // One line of the settings file holds it.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            ui_->ShowMessage(u"The folder name cannot hold control characters."_s);
            folderEdit->setFocus();
            folderEdit->selectAll();
            return;
        }
    }
    // A copy of the current settings is changed, so its other fields pass through as they are. The
    // folder is written even when the original-location option is chosen.
    StoredSettings s = core_.Settings();
    s.restoreFolder = folder;
    s.restoreOriginal = originalButton->isChecked() ? 1 : 0;
    QString error;
    // When ApplySettings fails, its error text is shown and the dialog stays open, so the user can
    // change the values or discard them.
    if (!core_.ApplySettings(s, error)) {
        ui_->ShowMessage(error);
        return;
    }
    QDialog::accept();
}

void CRestoreSettings::Browse()
{
    // An empty result, as from a cancelled chooser, leaves both the field and folder_ as they
    // were.
    const QString chosen = chooseFolder();
    if (!chosen.isEmpty())
        ShowFolder(chosen);
}

void CRestoreSettings::ShowFolder(const QString &folder)
{
    // folder_ and folderShown_ are set together, so accept() can tell whether the field was edited
    // since.
    folder_ = folder;
    folderShown_ = ByteText::Display(folder);
    folderEdit->setText(folderShown_);
}
