// The backup and restore pages and their dialogs, offscreen: the set editor,
// the settings dialogs, the key file, the schedule, the selection tree, and
// a restore started from the page against pyftpdlib.
#include "crypto/StartupKeys.h"
#include "desktop/CBackup.h"
#include "desktop/CBackupFilesDlg.h"
#include "desktop/CBackupSettings.h"
#include "desktop/CRestore.h"
#include "desktop/CRestoreFilesDlg.h"
#include "desktop/CRestoreSettings.h"
#include "desktop/CSchedule.h"
#include "desktop/CSelectDialog.h"
#include "desktop/RestoreTreeModel.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "support/CoreHarness.h"
#include "support/FtpPyServer.h"
#include "support/QtTestApp.h"
#include "support/TestFiles.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Registers a global gtest environment that wraps a QApplication, so every test below has an
// application object for its widgets; the pointer only forces the registration to run at load
// time, hence [[maybe_unused]].
[[maybe_unused]] const auto *const qtApp = ::testing::AddGlobalTestEnvironment(
    new QtTestApp<QApplication>("desktop_pages_test"));

// Turns a QString into a std::string through ByteText::Bytes, so a failing check can print the
// text beside gtest's own message.
std::string S(const QString &text)
{
    return ByteText::Bytes(text).toStdString();
}

// Collects the texts of a list widget's rows from top to bottom, so a test can compare what a
// dialog shows with the lines of the set file.
QStringList Shown(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// An installed user without a server: store, user folder, keys, settings.
class Sandbox
{
public:
    // A constructor cannot use gtest assertions, so any failed step aborts the whole run instead
    // of going on with a half-made user. The steps run in a fixed order: PerUserInstall::Run with
    // the binary folder, then core.StartUp, where any non-zero return counts as failure, then
    // core.LoadSettings.
    Sandbox()
    {
        QString error;
        if (!PerUserInstall::Run(u"/usr/bin"_s, error))
            std::abort();
        QString message;
        if (core.StartUp(message) != 0)
            std::abort();
        core.LoadSettings();
    }
    // Joins the name to the core's user folder with one slash; the name is not checked.
    QString UserFile(const QString &name) const { return core.UserFolder() + u'/' + name; }
    // Writes each line as bytes followed by a newline, so an empty list gives an empty file, and
    // replaces the file through WriteAtomically.
    void WriteLines(const QString &name, const QStringList &lines) const
    {
        QByteArray content;
        for (const QString &line : lines)
            content += ByteText::Bytes(line) + '\n';
        LocalFile::WriteAtomically(UserFile(name), content);
    }

    // Members are built in declaration order, so user exists before ui, and ui exists before core
    // takes its address; reordering them would hand core a pointer to an unbuilt object.
    IsolatedUser user;
    RecordingUi ui;
    CCorvaneCore core{&ui};
};

// Each test gets a fresh Sandbox. s refers to the settings that CoreHarness::Record returns for
// box.core, which works only because box is declared, and so built, before s.
class Pages : public ::testing::Test
{
protected:
    Sandbox box;
    AppSettings &s = CoreHarness::Record(box.core);
};

} // namespace

TEST_F(Pages, SetEditorAddsWholeComponentsAndReducesDoubledSeparators)
{
    struct Case {
        QStringList set;
        QStringList picked;
        QStringList after;
    };
    // Each case writes the set file, opens a new editor that reads it, and passes the picked items
    // through the pickItems hook in place of a picker window. The third case shows two reductions
    // in one pick: the doubled slashes and the trailing slash are removed, and the second item,
    // lying inside the first, is dropped. The fourth case shows that a duplicate is not added a
    // second time.
    const Case cases[] = {
        // Inside an item of the set: not added. Sharing its text only: added.
        {{u"/data"_s}, {u"/data/Sub"_s, u"/database"_s}, {u"/data"_s, u"/database"_s}},
        // A folder above an item: added, and the item stays.
        {{u"/data/Sub"_s}, {u"/data"_s}, {u"/data/Sub"_s, u"/data"_s}},
        {{}, {u"//home//ann/"_s, u"/home/ann/x"_s}, {u"/home/ann"_s}},
        {{u"/a"_s}, {u"/a"_s}, {u"/a"_s}},
    };
    for (const Case &c : cases) {
        box.WriteLines(u"backup.lst"_s, c.set);
        CBackupFilesDlg dialog(box.core, box.ui);
        // The hook fills the list and returns true, as an OK would; returning false stands for a
        // picker closed without OK.
        dialog.pickItems = [&](QStringList &picked) {
            picked = c.picked;
            return true;
        };
        dialog.addButton->click();
        // Both the file and the visible list are checked, so a dialog that updates only one of
        // them fails; the picked items are printed on failure.
        EXPECT_EQ(TestFiles::Lines(s.backupSetFile), c.after) << S(c.picked.join(u' '));
        EXPECT_EQ(Shown(dialog.list), c.after);
    }

    // A name with a line break would be two lines of the set: refused, said.
    {
        box.WriteLines(u"backup.lst"_s, {});
        CBackupFilesDlg dialog(box.core, box.ui);
        dialog.pickItems = [](QStringList &picked) {
            // Only the item with the line break is refused. "/ok", picked together with it, is
            // still written, and the last message gives the reason.
            picked = {u"/tmp/evil\n/home/ann/secret"_s, u"/ok"_s};
            return true;
        };
        dialog.addButton->click();
        EXPECT_EQ(TestFiles::Lines(s.backupSetFile), QStringList{u"/ok"_s});
        EXPECT_TRUE(box.ui.messages.last().startsWith(u"A backup set item cannot hold"_s));
    }
    // Resets the set to a single line before the cancelled-picker check, so any change the
    // cancelled pick made would show as a difference.
    box.WriteLines(u"backup.lst"_s, {u"/a"_s});

    // A picker left without OK changes nothing.
    CBackupFilesDlg dialog(box.core, box.ui);
    dialog.pickItems = [](QStringList &picked) {
        picked = {u"/new"_s};
        return false;
    };
    dialog.addButton->click();
    EXPECT_EQ(TestFiles::Lines(s.backupSetFile), QStringList{u"/a"_s});
}

