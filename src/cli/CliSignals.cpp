/*
 * Turns SIGINT and SIGTERM into calls made from the event loop. The handler writes the signal
 * number as one byte into a self-pipe, and a read notifier on the pipe's other end drains the
 * bytes and passes each one to the stored callback.
 */
#include "cli/CliSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction oldInt = {};
struct sigaction oldTerm = {};

void OnSignal(int signal)
{
    // write can change errno, and the handler may interrupt code that is about to read errno, so
    // the value is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

CliSignals::CliSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal))
{
    // Non-blocking ends mean a full pipe drops the byte rather than block the handler, and the
    // drain loop stops once read finds the pipe empty. On failure no handlers are installed and
    // IsReady stays false.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1)
            if (onSignal_)
                onSignal_(byte);
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
}

CliSignals::~CliSignals()
{
    // Without a notifier the constructor installed nothing, so there is nothing to restore or
    // close.
    if (!notifier_)
        return;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}
