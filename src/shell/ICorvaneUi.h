#pragma once

#include <QString>

// What only a front end can do for the supervision: the desktop window draws
// it, the command-line front end prints it.
class ICorvaneUi
{
public:
    virtual ~ICorvaneUi() = default;
    // A question with Yes and No (warning icon); true for Yes.
    virtual bool AskYesNo(const QString &text) = 0;
    // Shows a message with an OK button.
    virtual void ShowMessage(const QString &text) = 0;
    // The log viewer for a heading; returns when it has closed.
    virtual void ShowLog(const QString &title, bool autoClose) = 0;
    // The notification icon: busy or idle, and its tip.
    virtual void SetTray(bool busy, const QString &tip) = 0;
    // The counts, dates, status texts or progress changed.
    virtual void Refresh() = 0;
};