TEST_F(Pages, SetEditorDeletesTheSelectedLinesOnlyWhenAskedYes)
{
    // Linux names differ by case: "data" and "Data" are two folders.
    const QStringList set{u"/home/ann/Data"_s, u"/home/ann/data"_s, u"/home/ann/x"_s};
    // The set holds two names that differ only by case. Rows 1 and 2 are selected, so a
    // case-insensitive match would also remove row 0.
    box.WriteLines(u"backup.lst"_s, set);
    CBackupFilesDlg dialog(box.core, box.ui);
    ASSERT_EQ(Shown(dialog.list), set);
    dialog.list->item(1)->setSelected(true);
    dialog.list->item(2)->setSelected(true);

    // box.ui.answer is the reply the recording UI gives to the confirmation question. With false
    // the file stays as it was, and the question is still recorded once.
    box.ui.answer = false;
    dialog.deleteButton->click();
    EXPECT_EQ(box.ui.questions,
              QStringList{u"Are you sure you want to delete selected backup list items?"_s});
    EXPECT_EQ(TestFiles::Lines(s.backupSetFile), set);

    // With a yes, the two selected rows leave both the file and the list, and only row 0 remains.
    box.ui.answer = true;
    dialog.deleteButton->click();
    EXPECT_EQ(TestFiles::Lines(s.backupSetFile), QStringList{u"/home/ann/Data"_s});
    EXPECT_EQ(Shown(dialog.list), QStringList{u"/home/ann/Data"_s});
}

TEST_F(Pages, ClearingTheSetAndTheCountAfterwards)
{
    const QString tree = box.user.Folder().File(u"tree"_s);
    box.user.Folder().Write(u"tree/a"_s, "a");
    box.user.Folder().Write(u"tree/b/c"_s, "c");
    // The set holds one folder with two files below it, one of them in a subfolder.
    box.WriteLines(u"backup.lst"_s, {tree});
    // startDateTime is zeroed before the page opens, and the test expects the scheduling reminder
    // after the editor closes.
    s.startDateTime = 0;
    CBackup page(box.core, box.ui);
    // runDialog stands in for showing the modal editor. The lambda clicks Clear twice: first
    // answering no, so the row stays, then yes, so the list empties. It then returns Accepted, as
    // the dialog would.
    page.runDialog = [&](QDialog &d) {
        auto &dialog = dynamic_cast<CBackupFilesDlg &>(d);
        box.ui.answer = false;
        dialog.clearButton->click();
        EXPECT_EQ(dialog.list->count(), 1);
        box.ui.answer = true;
        dialog.clearButton->click();
        EXPECT_EQ(dialog.list->count(), 0);
        return static_cast<int>(QDialog::Accepted);
    };
    // A non-zero total is set before the editor runs, so a label reading 0 afterwards shows that
    // the page recounted.
    s.totalBackupFiles = 2;
    page.addButton->click();
    // One question is recorded per Clear click, whichever answer was given.
    EXPECT_EQ(box.ui.questions.size(), 2);
    EXPECT_EQ(box.ui.messages,
              (QStringList{u"Entire Backup Set Cleared."_s,
                           u"Please use Schedule Manager to schedule this backup."_s}));
    // Clearing is expected to leave an empty file, not to delete it.
    EXPECT_TRUE(LocalFile::Exists(s.backupSetFile));
    EXPECT_TRUE(TestFiles::Read(s.backupSetFile).isEmpty());
    EXPECT_EQ(page.totalLabel->text(), u"0"_s);

    // A set that cannot be rewritten is reported and left alone.
    LocalFile::Remove(s.backupSetFile);
    // A folder placed where the set file belongs makes the rewrite fail, which drives the failure
    // path of Clear; the folder must still be there afterwards.
    ASSERT_EQ(::mkdir(LocalFile::Native(s.backupSetFile).constData(), 0700), 0);
    CBackupFilesDlg dialog(box.core, box.ui);
    dialog.clearButton->click();
    EXPECT_EQ(box.ui.messages.last(),
              u"Could not delete Backup Set (may be busy). Please try after some time."_s);
    EXPECT_TRUE(LocalFile::IsFolder(s.backupSetFile));
}

TEST_F(Pages, PickerReturnsFoldersFirstThenTheFilesOfTheNameBox)
{
    const TempFolder &f = box.user.Folder();
    f.Write(u"pick/b.txt"_s, "b");
    f.Write(u"pick/a.txt"_s, "a");
    f.Write(u"pick/sub/x"_s, "x");
    // .hidden is written to check that hidden items are listed only when hiddenBox is ticked.
    f.Write(u"pick/.hidden"_s, "h");
    const QString base = f.File(u"pick"_s);
    CSelectDialog picker(nullptr, base);
    QAbstractItemModel *model = picker.list->model();
    // The rows are sub, a.txt and b.txt: folders first, then files in name order, even though
    // b.txt was written first.
    ASSERT_EQ(model->rowCount(), 3); // hidden items only on request
    EXPECT_EQ(model->index(0, 0).data().toString(), u"sub"_s);
    EXPECT_EQ(model->index(1, 0).data().toString(), u"a.txt"_s);

    // Nothing chosen: the picker stays open.
    picker.selectButton->click();
    // With nothing selected and nothing typed, Select leaves the result Rejected and picks
    // nothing.
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    EXPECT_TRUE(picker.PickedItems().isEmpty());

    QItemSelectionModel *selection = picker.list->selectionModel();
    // Rows are selected in the order 1, 2, 0. The name box still lists only the two files, quoted
    // and in row order. PickedItems returns the folder first, then the files, each as a full path
    // under base.
    for (const int row : {1, 2, 0})
        selection->select(model->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(picker.nameEdit->text(), u"\"a.txt\" \"b.txt\""_s);
    picker.selectButton->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.PickedItems(),
              (QStringList{base + u"/sub"_s, base + u"/a.txt"_s, base + u"/b.txt"_s}));

    // A typed folder is opened; a typed name that is not there is refused.
    picker.setResult(QDialog::Rejected);
    // The setResult call above undoes the earlier Accept, so the checks below can see that the
    // result stays Rejected.
    selection->clearSelection();
    // Typing the name of an existing folder and pressing Select moves the picker into that folder
    // instead of picking it.
    picker.nameEdit->setText(u"sub"_s);
    picker.selectButton->click();
    EXPECT_EQ(picker.Folder(), base + u"/sub"_s);
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    QStringList warnings;
    // runMessageBox replaces showing the warning box: it records the text and answers Ok.
    picker.runMessageBox = [&](QMessageBox &message) {
        warnings.append(message.text());
        return int(QMessageBox::Ok);
    };
    // Inside sub, "x" exists and "gone.txt" does not. One missing name refuses the whole pick, so
    // x is not picked either, and the warning names only the missing item.
    picker.nameEdit->setText(u"\"x\" \"gone.txt\""_s);
    picker.selectButton->click();
    EXPECT_EQ(warnings, QStringList{u"gone.txt\nThis item cannot be found."_s});
    EXPECT_TRUE(picker.PickedItems().isEmpty());
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    // With hidden items shown, going up to base gives four rows, now including .hidden.
    picker.hiddenBox->setChecked(true);
    picker.upButton->click();
    EXPECT_EQ(picker.Folder(), base);
    EXPECT_EQ(model->rowCount(), 4);
}

