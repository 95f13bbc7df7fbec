#pragma once

#include <QString>

#include <functional>
#include <memory>

class CConfiguration;
class CCorvaneDlg;
class QDialog;
class QMessageBox;

// The program: the server configuration first, then the main window until
// its Exit command. The command line is not read.
class CCorvaneApp
{
public:
    CCorvaneApp();
    ~CCorvaneApp();
    CCorvaneApp(const CCorvaneApp &) = delete;
    CCorvaneApp &operator=(const CCorvaneApp &) = delete;

    // The start-up up to the shown main window: -1 then, otherwise the exit
    // code the program ends with (0 cancelled, no user folder or a second
    // instance; 1 the registry key or the keys).
    int Start();
    // Start(), then the event loop until the main window's Exit.
    int Run();

    CConfiguration *Configuration() { return configuration_.get(); }
    CCorvaneDlg *MainWindow() { return mainWindow_.get(); }

    // Run the configuration dialog and message boxes; tests replace them.
    std::function<int(QDialog &)> runDialog;
    std::function<int(QMessageBox &)> runMessageBox;

private:
    int Message(const QString &text, int exitCode);

    std::unique_ptr<CConfiguration> configuration_;
    std::unique_ptr<CCorvaneDlg> mainWindow_;
};
