#pragma once

#include <QString>

// The single-instance rule: one lock file per user ("LARKVAULT"), held with
// flock for as long as the process lives. The desktop program and the
// command-line front end take the same lock, so they never run at once.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum Result { Acquired, AlreadyRunning, Failed };

    // folder: where the lock file "LARKVAULT.lock" lives (created if missing).
    Result Acquire(const QString &folder);
    void Release();
    QString ErrorText() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};
