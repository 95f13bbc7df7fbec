/*
 * Puts the Backup page at index 0 and the Restore page at index 1, both sharing one core and UI,
 * and refreshes them in that order.
 */
#include "desktop/CMyTabCtrl.h"

#include "desktop/CBackup.h"
#include "desktop/CRestore.h"

using namespace Qt::Literals::StringLiterals;

CMyTabCtrl::CMyTabCtrl(CCorvaneCore &core, ICorvaneUi &ui, QWidget *parent) : QTabWidget(parent)
{
    backupPage = new CBackup(core, ui, this);
    restorePage = new CRestore(core, ui, this);
    addTab(backupPage, u"Backup"_s);
    addTab(restorePage, u"Restore"_s);
    setCurrentIndex(0);
}

void CMyTabCtrl::RefreshPages()
{
    backupPage->RefreshControls();
    restorePage->RefreshControls();
}
