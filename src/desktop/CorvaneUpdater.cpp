/*
 * Connects the update command to the core-backed host and the message-box UI, and sets the
 * download time-out before each run.
 */
#include "desktop/CorvaneUpdater.h"

#include "shell/CCorvaneCore.h"

CorvaneUpdater::CorvaneUpdater(CCorvaneCore &core, QWidget *window,
                               std::function<void()> closeMainWindow)
    : core_(core), host_(core, std::move(closeMainWindow)), ui_(window), command_(host_, ui_)
{ }

void CorvaneUpdater::Run()
{
    const int seconds = core_.Settings().timeoutSeconds;
    // A time-out of zero or less falls back to 60 seconds; for example, 30 gives 30000 ms.
    ui_.timeoutMs = (seconds > 0 ? seconds : 60) * 1000;
    command_.Run();
}
