#include "desktop/FileDialogSize.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

using namespace Qt::Literals::StringLiterals;

void FileDialogSize::Fit(QFileDialog &dialog)
{
    const QFontMetrics metrics(dialog.font());
    dialog.resize(metrics.averageCharWidth() * 100, metrics.lineSpacing() * 28);
    // The parts are found by the names Qt gives them; a Qt without them keeps
    // its own sizes.
    if (auto *list = dialog.findChild<QTreeView *>(u"treeView"_s)) {
        QHeaderView *header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (auto *places = dialog.findChild<QWidget *>(u"sidebar"_s))
        places->setMinimumWidth(metrics.averageCharWidth() * 14);
}
