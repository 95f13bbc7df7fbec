#pragma once

#include <QWidget>

#include <functional>

class CCorvaneCore;
class ICorvaneUi;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The "Restore" page of the main window: the files waiting to be restored,
// the last restore, the status and the progress of a run, and the buttons of
// the selection, the restore log, the restore settings and a restore now.
class CRestore : public QWidget
{
    Q_OBJECT
public:
    CRestore(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent = nullptr);

    // Shows the counts, texts and progress of the core; runs when the core
    // reports a change and whenever the main window calls it.
    void RefreshControls();

    void AddFiles();
    void ViewLog();
    void AdvancedSettings();
    void StartRestore();

    // Runs a dialog of the page modally; tests replace it to answer it.
    std::function<int(QDialog &)> runDialog;

    QLabel *totalLabel;
    QLabel *lastRestoreLabel;
    QLabel *statusLabel;
    // Why the last pass failed, when it did; hidden otherwise.
    QLabel *problemLabel;
    QProgressBar *progress;
    QPushButton *addButton;
    QPushButton *logButton;
    QPushButton *settingsButton;
    QPushButton *startButton;

private:
    CCorvaneCore &core_;
    ICorvaneUi &ui_;
};
