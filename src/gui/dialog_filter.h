// File dialogs: the window's "Name|*.a;*.b|Other|*.*" filters in Qt's form, and
// the Qt dialog that answers a TOpenDialog.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

namespace qv {
class TOpenDialog;
}

namespace qv::gui {

// Qt's patterns for one pattern of a filter. "*.*" is every file, as it is
// where the filters were designed (Qt would list only names with a dot); "*.nii"
// also lists "*.nii.gz" and the headers of .hdr/.img pairs ("*.hdr",
// "*.hdr.gz"), which the NIfTI loader reads as well.
QStringList QtPatterns(const QString& pattern);

// "NifTI|*.nii|ALL|*.*" becomes "NifTI (*.nii *.nii.gz *.hdr *.hdr.gz);;ALL (*)"; patterns
// joined by ";" are listed with blanks. A name without patterns is left out.
// The dialog shows only the names, as designed.
QString QtFileFilter(const std::string& filter);

// Makes the dialog ask the user with a Qt file dialog, parented to parent. It
// opens in the dialog's InitialDir; folders in a choice of several files are
// left out, so that the files open (a single folder is still entered), also
// when Return is pressed in the file list.
void AskWithFileDialog(TOpenDialog& dialog, QWidget* parent);

}  // namespace qv::gui
