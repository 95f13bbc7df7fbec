#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

class QGroupBox;
class QListWidget;
class QPushButton;

// The log viewer: the date and the lines of the last backup's or restore's
// log, chosen by the title. Opened with auto-close, it closes itself after
// 25 seconds unless OK stops the countdown.
class CInfo : public QDialog
{
    Q_OBJECT
public:
    // installDir is handed over by the callers and not used.
    CInfo(const QString &title, const QString &installDir, const QString &userFolder,
          bool autoClose, QWidget *parent = nullptr);

    static constexpr int CountdownSeconds = 25;

    // One second of the countdown (the timer calls it; tests too).
    void Tick();
    void OkPressed();
    int Countdown() const { return countdown_; }
    bool Counting() const { return timer_.isActive(); }

    QGroupBox *frame;
    QListWidget *list;
    QPushButton *okButton;

private:
    QTimer timer_;
    int countdown_ = CountdownSeconds;
};
