#pragma once

class QFileDialog;

// Qt's own file dialog sizes itself and its columns in pixels: with a large
// font the names, types and dates are cut. This gives it room in the user's
// font and lets the columns follow their contents.
namespace FileDialogSize {
void Fit(QFileDialog &dialog);
}
