/*
 * Asks for one folder with Qt's own chooser, opened in the user's home folder and sized by
 * FileDialogSize; Choose runs it modally and returns the result.
 */
#include "desktop/CFolderDialog.h"

#include "desktop/FileDialogSize.h"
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
    FileDialogSize::Fit(*this);
}

QString CFolderDialog::Choose(QWidget *parent)
{
    CFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // Only the first selection counts; it is encoded as a file name and turned back into a byte
    // text, the same form the home folder came in.
    return ByteText::Text(QFile::encodeName(dialog.selectedFiles().constFirst()));
}
