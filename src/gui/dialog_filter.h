// File dialogs: the window's "Name|*.a;*.b|Other|*.*" filters in Qt's form.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

namespace qv {
class TOpenDialog;
}

namespace qv::gui {

// "NifTI|*.nii|ALL|*.*" becomes "NifTI (*.nii);;ALL (*.*)"; patterns joined by
// ";" are listed with blanks. A name without patterns is left out.
QString QtFileFilter(const std::string& filter);

// Makes the dialog ask the user with a Qt file dialog, parented to parent.
void AskWithFileDialog(TOpenDialog& dialog, QWidget* parent);

}  // namespace qv::gui
