#pragma once

#include <QFileDialog>

// The folder chooser of the restore settings: folders only, starting at the
// user's home folder.
class CFolderDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit CFolderDialog(QWidget *parent = nullptr);

    // Runs the chooser; the chosen folder as a byte text, empty when cancelled.
    static QString Choose(QWidget *parent);
};
