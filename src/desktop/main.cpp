// Corvane, the desktop program of Larkvault.
#include "desktop/CCorvaneApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Larkvault"));
    QApplication::setDesktopFileName(QStringLiteral("org.larkvault.Larkvault"));
    CCorvaneApp corvane;
    // Run's result becomes the process's exit code; the QApplication above must exist before any
    // window object is made.
    return corvane.Run();
}
