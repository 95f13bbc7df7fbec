/*
 * Builds the Restore page and keeps it in step with the core: each StatusChanged and
 * ProgressChanged signal, and each button's action, ends in RefreshControls. That method rereads
 * the core's status and shows the pending count, the last date, the status text, any problem line
 * and the progress bar. The buttons open the file list and settings dialogs through runDialog,
 * show the restore log through the ui, or ask the core to start a restore.
 */
#include "desktop/CRestore.h"

#include "desktop/CRestoreFilesDlg.h"
#include "desktop/CRestoreSettings.h"
#include "desktop/ProgressPosition.h"
#include "desktop/RunProblemText.h"
#include "shell/CCorvaneCore.h"
#include "shell/ICorvaneUi.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CRestore::CRestore(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent)
    : QWidget(parent), core_(core), ui_(ui)
{
    // A window on the core's thread: it must not wait for a server's login.
    core_.SetLoginTestOffThread(true);
    // runDialog defaults to a plain modal exec; each dialog of the page is run through it.
    runDialog = [](QDialog &dialog) { return dialog.exec(); };

    auto *totalCaption = new QLabel(u"Total Files to Restore:"_s, this);
    totalLabel = new QLabel(u"00"_s, this);
    auto *lastCaption = new QLabel(u"Last Restore Date:"_s, this);
    lastRestoreLabel = new QLabel(u"date"_s, this);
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
    // The bar keeps its place in the layout while hidden, so showing it during a restore does not
    // move the buttons.
    QSizePolicy keep = progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep);
    progress->hide();
    addButton = new QPushButton(u"&Add Files"_s, this);
    logButton = new QPushButton(u"&View Log"_s, this);
    settingsButton = new QPushButton(u"A&dvanced Settings"_s, this);
    startButton = new QPushButton(u"Star&t Restore"_s, this);
    startButton->setDefault(true);
    startButton->setAutoDefault(true);

    auto *labels = new QGridLayout;
    labels->addWidget(totalCaption, 0, 0);
    labels->addWidget(totalLabel, 0, 1);
    labels->addWidget(lastCaption, 1, 0);
    labels->addWidget(lastRestoreLabel, 1, 1);
    labels->addWidget(statusCaption, 2, 0, Qt::AlignTop);
    labels->addWidget(statusLabel, 2, 1);
    labels->addWidget(problemLabel, 3, 0, 1, 2);
    labels->setColumnStretch(1, 1);
    auto *buttons = new QGridLayout;
    buttons->addWidget(addButton, 0, 0);
    buttons->addWidget(logButton, 0, 1);
    buttons->addWidget(settingsButton, 1, 0);
    buttons->addWidget(startButton, 1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(labels);
    layout->addWidget(progress);
    layout->addStretch();
    layout->addLayout(buttons);

    setTabOrder(addButton, logButton);
    setTabOrder(logButton, settingsButton);
    setTabOrder(settingsButton, startButton);

    connect(addButton, &QPushButton::clicked, this, &CRestore::AddFiles);
    connect(logButton, &QPushButton::clicked, this, &CRestore::ViewLog);
    connect(settingsButton, &QPushButton::clicked, this, &CRestore::AdvancedSettings);
    connect(startButton, &QPushButton::clicked, this, &CRestore::StartRestore);

    connect(&core_, &CCorvaneCore::StatusChanged, this, &CRestore::RefreshControls);
    connect(&core_, &CCorvaneCore::ProgressChanged, this, &CRestore::RefreshControls);
    RefreshControls();
}

void CRestore::RefreshControls()
{
    const CoreStatus status = core_.Status();
    totalLabel->setText(QString::number(status.restoreFilesPending));
    lastRestoreLabel->setText(status.lastRestoreText);
    // Between the request and the pass the login test runs on its thread.
    const bool connecting = status.restorePassRunning && !status.restoreActive;
    statusLabel->setText(connecting ? u"Connecting to the server..."_s : status.restoreStatus);
    // The problem line is hidden when RunProblemText gives no line; its details go into the
    // tooltip.
    const RunProblemText problem = RunProblemText::Of(
        status.restoreProblem, core_.LastFailures(true), QList<RunFailure>(), true);
    problemLabel->setText(problem.line);
    problemLabel->setToolTip(problem.details);
    problemLabel->setVisible(!problem.line.isEmpty());
    // The bar shows only while the pass is active, its value taken from the bytes done and the
    // total through ProgressPosition.
    if (status.restoreActive) {
        progress->setValue(ProgressPosition(status.restore.bytesDone, status.restore.bytesTotal));
        progress->show();
    } else {
        progress->hide();
    }
}

void CRestore::AddFiles()
{
    CRestoreFilesDlg dialog(core_, ui_, this);
    // The file list is shown only when Load succeeds; the counts are refreshed either way.
    if (dialog.Load())
        runDialog(dialog);
    RefreshControls();
}

void CRestore::ViewLog()
{
    // The title selects the restore log to show; false asks for a viewer that does not close
    // itself.
    ui_.ShowLog(u"Restore Complete"_s, false);
}

void CRestore::AdvancedSettings()
{
    CRestoreSettings dialog(core_, this, &ui_);
    runDialog(dialog);
    RefreshControls();
}

void CRestore::StartRestore()
{
    // Refreshing right after the request shows the state the core reports at once, such as the
    // connecting text.
    core_.StartRestore();
    RefreshControls();
}