TEST_F(Pages, ProgressBarPosition)
{
    CBackup backup(box.core, box.ui);
    CRestore restore(box.core, box.ui);
    struct Case {
        std::uint64_t done, total;
        int position;
    };
    // Each case gives the done and total bytes and the expected bar position, which is the same
    // for both pages. 500/1000 gives 50 and 555/1000 gives 56, so the percentage is rounded to the
    // nearest whole number. 0/1000, 4/1000 and 0/0 all give 1, so the bar never shows below 1 and
    // a zero total does not divide by zero. 1200/1000 is held at 100.
    const Case cases[] = {{500, 1000, 50}, {0, 1000, 1},      {0, 0, 1},        {555, 1000, 56},
                          {4, 1000, 1},    {1000, 1000, 100}, {1200, 1000, 100}};
    // The run counts are set to one so that the bars are shown while the cases run.
    s.backupRunCount = 1;
    s.restoreRunCount = 1;
    for (const Case &c : cases) {
        s.backupBytesDone = s.restoreBytesDone = c.done;
        s.backupBytesTotal = s.restoreBytesTotal = c.total;
        backup.RefreshControls();
        restore.RefreshControls();
        EXPECT_FALSE(backup.progress->isHidden());
        EXPECT_EQ(backup.progress->value(), c.position) << c.done << "/" << c.total;
        EXPECT_EQ(restore.progress->value(), c.position) << c.done << "/" << c.total;
    }
    // With both run counts and restoreFileCount at zero, both bars hide and the restore total
    // reads 0.
    s.backupRunCount = 0;
    s.restoreRunCount = 0;
    s.restoreFileCount = 0;
    backup.RefreshControls();
    restore.RefreshControls();
    EXPECT_TRUE(backup.progress->isHidden());
    EXPECT_TRUE(restore.progress->isHidden());
    EXPECT_EQ(restore.totalLabel->text(), u"0"_s);
}

TEST_F(Pages, BackupSwitchesOnThePageAreStored)
{
    s.backupEncrypt = 0;
    s.backupCompress = 1;
    CBackup page(box.core, box.ui);
    EXPECT_TRUE(page.compressBox->isChecked());
    // One click on the page's box is expected to store the setting at once. A second core that
    // loads from disk sees encryption on, and compression, which was not touched, stays as the
    // page found it.
    page.encryptBox->click();
    // A core built here reads only what was saved, so the check is against the settings file and
    // not the shared object s.
    CCorvaneCore reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.Settings().backupEncrypt, 1);
    EXPECT_EQ(reloaded.Settings().backupCompress, 1);
}

TEST_F(Pages, BackupSettingsOkStoresAndCancelChangesNothing)
{
    s.backupFolder = u"Backup"_s;
    s.threadsNo = 5;
    s.backupCompress = 0;
    // Saving first and keeping the file's bytes lets each step below compare the whole file, not
    // just single fields.
    box.core.SaveSettings();
    const QByteArray saved = TestFiles::Read(s.settingsFile);
    {
        CBackupSettings dialog(box.core, nullptr, &box.ui);
        EXPECT_EQ(dialog.folderEdit->text(), u"Backup"_s);
        EXPECT_EQ(dialog.threadsEdit->text(), u"5"_s);
        dialog.folderEdit->setText(u"Elsewhere"_s);
        dialog.compressBox->setChecked(true);
        // Discard must leave both the in-memory settings and the saved bytes unchanged, even after
        // edits in the dialog.
        dialog.discardButton->click();
        EXPECT_EQ(s.backupFolder, u"Backup"_s);
        EXPECT_EQ(s.backupCompress, 0);
        EXPECT_EQ(TestFiles::Read(s.settingsFile), saved);
    }

    // Bad values are named and the dialog stays open with nothing changed.
    const struct {
        // Each refused entry gives a folder, a thread count and the expected message; an empty
        // message means only the start of the folder-name message is checked. A thread count
        // outside 1..100 or one that is not a number is refused, and so is a folder containing
        // "=", a slash, a tab, or "..".
        QString folder, threads, message;
    } refused[] = {
        {u"ok"_s, u"0"_s, u"Please enter an integer between 1 and 100."_s},
        {u"ok"_s, u"101"_s, u"Please enter an integer between 1 and 100."_s},
        {u"ok"_s, u"two"_s, u"Please enter an integer between 1 and 100."_s},
        {u"a=b"_s, u"3"_s,
         u"BACKUP_FOLDER cannot hold \"=\": the settings file could not read it back"_s},
        {u"a/b"_s, u"3"_s, {}},
        {u"a\tb"_s, u"3"_s, {}},
        {u".."_s, u"3"_s, {}},
    };
    for (const auto &r : refused) {
        CBackupSettings dialog(box.core, nullptr, &box.ui);
        dialog.folderEdit->setText(r.folder);
        dialog.threadsEdit->setText(r.threads);
        // Messages are cleared before each Save, so exactly one message per refusal can be
        // checked.
        box.ui.messages.clear();
        dialog.saveButton->click();
        // On refusal the result stays Rejected, which keeps the dialog open.
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << S(r.folder) << " " << S(r.threads);
        ASSERT_EQ(box.ui.messages.size(), 1);
        if (!r.message.isEmpty())
            EXPECT_EQ(box.ui.messages[0], r.message);
        else
            EXPECT_TRUE(box.ui.messages[0].startsWith(u"The Backup Folder is one folder name"_s));
        // Nothing reaches the settings file on refusal.
        EXPECT_EQ(TestFiles::Read(s.settingsFile), saved);
    }

    CBackupSettings dialog(box.core, nullptr, &box.ui);
    dialog.folderEdit->setText(u"Elsewhere"_s);
    dialog.compressBox->setChecked(true);
    dialog.incrementalBox->setChecked(false);
    // 100 is the top of the accepted range and is stored as given.
    dialog.threadsEdit->setText(u"100"_s);
    dialog.saveButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    CCorvaneCore reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.Settings().backupFolder, u"Elsewhere"_s);
    EXPECT_EQ(reloaded.Settings().backupCompress, 1);
    // Unticking incrementalBox is stored as backupOnlyNewChanged 0.
    EXPECT_EQ(reloaded.Settings().backupOnlyNewChanged, 0);
    EXPECT_EQ(reloaded.Settings().threadsNo, 100);
}

