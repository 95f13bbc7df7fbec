#pragma once

#include <QWidget>

#include <functional>

class CCorvaneCore;
class ICorvaneUi;
class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The "Backup" page of the main window: the size of the backup set, the last
// backup, the status and the progress of a run, the three backup switches,
// and the buttons of the backup dialogs and of a backup now.
class CBackup : public QWidget
{
    Q_OBJECT
public:
    CBackup(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent = nullptr);

    // Shows the counts, texts, switches and progress of the core; runs when
    // the core reports a change and whenever the main window calls it.
    void RefreshControls();

    void AddFiles();
    void ViewLog();
    void AdvancedSettings();
    void SetSchedule();
    void StartBackupNow();

    // Runs a dialog of the page modally; tests replace it to answer it.
    std::function<int(QDialog &)> runDialog;

    QLabel *totalLabel;
    QLabel *lastBackupLabel;
    QLabel *statusLabel;
    // Why the last pass failed, when it did; hidden otherwise.
    QLabel *problemLabel;
    QProgressBar *progress;
    QCheckBox *incrementalBox;
    QCheckBox *encryptBox;
    QCheckBox *compressBox;
    QPushButton *addButton;
    QPushButton *logButton;
    QPushButton *settingsButton;
    QPushButton *scheduleButton;
    QPushButton *startButton;

private:
    void SwitchesClicked();

    CCorvaneCore &core_;
    ICorvaneUi &ui_;
};
