/*
 * Sets the launcher's name and themed icon, then runs its one dialog with every argument after the
 * program's name joined by blanks, e.g. "restart"; the exit code is 0 on every path.
 */
#include "launcher/CStartCorvaneApp.h"

#include "launcher/CStartCorvaneDlg.h"

#include <QIcon>

using namespace Qt::Literals::StringLiterals;

CStartCorvaneApp::CStartCorvaneApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(u"StartCorvane"_s);
    setWindowIcon(QIcon::fromTheme(u"larkvault"_s));
}

int CStartCorvaneApp::InitInstance()
{
    // The whole command line after the program's name.
    QStringList args = arguments();
    if (!args.isEmpty())
        args.removeFirst();
    CStartCorvaneDlg dialog(args.join(u' '));
    if (!dialog.Initialise())
        return 0;
    dialog.show();
    dialog.exec();
    return 0;
}
