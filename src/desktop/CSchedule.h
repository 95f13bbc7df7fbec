#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QDateEdit;
class QPushButton;
class QTimeEdit;

// "Backup Schedule": the start date and time of scheduled backups and their
// frequency. Works on the values it was given; the caller stores them back
// after an OK.
class CSchedule : public QDialog
{
    Q_OBJECT
public:
    // startTime: START_DATE_TIME (0 or less: the pickers show now);
    // frequency: BACKUP_FREQUENCY.
    CSchedule(std::int64_t startTime, const QString &frequency, QWidget *parent = nullptr);

    std::int64_t StartTime() const { return startTime_; }
    QString Frequency() const { return frequency_; }

    QDateEdit *datePicker;
    QTimeEdit *timePicker;
    QComboBox *frequencyBox;
    QPushButton *saveButton;
    QPushButton *cancelButton;

private:
    void Save();

    std::int64_t startTime_;
    QString frequency_;
};
