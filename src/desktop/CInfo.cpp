/*
 * Shows one saved run log, looked up by the window title in the user folder, as a list under a
 * frame captioned by the log. A one-second timer counts down on the OK button and accepts the
 * dialog when it reaches zero.
 */
#include "desktop/CInfo.h"

#include "logs/RunLog.h"
#include "settings/ByteText.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CInfo::CInfo(const QString &title, const QString &, const QString &userFolder, bool autoClose,
             QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    const RunLog log = RunLog::Load(title, userFolder);
    frame = new QGroupBox(log.frame, this);
    list = new QListWidget(frame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setUniformItemSizes(true);
    // Each saved line is a byte text and passes through ByteText::Display before it is listed.
    for (const QString &line : log.lines)
        list->addItem(ByteText::Display(line));
    // About 49 characters by 13 lines, in the user's font.
    const QFontMetrics metrics(list->font());
    list->setMinimumSize(metrics.averageCharWidth() * 49, metrics.lineSpacing() * 13);

    okButton = new QPushButton(u"OK"_s, this);
    okButton->setDefault(true);
    // Wide enough for the countdown's text from the start.
    okButton->setMinimumWidth(okButton->fontMetrics().horizontalAdvance(u"OK [25 s]"_s)
                              + okButton->fontMetrics().averageCharWidth() * 4);
    connect(okButton, &QPushButton::clicked, this, &CInfo::OkPressed);

    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(list);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &CInfo::Tick);
    // Without auto-close the timer never starts, so the first OK closes the dialog and the button
    // keeps its plain text.
    if (autoClose)
        timer_.start();
}

void CInfo::Tick()
{
    // Starting from 25, the first tick shows "OK [24 s]"; the 25th reaches 0, stops the timer and
    // accepts, and the label still becomes "OK [0 s]".
    --countdown_;
    if (countdown_ <= 0) {
        timer_.stop();
        accept();
    }
    okButton->setText(QString::asprintf("OK [%d s]", countdown_));
}

void CInfo::OkPressed()
{
    // The first OK of a countdown only stops it; the next one closes.
    if (timer_.isActive()) {
        timer_.stop();
        return;
    }
    accept();
}
