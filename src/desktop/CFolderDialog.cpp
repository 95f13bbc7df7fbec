#include "desktop/CFolderDialog.h"

#include "settings/ByteText.h"
#include "settings/UserPaths.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

CFolderDialog::CFolderDialog(QWidget *parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setWindowTitle(u"Choose the Folder for Restored Files"_s);
    setDirectory(QFile::decodeName(ByteText::Bytes(UserPaths::Home())));
    // Room for the names, types and dates in the user's font.
    resize(fontMetrics().averageCharWidth() * 100, fontMetrics().lineSpacing() * 28);
}

QString CFolderDialog::Choose(QWidget *parent)
{
    CFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return ByteText::Text(QFile::encodeName(dialog.selectedFiles().constFirst()));
}
