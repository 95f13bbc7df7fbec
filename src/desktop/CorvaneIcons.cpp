#include "desktop/CorvaneIcons.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

// Built into the program from resources/icons, the files the installation
// puts into the icon theme for the desktop's menus.
QIcon CorvaneIcons::Program()
{
    return QIcon(u":/icons/larkvault.svg"_s);
}

QIcon CorvaneIcons::Busy()
{
    return QIcon(u":/icons/larkvault-busy.svg"_s);
}