TEST_F(Pages, RestoreSettingsOkStoresAndCancelChangesNothing)
{
    s.restoreFolder = u"/home/ann/restored"_s;
    s.restoreOriginal = 0;
    box.core.SaveSettings();
    const QByteArray saved = TestFiles::Read(s.settingsFile);
    CRestore page(box.core, box.ui);
    // runDialog stands in for showing the settings dialog. The lambda returns the dialog's own
    // result, so the page sees Rejected after Discard.
    page.runDialog = [](QDialog &d) {
        auto &dialog = dynamic_cast<CRestoreSettings &>(d);
        // The dialog opens with the to-folder button checked because restoreOriginal is 0.
        EXPECT_TRUE(dialog.toFolderButton->isChecked());
        dialog.originalButton->setChecked(true);
        dialog.discardButton->click();
        return dialog.result();
    };
    page.settingsButton->click();
    EXPECT_EQ(s.restoreOriginal, 0);
    EXPECT_EQ(TestFiles::Read(s.settingsFile), saved);

    // The folder name holds a non-ASCII character, to check that it survives from the chooser to
    // the stored setting.
    const QString chosen = box.user.Folder().File(u"chosen \xe9"_s);
    page.runDialog = [&](QDialog &d) {
        auto &dialog = dynamic_cast<CRestoreSettings &>(d);
        dialog.originalButton->setChecked(true);
        // chooseFolder stands in for the folder chooser and returns the prepared path.
        dialog.chooseFolder = [&] { return chosen; };
        dialog.browseButton->click();
        // The chosen path shows; the radio buttons keep what the user chose.
        EXPECT_EQ(dialog.folderEdit->text(), ByteText::Display(chosen));
        EXPECT_TRUE(dialog.originalButton->isChecked());
        // The radio choice is switched back to the folder before Save, so the stored
        // restoreOriginal is 0 and the stored folder is the chosen path.
        dialog.toFolderButton->setChecked(true);
        dialog.saveButton->click();
        return dialog.result();
    };
    page.settingsButton->click();
    CCorvaneCore reloaded;
    reloaded.LoadSettings();
    // The reloaded core holds the raw path, while the edit box showed its display form.
    EXPECT_EQ(reloaded.Settings().restoreFolder, chosen);
    EXPECT_EQ(reloaded.Settings().restoreOriginal, 0);
}

TEST_F(Pages, ScheduleDialogOpensWithTheStoredChoiceAndSavesTheChosenOnes)
{
    struct Case {
        QString frequency;
        int shown;
    };
    // The dialog opens on the index that matches the stored frequency: Weekend at 1 and Monthly at
    // 2. An empty or unknown name falls back to 0. With a start of 0, the date picker shows today.
    for (const Case &c :
         {Case{u"Weekend"_s, 1}, Case{u"Monthly"_s, 2}, Case{u""_s, 0}, Case{u"Hourly"_s, 0}}) {
        CSchedule dialog(0, c.frequency);
        EXPECT_EQ(dialog.frequencyBox->currentIndex(), c.shown) << S(c.frequency);
        EXPECT_EQ(dialog.datePicker->date(), QDate::currentDate());
    }
    {
        // Saving at once gives Daily, which is what index 0 stands for.
        CSchedule dialog(0, QString());
        dialog.saveButton->click();
        EXPECT_EQ(dialog.Frequency(), u"Daily"_s);
    }

    const QDateTime start(QDate(2031, 6, 9), QTime(14, 30, 0));
    // The stored start lies 40 days (40 × 86400 seconds) before the chosen moment. The picker
    // opening on that earlier date shows that the page passes its stored start to the dialog.
    s.startDateTime = start.toSecsSinceEpoch() - 86400 * 40;
    s.backupFrequency = u"Daily"_s;
    s.backupRunCount = 0;
    s.lastBackup = 0;
    CBackup page(box.core, box.ui);
    page.runDialog = [&](QDialog &d) {
        auto &dialog = dynamic_cast<CSchedule &>(d);
        EXPECT_EQ(dialog.datePicker->date(), start.date().addDays(-40));
        dialog.datePicker->setDate(start.date());
        dialog.timePicker->setTime(start.time());
        // Index 2 is Monthly, as the opening cases show.
        dialog.frequencyBox->setCurrentIndex(2);
        dialog.saveButton->click();
        return dialog.result();
    };
    page.scheduleButton->click();
    // The page stores the chosen date and time in startDateTime as seconds since the epoch and the
    // frequency in backupFrequency; both are on disk for the reloaded core.
    EXPECT_EQ(s.startDateTime, start.toSecsSinceEpoch());
    EXPECT_EQ(s.backupFrequency, u"Monthly"_s);
    CCorvaneCore reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.Settings().startDateTime, start.toSecsSinceEpoch());
    EXPECT_EQ(reloaded.Settings().backupFrequency, u"Monthly"_s);

    // Cancel keeps what was stored.
    page.runDialog = [](QDialog &d) {
        // Rejecting after changing the frequency leaves Monthly stored.
        auto &dialog = dynamic_cast<CSchedule &>(d);
        dialog.frequencyBox->setCurrentIndex(0);
        dialog.reject();
        return dialog.result();
    };
    page.scheduleButton->click();
    EXPECT_EQ(s.backupFrequency, u"Monthly"_s);
}

