#pragma once

#include "desktop/CorvaneUpdateHost.h"
#include "desktop/DesktopUpdateUi.h"
#include "update/UpdateCommand.h"

#include <functional>

class CCorvaneCore;
class QWidget;

// "Check for Updates" of the main window: the update command with the core
// as its host and message boxes over the window as its questions. The window
// keeps one for its whole run, so a pending restart outlives the command.
class CorvaneUpdater
{
public:
    // closeMainWindow ends the program once the update has taken over.
    CorvaneUpdater(CCorvaneCore &core, QWidget *window, std::function<void()> closeMainWindow);

    void Run();
    UpdateCommand &Command() { return command_; }
    DesktopUpdateUi &Ui() { return ui_; }

private:
    CCorvaneCore &core_;
    CorvaneUpdateHost host_;
    DesktopUpdateUi ui_;
    UpdateCommand command_;
};
