/*
 * Lets the user choose the start date, start time and frequency of scheduled backups, working on
 * copies held in startTime_ and frequency_. The constructor maps the given seconds-since-epoch
 * value and frequency name onto the pickers. Save() maps the pickers back and accepts, and the
 * caller then reads StartTime() and Frequency(). Cancel leaves both copies as they were given.
 */
#include "desktop/CSchedule.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CSchedule::CSchedule(std::int64_t startTime, const QString &frequency, QWidget *parent)
    : QDialog(parent), startTime_(startTime), frequency_(frequency)
{
    setWindowTitle(u"Backup Schedule"_s);

    auto *group = new QGroupBox(u"Set Schedule for Backup"_s, this);
    auto *form = new QFormLayout(group);
    datePicker = new QDateEdit(group);
    datePicker->setCalendarPopup(true);
    // The date follows the locale's short format, while the time format is fixed to a 12-hour
    // clock with seconds.
    datePicker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    datePicker->setAlignment(Qt::AlignRight);
    timePicker = new QTimeEdit(group);
    timePicker->setDisplayFormat(u"h:mm:ss AP"_s);
    timePicker->setAlignment(Qt::AlignRight);
    frequencyBox = new QComboBox(group);
    // The item order fixes the indexes 0, 1 and 2 that the constructor and Save() translate to and
    // from the frequency names.
    frequencyBox->addItems({u"Daily"_s, u"Weekend"_s, u"Monthly"_s});

    auto *dateLabel = new QLabel(u"Start &Date:"_s, group);
    dateLabel->setBuddy(datePicker);
    auto *timeLabel = new QLabel(u"Start &Time:"_s, group);
    timeLabel->setBuddy(timePicker);
    auto *frequencyLabel = new QLabel(u"&Frequency:"_s, group);
    frequencyLabel->setBuddy(frequencyBox);
    form->addRow(dateLabel, datePicker);
    form->addRow(timeLabel, timePicker);
    form->addRow(frequencyLabel, frequencyBox);

    saveButton = new QPushButton(u"&Save Settings"_s, this);
    cancelButton = new QPushButton(u"Cancel"_s, this);
    saveButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &CSchedule::Save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // An empty or unknown frequency shows as "Daily", the first choice.
    if (frequency == u"Monthly"_s)
        frequencyBox->setCurrentIndex(2);
    else if (frequency == u"Weekend"_s)
        frequencyBox->setCurrentIndex(1);
    else
        frequencyBox->setCurrentIndex(0);
    // A positive start time is shown in local time; zero or a negative value shows the current
    // moment. For example, a start time of 0 shows now, and pressing Save then stores now as the
    // start.
    const QDateTime shown = startTime > 0 ? QDateTime::fromSecsSinceEpoch(startTime)
                                          : QDateTime::currentDateTime();
    datePicker->setDate(shown.date());
    timePicker->setTime(shown.time());
}

void CSchedule::Save()
{
    const int index = frequencyBox->currentIndex();
    // Index 2 gives Monthly and 1 gives Weekend; any other index, including -1 for no choice,
    // saves as Daily.
    frequency_ = index == 2 ? u"Monthly"_s : index == 1 ? u"Weekend"_s : u"Daily"_s;
    const QDate date = datePicker->date();
    const QTime time = timePicker->time();
    // If either picker is invalid, the start time given to the constructor is kept, while the
    // frequency above is already updated. Rebuilding the time from hour, minute and second drops
    // milliseconds, so the stored value is in whole seconds.
    if (date.isValid() && time.isValid()) {
        // Local date and time of day; the time zone rules decide daylight saving.
        const QDateTime start(date, QTime(time.hour(), time.minute(), time.second()));
        if (start.isValid())
            startTime_ = start.toSecsSinceEpoch();
    }
    // accept() runs even when the start time was not updated, so Save always closes the dialog
    // with OK.
    accept();
}
