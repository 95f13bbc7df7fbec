#pragma once

#include <QFileDialog>

// The file dialogs of the key buttons: key files (*.key) first, then all
// files, ".key" added to a name typed without an extension. An export
// replaces an existing file without asking, as an import reads any file.
class CKeyFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    enum Mode { Import, Export };
    CKeyFileDialog(Mode mode, QWidget *parent = nullptr);

    // Runs the dialog; the chosen path as a byte text, empty when cancelled.
    static QString Choose(Mode mode, QWidget *parent);
};
