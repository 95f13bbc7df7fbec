#pragma once

#include "settings/CCommonFunctions.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The launcher's one window, "Starting Larkvault": it reads INSTALL_DIR from
// the registry key, puts a pending verified "CorvaneNew" in place of
// "Corvane", and after a short timer replaces itself with "Corvane Start".
// When that cannot start, the window stays until the user closes it.
class CStartCorvaneDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ShortPeriodMs = 100;
    static constexpr int RestartPeriodMs = 1000;
    // After "restart", how long the launcher waits for the closing program
    // to let go of the single-instance lock, and how often it looks.
    static constexpr int CloseWaitMs = 30000;
    static constexpr int ClosePollMs = 250;

    // commandLine: the arguments after the program's name, joined by blanks.
    explicit CStartCorvaneDlg(const QString &commandLine, QWidget *parent = nullptr);

    // The steps before the timer. False when the launcher ends at once (the
    // installation is unusable; the user has been told).
    bool Initialise();
    // Timer 130: the main program in place of this process. After
    // "restart" it first waits for the closing program to end, so that the
    // new one is not turned away as a second instance.
    void OnTimer();

    const QString &InstallDir() const { return installDir_; }
    int TimerPeriod() const { return period_; }
    bool TimerActive() const { return timer_.isActive(); }

    // Seams for the tests; the defaults are a message box, chdir and execv
    // (which returns only when the program could not start) and a sleep.
    std::function<void(const QString &)> warn;
    std::function<void(const QString &folder, const QString &program, const QStringList &args)>
        startProgram;
    std::function<void(int milliseconds)> wait;
    // Whether a Larkvault program still holds the single-instance lock.
    std::function<bool()> mainProgramRunning;

private:
    QString commandLine_;
    CCommonFunctions common_;
    QStringList names_{QStringLiteral("INSTALL_DIR")};
    QStringList values_{QString()};
    QString installDir_;
    int period_ = ShortPeriodMs;
    int waitedMs_ = 0;
    QTimer timer_; // timer 130
};
