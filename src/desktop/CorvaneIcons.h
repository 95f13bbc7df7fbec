#pragma once

#include <QIcon>

// The program's two icons, built into the program: the program icon (the
// window, the idle notification icon) and the busy icon shown while a run
// or a listing refresh is active.
class CorvaneIcons
{
public:
    static constexpr int ProgramId = 154;
    static constexpr int BusyId = 151;

    static QIcon Program();
    static QIcon Busy();
};