TEST_F(Pages, KeyFileExportIsPrivateAndAnImportOfAnotherLengthChangesNothing)
{
    QByteArray key1, key2;
    QString message;
    // The keys held at the start are read first, so the export's content and every later refused
    // import can be checked against them.
    ASSERT_TRUE(StartupKeys::Read(key1, key2, message));
    const QString exported = box.user.Folder().File(u"keys.key"_s);
    CBackupSettings dialog(box.core, nullptr, &box.ui);
    // chooseExportFile stands in for the save chooser and returns a path in the user folder.
    dialog.chooseExportFile = [&] { return exported; };
    int ended = -1;
    // The lambda records any code it is called with; -1 at the end shows that no step called it.
    dialog.endProgram = [&](int code) { ended = code; };
    dialog.exportButton->click();
    EXPECT_EQ(box.ui.messages.last(), u"Key File Exported Successfully."_s);
    // The exported file holds key1 followed by key2 and nothing else.
    EXPECT_EQ(TestFiles::Read(exported), key1 + key2);
    struct stat st = {};
    ASSERT_EQ(::stat(LocalFile::Native(exported).constData(), &st), 0);
    // Only the owner's read and write bits are set on the exported file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A 47-byte file, a 49-byte file and a missing file must each be refused with the same message
    // and leave both keys unchanged; the export here and in the server test is 48 bytes.
    const QString shortFile = box.user.Folder().Write(u"short.key"_s, QByteArray(47, 'k'));
    const QString longFile = box.user.Folder().Write(u"long.key"_s, QByteArray(49, 'k'));
    for (const QString &file : {shortFile, longFile, box.user.Folder().File(u"none.key"_s)}) {
        dialog.chooseImportFile = [&] { return file; };
        dialog.importButton->click();
        EXPECT_TRUE(box.ui.messages.last().startsWith(u"Unable to read Import File"_s));
        QByteArray now1, now2;
        ASSERT_TRUE(StartupKeys::Read(now1, now2, message));
        EXPECT_EQ(now1, key1);
        EXPECT_EQ(now2, key2);
    }
    // Cancelled choosers do nothing.
    const qsizetype shown = box.ui.messages.size();
    // Both choosers return an empty string, as a cancelled chooser would, and neither click adds a
    // message.
    dialog.chooseImportFile = dialog.chooseExportFile = [] { return QString(); };
    dialog.importButton->click();
    dialog.exportButton->click();
    EXPECT_EQ(box.ui.messages.size(), shown);
    EXPECT_EQ(ended, -1);
}

