/*
 * Shows the core's backup state on one page and sends the page's actions back to the core. The
 * constructor builds the widgets and connects both the controls and the core's StatusChanged and
 * ProgressChanged signals to RefreshControls, which rereads a status snapshot and the stored
 * settings each time. Switch clicks and the schedule dialog change a copy of the settings and hand
 * it to ApplySettings; every dialog runs through runDialog, so tests can answer it without a modal
 * loop. After each action the page refreshes, so the controls always end up showing what the core
 * holds.
 */
#include "desktop/CBackup.h"

#include "desktop/CBackupFilesDlg.h"
#include "desktop/CBackupSettings.h"
#include "desktop/CSchedule.h"
#include "desktop/ProgressPosition.h"
#include "desktop/RunProblemText.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CBackup::CBackup(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent)
    : QWidget(parent), core_(core), ui_(ui)
{
    // A window on the core's thread: it must not wait for a server's login.
    core_.SetLoginTestOffThread(true);
    // Default runner: a real modal exec whose return code decides whether AddFiles and SetSchedule
    // go on.
    runDialog = [](QDialog &dialog) { return dialog.exec(); };

    auto *totalCaption = new QLabel(u"Total Files to Backup:"_s, this);
    totalLabel = new QLabel(u"00"_s, this);
    auto *lastCaption = new QLabel(u"Last Backup Date:"_s, this);
    lastBackupLabel = new QLabel(u"date"_s, this);
    auto *statusCaption = new QLabel(u"Current Status:"_s, this);
    statusLabel = new QLabel(u"Idle"_s, this);
    statusLabel->setWordWrap(true);
    problemLabel = new QLabel(this);
    problemLabel->setWordWrap(true);
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->hide();
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setTextVisible(false);
    // Kept in the layout while hidden, so the page does not jump.
    QSizePolicy keep = progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep);
    progress->hide();
    incrementalBox = new QCheckBox(u"&Incremental"_s, this);
    encryptBox = new QCheckBox(u"&Encryption"_s, this);
    compressBox = new QCheckBox(u"&Compression"_s, this);
    addButton = new QPushButton(u"&Add Files"_s, this);
    logButton = new QPushButton(u"&View Log"_s, this);
    settingsButton = new QPushButton(u"A&dvanced Settings"_s, this);
    scheduleButton = new QPushButton(u"Set Bac&kup Schedule"_s, this);
    startButton = new QPushButton(u"Start Backup &Now"_s, this);
    startButton->setDefault(true);
    startButton->setAutoDefault(true);

    auto *labels = new QGridLayout;
    labels->addWidget(totalCaption, 0, 0);
    labels->addWidget(totalLabel, 0, 1);
    labels->addWidget(lastCaption, 1, 0);
    labels->addWidget(lastBackupLabel, 1, 1);
    labels->addWidget(statusCaption, 2, 0, Qt::AlignTop);
    labels->addWidget(statusLabel, 2, 1);
    labels->addWidget(problemLabel, 3, 0, 1, 2);
    labels->setColumnStretch(1, 1);
    auto *switches = new QHBoxLayout;
    switches->addWidget(incrementalBox);
    switches->addWidget(encryptBox);
    switches->addWidget(compressBox);
    switches->addStretch();
    auto *buttons = new QGridLayout;
    buttons->addWidget(addButton, 0, 0);
    buttons->addWidget(logButton, 0, 1);
    buttons->addWidget(settingsButton, 0, 2);
    buttons->addWidget(scheduleButton, 1, 0, 1, 2);
    buttons->addWidget(startButton, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(labels);
    layout->addWidget(progress);
    layout->addLayout(switches);
    layout->addStretch();
    layout->addLayout(buttons);

    setTabOrder(incrementalBox, encryptBox);
    setTabOrder(encryptBox, compressBox);
    setTabOrder(compressBox, addButton);
    setTabOrder(addButton, logButton);
    setTabOrder(logButton, settingsButton);
    setTabOrder(settingsButton, scheduleButton);
    setTabOrder(scheduleButton, startButton);

    connect(incrementalBox, &QCheckBox::clicked, this, &CBackup::SwitchesClicked);
    connect(encryptBox, &QCheckBox::clicked, this, &CBackup::SwitchesClicked);
    connect(compressBox, &QCheckBox::clicked, this, &CBackup::SwitchesClicked);
    connect(addButton, &QPushButton::clicked, this, &CBackup::AddFiles);
    connect(logButton, &QPushButton::clicked, this, &CBackup::ViewLog);
    connect(settingsButton, &QPushButton::clicked, this, &CBackup::AdvancedSettings);
    connect(scheduleButton, &QPushButton::clicked, this, &CBackup::SetSchedule);
    connect(startButton, &QPushButton::clicked, this, &CBackup::StartBackupNow);

    // The core says when its figures change (every second while a run goes on).
    connect(&core_, &CCorvaneCore::StatusChanged, this, &CBackup::RefreshControls);
    connect(&core_, &CCorvaneCore::ProgressChanged, this, &CBackup::RefreshControls);
    RefreshControls();
}

