#pragma once

struct AppSettings;

// What a worker thread sees of its owner: the settings it reads at its start
// and the failure totals it adds to (atomic), and a way to post its messages.
class IWorkerOwner
{
public:
    virtual ~IWorkerOwner() = default;
    virtual AppSettings &Settings() = 0;
    // Queued to the owner's thread; safe to call from any thread.
    virtual void PostWorkerMessage(int message, int wParam) = 0;
};
