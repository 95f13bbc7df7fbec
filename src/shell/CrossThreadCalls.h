#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

// Calls made on other threads, run on the owner's thread in the order they
// were posted. A poster never touches Qt's event queue: Qt is not built with
// ThreadSanitizer, so its locks are invisible there, and a queue of our own
// under a std::mutex keeps every hand-over checkable. The owner is woken
// through an eventfd its socket notifier watches.
class CrossThreadCalls : public std::enable_shared_from_this<CrossThreadCalls>
{
public:
    using Call = std::function<void()>;

    // On the owner's thread, which needs an event loop.
    static std::shared_ptr<CrossThreadCalls> Make();
    ~CrossThreadCalls();
    CrossThreadCalls(const CrossThreadCalls &) = delete;
    CrossThreadCalls &operator=(const CrossThreadCalls &) = delete;

    // Any thread. After Close() the call is dropped, never run.
    void Post(Call call);
    // On the owner's thread: calls not yet run are dropped, and so is every
    // later one. A thread that still holds the queue may post in safety.
    void Close();

private:
    CrossThreadCalls() = default;
    void RunWaiting();

    std::mutex lock_;
    std::vector<Call> waiting_;
    bool closed_ = false;
    // A wake-up is on its way: later posts need not write again.
    bool woken_ = false;
    // The owner's thread alone: a call of RunWaiting() is under way.
    bool running_ = false;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