TEST_F(Pages, SelectionTreeTicksFoldersByWholeComponents)
{
    // Each listing line is a backslash path, a comma and a size in bytes. "docs" begins with "d"
    // and "a.txt.bak" begins with "a.txt", so these entries check that ticking "d" or "a.txt" does
    // not reach them by text prefix.
    const QStringList listing{
        u"\\B\\Drive_Root\\d\\x.txt,10"_s,    u"\\B\\Drive_Root\\d\\e\\y.txt,20"_s,
        u"\\B\\Drive_Root\\docs\\z.txt,30"_s, u"\\B\\Drive_Root\\a.txt,1234"_s,
        u"\\B\\Drive_Root\\a.txt.bak,5"_s,
    };
    box.WriteLines(u"restore_set.lst"_s, listing);
    // Old restore and status lists are put in place, so the test can see whether closing the
    // dialog rewrites or removes them.
    box.WriteLines(u"restore_list.lst"_s, {u"old,1,0"_s});
    box.WriteLines(u"rstatus_list.lst"_s, {u"old status"_s});

    // Cancel after ticking leaves both lists.
    {
        CRestoreFilesDlg dialog(box.core, box.ui);
        ASSERT_TRUE(dialog.Load());
        // Ticks the top node through the tree's own SetState, then cancels.
        dialog.Tree().SetState(dialog.Tree().Node(dialog.Tree().index(0, 0)), true);
        dialog.cancelButton->click();
        EXPECT_EQ(TestFiles::Lines(box.UserFile(u"restore_list.lst"_s)), QStringList{u"old,1,0"_s});
        EXPECT_EQ(TestFiles::Lines(box.UserFile(u"rstatus_list.lst"_s)),
                  QStringList{u"old status"_s});
    }

    CRestoreFilesDlg dialog(box.core, box.ui);
    ASSERT_TRUE(dialog.Load());
    RestoreTreeModel &tree = dialog.Tree();
    // Opened down to the first folder with a choice: "\", "B", "Drive_Root".
    const QModelIndex root = tree.index(0, 0);
    EXPECT_EQ(root.data().toString(), u"\\"_s);
    // "\" and "B" each have a single child, so the view opens down to Drive_Root, the first level
    // with more than one entry, and leaves d closed.
    const QModelIndex drive = tree.index(0, 0, tree.index(0, 0, root));
    EXPECT_EQ(drive.data().toString(), u"Drive_Root"_s);
    EXPECT_TRUE(dialog.view->isExpanded(drive));
    // The four entries under Drive_Root are in listing order: d, docs, a.txt, a.txt.bak.
    ASSERT_EQ(tree.rowCount(drive), 4);
    const QModelIndex d = tree.index(0, 0, drive);
    const QModelIndex a = tree.index(2, 0, drive);
    EXPECT_EQ(d.data().toString(), u"d"_s);
    // 1234 bytes show as 1 KBytes, so the size is divided by 1024 and the remainder dropped.
    EXPECT_EQ(a.data().toString(), u"a.txt - 1 KBytes"_s);
    EXPECT_FALSE(dialog.view->isExpanded(d));
    EXPECT_EQ(tree.rowCount(d), 0); // rows made when the folder opens
    // hasChildren is true for the closed folder before its rows exist, so the view can still show
    // it as openable.
    EXPECT_TRUE(tree.hasChildren(d));

    // Ticking "d" ticks all inside it and shows its parents partly ticked.
    ASSERT_TRUE(tree.setData(d, Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(tree.setData(a, Qt::Checked, Qt::CheckStateRole));
    // d is opened after it was ticked. Its rows, made at this point, take d's tick, so e is
    // Checked.
    dialog.view->expand(d);
    const QModelIndex e = tree.index(1, 0, d);
    EXPECT_EQ(e.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Drive_Root is partly ticked because docs and a.txt.bak stay unticked.
    EXPECT_EQ(drive.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(root.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

    // Unticking "e" inside the ticked "d" keeps the rest of "d".
    ASSERT_TRUE(tree.setData(e, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(d.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // x.txt, row 0 of d, stays ticked.
    EXPECT_EQ(tree.index(0, 0, d).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // On Restore, the restore list gets one line per ticked file: its listing line plus ",0".
    // y.txt under the unticked e and all unticked entries are left out, and the status list is
    // removed.
    dialog.restoreButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(
        TestFiles::Lines(box.UserFile(u"restore_list.lst"_s)),
        (QStringList{u"\\B\\Drive_Root\\d\\x.txt,10,0"_s, u"\\B\\Drive_Root\\a.txt,1234,0"_s}));
    EXPECT_FALSE(LocalFile::Exists(box.UserFile(u"rstatus_list.lst"_s)));

    // Nothing ticked: both lists go.
    CRestoreFilesDlg none(box.core, box.ui);
    // This dialog loads the same listing, and the ticks written by the previous dialog do not
    // carry over, so the list is removed and not rewritten.
    ASSERT_TRUE(none.Load());
    none.restoreButton->click();
    EXPECT_FALSE(LocalFile::Exists(box.UserFile(u"restore_list.lst"_s)));
}

TEST_F(Pages, SelectionWithoutAListingSaysItIsNotYetAvailable)
{
    // With no restore_set.lst in the user folder, Add shows a message and never calls runDialog.
    CRestore page(box.core, box.ui);
    bool shown = false;
    page.runDialog = [&](QDialog &) {
        shown = true;
        return 0;
    };
    page.addButton->click();
    EXPECT_FALSE(shown);
    EXPECT_EQ(box.ui.messages, QStringList{u"Restore Set is not yet available.\nPlease try after "
                                           "some time when backup operation is complete."_s});
}

TEST_F(Pages, ALoginThatGetsNoAnswerKeepsThePageResponsiveAndSaysWhy)
{
    // A server that takes the connection and never greets.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so sin_port is 0 and bind takes any free loopback port; getsockname
    // then reads back the port that was given.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // The client's connect completes against the backlog without any accept, so the client then
    // waits for a greeting that never comes.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
    QString error;
    // Stores this server's address and port, with test credentials, in the core.
    ASSERT_TRUE(
        box.core.StoreServer({u"127.0.0.1"_s, ntohs(address.sin_port), u"ann"_s, u"pw"_s}, error));
    box.user.Folder().Write(u"tree/a"_s, "a");
    // The set needs at least one existing item, so Start gets as far as logging in.
    box.WriteLines(u"backup.lst"_s, {box.user.Folder().File(u"tree"_s)});
    CBackup page(box.core, box.ui);

    page.startButton->click();
    // Back at once: the test waits on its own thread.
    EXPECT_EQ(page.statusLabel->text(), u"Connecting to the server..."_s);
    // While the login runs, no backup is active yet and a second start is refused.
    EXPECT_FALSE(box.core.Status().backupActive);
    EXPECT_FALSE(box.core.StartBackupNow()); // one request at a time
    // POLLIN on a listening socket means a connection is waiting to be accepted. This waits up to
    // 30 seconds for the page's connection.
    pollfd waiting = {silent, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
    QEventLoop loop;
    // The quit on LoginFailed is connected before the hang-up, so a signal sent as soon as the
    // socket closes is not missed. The single-shot timer caps the wait at 30 seconds.
    QObject::connect(&box.core, &CCorvaneCore::LoginFailed, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    ::close(::accept(silent, nullptr, nullptr)); // hangs up
    ::close(silent);
    // Running the event loop lets the core's signals reach the page.
    loop.exec();
    EXPECT_FALSE(box.core.Status().backupActive);
    // After the failure, problemLabel is shown with some text, and the status no longer reads
    // Connecting.
    EXPECT_FALSE(page.problemLabel->isHidden());
    EXPECT_FALSE(page.problemLabel->text().isEmpty());
    EXPECT_NE(page.statusLabel->text(), u"Connecting to the server..."_s);
}

TEST_F(Pages, ViewLogButtonsOpenTheirLogs)
{
    CBackup backup(box.core, box.ui);
    CRestore restore(box.core, box.ui);
    backup.logButton->click();
    restore.logButton->click();
    // RecordingUi collects the names of the logs asked for, in click order.
    EXPECT_EQ(box.ui.logs, (QStringList{u"Backup Complete"_s, u"Restore Complete"_s}));
}

namespace {

class PagesOnServer : public ::testing::Test
{
protected:
    // Starts the pyftpdlib server before each test; a failed start stops the test and prints the
    // server's error.
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error().toStdString(); }

    // Waits for the pass of one side to be judged.
    static int WaitForPass(CCorvaneCore &core, bool restore)
    {
        // Returns 1 when the pass ends complete, 0 when it ends incomplete, and -2 when the
        // 60-second timer fires first. The connection is removed before returning, because the
        // lambda refers to loop and outcome, which go out of scope.
        QEventLoop loop;
        int outcome = -2;
        auto ended = [&](bool complete) {
            outcome = complete ? 1 : 0;
            loop.quit();
        };
        // Only the signal for the side asked for is connected.
        const auto c = restore
                           ? QObject::connect(&core, &CCorvaneCore::RestorePassEnded, &loop, ended)
                           : QObject::connect(&core, &CCorvaneCore::BackupPassEnded, &loop, ended);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return outcome;
    }

    FtpPyServer server;
};

} // namespace

TEST_F(PagesOnServer, KeysExportedFromOneUserRestoreItsEncryptedBackupForAnother)
{
    TempFolder outside;
    const QString keyFile = outside.File(u"moved.key"_s);
    // 70000 bytes of random data from seed 7.
    const QByteArray content = TestFiles::RandomBytes(70000, 7);
    const QString original = outside.Write(u"tree/secret.bin"_s, content);
    {
        // The first harness lives in this block, so it is gone before the second one is built.
        CoreHarness first(server);
        first.Settings().backupEncrypt = 1;
        first.SetBackupSet({outside.File(u"tree"_s)});
        // BackupNow must return 1 for a complete pass; otherwise the problem text is printed.
        ASSERT_EQ(first.BackupNow(), 1) << first.Core().Status().backupProblem.toStdString();
        CBackupSettings dialog(first.Core(), nullptr, &first.ui);
        dialog.chooseExportFile = [&] { return keyFile; };
        dialog.exportButton->click();
        // 48 bytes: the two exported keys.
        ASSERT_EQ(TestFiles::Read(keyFile).size(), 48);
    }

    CoreHarness second(server);
    RegistryKey key;
    ASSERT_TRUE(key.Open(u"Software\\Larkvault"_s));
    // Keys of its own, unlike the first user's.
    ASSERT_TRUE(key.WriteProtected(u"KEY1"_s, QByteArray(32, '\x5a')));
    // Together these keys are 48 bytes, the size of the exported file. The import must replace
    // both before the second user can restore the first user's encrypted backup.
    ASSERT_TRUE(key.WriteProtected(u"KEY2"_s, QByteArray(16, '\x33')));
    CBackupSettings dialog(second.Core(), nullptr, &second.ui);
    dialog.chooseImportFile = [&] { return keyFile; };
    dialog.importButton->click();
    EXPECT_EQ(second.ui.messages.last(), u"Key File Imported Successfully."_s);

    // The listing is fetched and the top node "\" is selected, so every backed-up file is
    // restored.
    ASSERT_TRUE(second.RefreshListing());
    ASSERT_TRUE(second.SelectForRestore({u"\\"_s}));
    const QString target = outside.File(u"restored"_s);
    second.Settings().backupEncrypt = 1; // decrypts what it fetches
    second.Settings().restoreFolder = target;
    second.Settings().restoreOriginal = 0;
    ASSERT_EQ(second.RestoreNow(), 1) << second.Core().Status().restoreProblem.toStdString();
    // original is an absolute path, so appending it after "/Drive_Root" gives the restored copy's
    // place under target.
    EXPECT_EQ(TestFiles::Read(target + u"/Drive_Root"_s + original), content);
}

TEST_F(PagesOnServer, FullRestoreStartedFromThePageComesBackByteIdentical)
{
    CoreHarness harness(server);
    const TempFolder &f = harness.Folder();
    // Three files: a small one, a 300000-byte one, and one whose name is UTF-8 with accented
    // letters, written as raw bytes.
    const QStringList files{f.Write(u"tree/a.txt"_s, TestFiles::RandomBytes(5000, 1)),
                            f.Write(u"tree/sub/b.bin"_s, TestFiles::RandomBytes(300000, 2)),
                            f.Write(u"tree/sub/\xc3\xa9t\xc3\xa9.txt"_s, "accents\n")};
    harness.SetBackupSet({f.File(u"tree"_s)});
    // The backup and the listing refresh must both succeed before the page can offer the tree.
    ASSERT_EQ(harness.BackupNow(), 1) << harness.Core().Status().backupProblem.toStdString();
    ASSERT_TRUE(harness.RefreshListing());

    AppSettings &s = harness.Settings();
    const QString target = f.File(u"restored"_s);
    s.restoreFolder = target;
    s.restoreOriginal = 0;
    CRestore page(harness.Core(), harness.ui);
    // The lambda ticks the top row, which covers the whole tree, presses Restore, and passes
    // Accepted back to the page.
    page.runDialog = [](QDialog &d) {
        auto &dialog = dynamic_cast<CRestoreFilesDlg &>(d);
        RestoreTreeModel &tree = dialog.Tree();
        tree.setData(tree.index(0, 0), Qt::Checked, Qt::CheckStateRole);
        dialog.restoreButton->click();
        return dialog.result();
    };
    page.addButton->click();
    // The restore list holds one line per backed-up file.
    ASSERT_EQ(TestFiles::Lines(s.restoreListFile).size(), files.size());

    // The login test runs on its own thread: the page says so meanwhile, and
    // shows the bar once the pass runs.
    bool barShown = false;
    // Each StatusChanged checks the bar; once it has been seen visible, barShown stays true.
    const auto c = QObject::connect(&harness.Core(), &CCorvaneCore::StatusChanged,
                                    [&] { barShown = barShown || !page.progress->isHidden(); });
    page.startButton->click();
    EXPECT_EQ(page.statusLabel->text(), u"Connecting to the server..."_s);
    // Waits for the restore pass; -2 would mean the 60 seconds ran out.
    const int outcome = WaitForPass(harness.Core(), true);
    QObject::disconnect(c);
    ASSERT_EQ(outcome, 1) << harness.Core().Status().restoreProblem.toStdString();
    EXPECT_TRUE(barShown);
    // Each restored file must hash the same as its source.
    for (const QString &file : files)
        EXPECT_EQ(TestFiles::Hash(target + u"/Drive_Root"_s + file), TestFiles::Hash(file))
            << S(file);
    // RefreshControls after the pass hides the bar, shows Restore Complete and resets the total to
    // 0.
    page.RefreshControls();
    EXPECT_TRUE(page.progress->isHidden());
    EXPECT_EQ(page.statusLabel->text(), u"Restore Complete"_s);
    EXPECT_EQ(page.totalLabel->text(), u"0"_s);
}

namespace {

// The controls Tab visits from the first one, once round. (A date picker
// takes several presses: Tab walks its fields first.)
QList<QWidget *> TabChain(QWidget &window, QWidget *first)
{
    // The window must be shown and active for focus and key presses to work. If it does not become
    // active, an empty chain is returned and the caller's comparison fails.
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return {};
    // The chain starts from whichever widget actually took the focus, which may not be first
    // itself.
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget *> chain{QApplication::focusWidget()};
    // At most 50 presses. A press that leaves the focus on the same widget, as inside a date
    // picker's fields, is skipped, and the walk ends when the focus returns to where it started.
    for (int press = 0; press < 50; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *at = QApplication::focusWidget();
        if (at == chain.last())
            continue;
        if (at == chain.first())
            break;
        chain.append(at);
    }
    // Hidden again so the next window can become active.
    window.hide();
    return chain;
}

// The mnemonic letters of a window's buttons, labels and boxes.
QString Mnemonics(QWidget &window)
{
    QString letters;
    QStringList texts;
    for (const QAbstractButton *b : window.findChildren<QAbstractButton *>())
        texts.append(b->text());
    for (const QLabel *l : window.findChildren<QLabel *>())
        texts.append(l->text());
    for (const QString &text : std::as_const(texts)) {
        // Only the first '&' of each text counts. "&&" is an escaped ampersand and gives no
        // letter, and a trailing '&' is ignored; so "&Save" gives s and "A && B" gives nothing.
        // Letters are lowercased, so "&S" and "&s" clash.
        const qsizetype at = text.indexOf(u'&');
        if (at >= 0 && at + 1 < text.size() && text[at + 1] != u'&')
            letters.append(text[at + 1].toLower());
    }
    return letters;
}

} // namespace

TEST_F(Pages, TabOrderAndMnemonicsFollowTheControlsTop)
{
    // A one-line listing lets the selection dialog load.
    box.WriteLines(u"restore_set.lst"_s, {u"\\B\\a.txt,1"_s});
    CBackup backup(box.core, box.ui);
    CRestore restore(box.core, box.ui);
    CBackupFilesDlg editor(box.core, box.ui);
    CBackupSettings backupSettings(box.core, nullptr, &box.ui);
    CRestoreSettings restoreSettings(box.core, nullptr, &box.ui);
    CSchedule schedule(0, QString());
    CRestoreFilesDlg selection(box.core, box.ui);
    ASSERT_TRUE(selection.Load());
    CSelectDialog picker(nullptr, box.user.Folder().Path());

    struct Case {
        const char *name;
        QWidget &window;
        QList<QWidget *> chain;
    };
    // Each case lists the expected Tab order, beginning with the control that TabChain starts
    // from.
    const Case cases[] = {
        {"backup page",
         backup,
         {backup.incrementalBox, backup.encryptBox, backup.compressBox, backup.addButton,
          backup.logButton, backup.settingsButton, backup.scheduleButton, backup.startButton}},
        {"restore page",
         restore,
         {restore.addButton, restore.logButton, restore.settingsButton, restore.startButton}},
        {"set editor",
         editor,
         {editor.list, editor.addButton, editor.deleteButton, editor.clearButton,
          editor.closeButton}},
        {"backup settings",
         backupSettings,
         {backupSettings.folderEdit, backupSettings.incrementalBox, backupSettings.encryptBox,
          backupSettings.importButton, backupSettings.exportButton, backupSettings.compressBox,
          backupSettings.threadsEdit, backupSettings.saveButton, backupSettings.discardButton}},
        {"restore settings",
         restoreSettings,
         {restoreSettings.toFolderButton, restoreSettings.folderEdit, restoreSettings.browseButton,
          restoreSettings.saveButton, restoreSettings.discardButton}},
        {"schedule",
         schedule,
         {schedule.datePicker, schedule.timePicker, schedule.frequencyBox, schedule.saveButton,
          schedule.cancelButton}},
        {"selection", selection, {selection.view, selection.restoreButton, selection.cancelButton}},
        {"picker",
         picker,
         {picker.folderEdit, picker.upButton, picker.list, picker.hiddenBox, picker.nameEdit,
          picker.selectButton, picker.cancelButton}},
    };
    for (const Case &c : cases) {
        QList<QWidget *> chain = TabChain(c.window, c.chain.first());
        // A date or time picker takes the focus through its own edit box.
        for (QWidget *&w : chain)
            if (w->parentWidget() && qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
                w = w->parentWidget();
        // The chain is compared as an exact list, so a missing, extra or reordered stop fails and
        // the window's name is printed.
        EXPECT_EQ(chain, c.chain) << c.name;
        const QString letters = Mnemonics(c.window);
        // A set of the letters that is smaller than the string means two controls share a letter.
        EXPECT_EQ(QSet<QChar>(letters.cbegin(), letters.cend()).size(), letters.size())
            << c.name << ": " << letters.toStdString();
    }
    // The pages share a window with the menus "&Main", "&Settings", "&Logs", "&Help".
    for (QWidget *page : {static_cast<QWidget *>(&backup), static_cast<QWidget *>(&restore)})
        for (const QChar menu : {u'm', u's', u'l', u'h'})
            EXPECT_FALSE(Mnemonics(*page).contains(menu)) << menu.toLatin1();
}
