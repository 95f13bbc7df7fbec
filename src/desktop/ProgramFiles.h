#pragma once

#include <QString>
#include <QUrl>

// Where the running program and the files shipped with it are.
class ProgramFiles
{
public:
    // The folder of the running program (a byte text), empty when unknown.
    static QString ProgramFolder();
    // The README shipped with the program: beside an installed program in
    // ../share/doc/larkvault, else the one of the source tree it was built
    // from. Empty when neither is there.
    static QUrl Readme();
};
