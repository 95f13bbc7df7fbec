#pragma once

#include "shell/ICorvaneUi.h"

class QWidget;

// Questions and messages as plain message boxes over a parent window, for a
// dialog opened without the main window's ICorvaneUi. Logs, the tray and
// refreshes are the main window's and do nothing here.
class MessageBoxUi : public ICorvaneUi
{
public:
    explicit MessageBoxUi(QWidget *parent) : parent_(parent) { }
    bool AskYesNo(const QString &text) override;
    void ShowMessage(const QString &text) override;
    void ShowLog(const QString &, bool) override { }
    void SetTray(bool, const QString &) override { }
    void Refresh() override { }

private:
    QWidget *parent_;
};
