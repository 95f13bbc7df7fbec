#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGINT and SIGTERM for an event loop: the handler only writes a byte to a
// pipe; the work happens in the loop, where a notifier on the pipe calls
// back. One instance at a time; the old dispositions come back on destruction.
class CliSignals
{
public:
    explicit CliSignals(std::function<void(int signal)> onSignal);
    ~CliSignals();
    CliSignals(const CliSignals &) = delete;
    CliSignals &operator=(const CliSignals &) = delete;

    bool IsReady() const { return notifier_ != nullptr; }

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier *notifier_ = nullptr;
};
