#pragma once

#include <QTabWidget>

class CBackup;
class CCorvaneCore;
class CRestore;
class ICorvaneUi;

// The main window's tab control: the "Backup" page, then the "Restore" page.
class CMyTabCtrl : public QTabWidget
{
    Q_OBJECT
public:
    CMyTabCtrl(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent = nullptr);

    // Both pages show the core's counts, texts and progress again.
    void RefreshPages();

    CBackup *backupPage;
    CRestore *restorePage;
};
