#include "shell/CrossThreadCalls.h"

#include <QSocketNotifier>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

std::shared_ptr<CrossThreadCalls> CrossThreadCalls::Make()
{
    std::shared_ptr<CrossThreadCalls> calls(new CrossThreadCalls);
    calls->fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (calls->fd_ < 0)
        throw std::runtime_error("cannot make an eventfd for the worker calls");
    calls->notifier_ = std::make_unique<QSocketNotifier>(calls->fd_, QSocketNotifier::Read);
    CrossThreadCalls *self = calls.get();
    QObject::connect(calls->notifier_.get(), &QSocketNotifier::activated, calls->notifier_.get(),
                     [self] { self->RunWaiting(); });
    return calls;
}

CrossThreadCalls::~CrossThreadCalls()
{
    Close();
    if (fd_ >= 0)
        ::close(fd_);
}

void CrossThreadCalls::Post(Call call)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (closed_) {
        lock.unlock();
        return; // the call and what it holds go here, off the lock
    }
    waiting_.push_back(std::move(call));
    if (!woken_) {
        woken_ = true;
        // Under the lock: Close() cannot come between, and the fd lives as
        // long as this object.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

void CrossThreadCalls::RunWaiting()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closed_)
            return;
        calls.swap(waiting_);
        woken_ = false;
    }
    // A call may close the queue, even end its owner: keep this alive and
    // stop at the close.
    const std::shared_ptr<CrossThreadCalls> keep = shared_from_this();
    running_ = true;
    for (const Call &call : calls) {
        if (notifier_ == nullptr)
            break;
        call();
    }
    running_ = false;
}

void CrossThreadCalls::Close()
{
    std::vector<Call> dropped;
    {
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
        dropped.swap(waiting_);
    }
    if (notifier_ == nullptr)
        return;
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
    // Closed from one of its own calls: the notifier is still delivering.
    if (running_)
        notifier_.release()->deleteLater();
    else
        notifier_.reset();
}
