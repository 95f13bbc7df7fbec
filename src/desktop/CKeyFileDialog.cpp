/*
 * Builds the key-file chooser for importing or exporting keys and returns the chosen path as a
 * byte text. The mode picks only the title, save or open behaviour, whether the file must exist
 * and the overwrite check.
 */
#include "desktop/CKeyFileDialog.h"

#include "desktop/FileDialogSize.h"
#include "settings/ByteText.h"
#include "settings/UserPaths.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

CKeyFileDialog::CKeyFileDialog(Mode mode, QWidget *parent) : QFileDialog(parent)
{
    // Our own dialog everywhere: the same behaviour on every desktop and in
    // the offscreen tests.
    setOption(QFileDialog::DontUseNativeDialog);
    setNameFilters({u"Key (*.key)"_s, u"All Files (*)"_s});
    setDefaultSuffix(u"key"_s);
    // The home folder is a byte text, so it is turned into bytes and decoded as a file name before
    // the dialog can use it.
    setDirectory(QFile::decodeName(ByteText::Bytes(UserPaths::Home())));
    FileDialogSize::Fit(*this);
    if (mode == Export) {
        setWindowTitle(u"Export Keys to File"_s);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        setWindowTitle(u"Import Keys from File"_s);
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::ExistingFile);
    }
}

QString CKeyFileDialog::Choose(Mode mode, QWidget *parent)
{
    CKeyFileDialog dialog(mode, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return ByteText::Text(QFile::encodeName(dialog.selectedFiles().constFirst()));
}
