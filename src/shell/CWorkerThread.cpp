#include "shell/CWorkerThread.h"

CWorkerThread::CWorkerThread(IWorkerOwner *owner_)
    : owner(owner_)
{
}

CWorkerThread::~CWorkerThread()
{
    // The owner only deletes ended workers; this is the last guard.
    stopFlag = 1;
    wait();
}

int CWorkerThread::ExitCode() const
{
    return isFinished() ? exitCode_.load() : StillActive;
}

void CWorkerThread::run()
{
    exitCode_ = Work();
}
