#pragma once

#include <QApplication>

// The launcher's application: shows the "Starting Larkvault" window until
// the main program takes the process over, or until the user closes it.
class CStartCorvaneApp : public QApplication
{
    Q_OBJECT
public:
    CStartCorvaneApp(int &argc, char **argv);
    // The launcher's whole run; its exit code.
    int InitInstance();
};