void CBackup::RefreshControls()
{
    // Both are fresh copies from the core on every call; nothing here caches them.
    const CoreStatus status = core_.Status();
    const StoredSettings s = core_.Settings();
    totalLabel->setText(QString::number(status.totalBackupFiles));
    lastBackupLabel->setText(status.lastBackupText);
    // Between the request and the pass the login test runs on its thread.
    const bool connecting = status.backupPassRunning && !status.backupActive;
    statusLabel->setText(connecting ? u"Connecting to the server..."_s : status.backupStatus);
    const RunProblemText problem = RunProblemText::Of(
        status.backupProblem, core_.LastFailures(false), core_.SkippedNames(), false);
    problemLabel->setText(problem.line);
    problemLabel->setToolTip(problem.details);
    problemLabel->setVisible(!problem.line.isEmpty());
    // The settings store the switches as integers; any nonzero value counts as checked.
    incrementalBox->setChecked(s.backupOnlyNewChanged != 0);
    encryptBox->setChecked(s.backupEncrypt != 0);
    compressBox->setChecked(s.backupCompress != 0);
    // The bar shows only while a pass is actually transferring; during the connecting phase and
    // when idle it is hidden but keeps its space.
    if (status.backupActive) {
        progress->setValue(ProgressPosition(status.backup.bytesDone, status.backup.bytesTotal));
        progress->show();
    } else {
        progress->hide();
    }
}

// Writes all three boxes together into a copy of the stored settings, not just the one clicked.
void CBackup::SwitchesClicked()
{
    StoredSettings s = core_.Settings();
    s.backupOnlyNewChanged = incrementalBox->isChecked() ? 1 : 0;
    s.backupEncrypt = encryptBox->isChecked() ? 1 : 0;
    s.backupCompress = compressBox->isChecked() ? 1 : 0;
    QString error;
    if (!core_.ApplySettings(s, error))
        ui_.ShowMessage(error);
    // Runs even when ApplySettings fails, so the boxes snap back to the values the core still
    // holds.
    RefreshControls();
}

void CBackup::AddFiles()
{
    CBackupFilesDlg dialog(core_, ui_, this);
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    // A start time of 0 means no schedule is set; the set is saved but the user is reminded to
    // schedule it.
    if (core_.Settings().startDateTime == 0)
        ui_.ShowMessage(u"Please use Schedule Manager to schedule this backup."_s);
    // Recounts the set so the total shown by the refresh matches the new items.
    core_.CountBackupSet();
    RefreshControls();
}

void CBackup::ViewLog()
{
    ui_.ShowLog(u"Backup Complete"_s, false);
}

void CBackup::AdvancedSettings()
{
    CBackupSettings dialog(core_, this, &ui_);
    // The dialog's result is ignored; the page refreshes either way, since the settings dialog may
    // have applied changes itself.
    runDialog(dialog);
    RefreshControls();
}

void CBackup::SetSchedule()
{
    StoredSettings s = core_.Settings();
    CSchedule dialog(s.startDateTime, s.backupFrequency, this);
    // On cancel nothing is applied and the core's settings stay as they were.
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    s.startDateTime = dialog.StartTime();
    s.backupFrequency = dialog.Frequency();
    QString error;
    if (!core_.ApplySettings(s, error)) {
        ui_.ShowMessage(error);
        // Returns before the schedule check, so a rejected schedule is never acted on.
        return;
    }
    // Only after the new start time and frequency are stored does the core check the schedule, so
    // it works with the new values.
    core_.CheckScheduleNow();
    RefreshControls();
}

void CBackup::StartBackupNow()
{
    // The core starts the run; the refresh shows the connecting text until the pass becomes
    // active.
    core_.StartBackupNow();
    RefreshControls();
}
