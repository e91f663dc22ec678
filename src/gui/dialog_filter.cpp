/*
 * Translates filter strings to Qt's form and lets a Qt file dialog answer a TOpenDialog.
 * AskWithFileDialog only installs a callback; each call of it builds a fresh dialog from the
 * fields of the TOpenDialog it is given, runs it and writes the chosen paths back. The dialog
 * class handles selections that mix files and folders, so the result must be read through
 * ChosenFiles, not selectedFiles.
 */
#include "gui/dialog_filter.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <algorithm>

#include "ui/controls.h"

namespace qv::gui {

QStringList QtPatterns(const QString& pattern) {
    if (pattern == QStringLiteral("*.*")) return {QStringLiteral("*")};
    // The pattern keeps its spelling: "*.NII" gives "*.NII", "*.NII.gz" and the two header
    // patterns.
    if (pattern.compare(QStringLiteral("*.nii"), Qt::CaseInsensitive) == 0)
        return {pattern, pattern + QStringLiteral(".gz"), QStringLiteral("*.hdr"),
                QStringLiteral("*.hdr.gz")};
    return {pattern};
}

QString QtFileFilter(const std::string& filter) {
    // Empty parts are kept here, unlike in the split by ";", so that names and patterns stay
    // paired.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Steps by pairs; a last name with no partner is dropped, so "A|*.a|B" gives one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!pattern.trimmed().isEmpty()) patterns << QtPatterns(pattern.trimmed());
        }
        if (patterns.isEmpty()) continue;
        // One call fills both places, so a "%2" within the name is not replaced.
        entries << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

namespace {

// Qt's dialog enters the first folder of a selection instead of accepting it;
// with files selected as well, this one accepts the files alone.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
        // Return in a file list first activates its current row, which enters
        // that row when it is a folder (New_DICOM, after select-all) before
        // the dialog accepts: the views' Return comes here instead.
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (view->objectName() == QStringLiteral("listView") ||
                view->objectName() == QStringLiteral("treeView"))
                view->installEventFilter(this);
        }
    }

    QStringList ChosenFiles() const { return files_only_.isEmpty() ? selectedFiles() : files_only_; }

    void accept() override {
        // Forgets an earlier attempt, so that ChosenFiles cannot return its list.
        files_only_.clear();
        if (fileMode() == QFileDialog::ExistingFiles) {
            const QStringList selected = selectedFiles();
            QStringList files;
            for (const QString& path : selected) {
                const QFileInfo info(path);
                if (info.exists() && !info.isDir()) files << path;
            }
            // With a.nii, b.nii and a folder selected, 2 of 3 paths are files and those two are
            // accepted. With folders alone, or files alone, Qt's own handling below applies.
            if (!files.isEmpty() && files.size() != selected.size()) {
                files_only_ = files;
                // Skips QFileDialog::accept, which would look at the whole selection again and
                // enter the folder.
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && fileMode() == QFileDialog::ExistingFiles) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // With only folders selected the key goes on to the view, so Return still enters a
            // folder.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && SelectionHoldsAFile()) {
                accept();  // the files alone; no folder is entered
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    bool SelectionHoldsAFile() const {
        const QStringList selected = selectedFiles();
        return std::any_of(selected.begin(), selected.end(), [](const QString& path) {
            const QFileInfo info(path);
            return info.exists() && !info.isDir();
        });
    }

    // Filled only when accept left something out; empty means that selectedFiles is the answer.
    QStringList files_only_;
};

}  // namespace

void AskWithFileDialog(TOpenDialog& dialog, QWidget* parent) {
    // The parent pointer is kept in the callback, so the widget must still exist whenever the
    // dialog is asked.
    dialog.Chooser = [parent](TOpenDialog& asked) {
        OpenFileDialog file_dialog(parent, QStringLiteral("Open"));
        file_dialog.setObjectName(QString::fromStdString(asked.Name));
        file_dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // The several-files mode is also what turns on the special handling in accept and
        // eventFilter.
        file_dialog.setFileMode(asked.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        file_dialog.setOption(QFileDialog::HideNameFilterDetails);
        file_dialog.setNameFilter(QtFileFilter(asked.Filter));  // the first entry is selected
        if (!asked.InitialDir.empty()) file_dialog.setDirectory(QFile::decodeName(asked.InitialDir.c_str()));
        // Cancelling returns before Files is cleared, so the earlier choice stays.
        if (file_dialog.exec() != QDialog::Accepted) return false;
        asked.Files.clear();
        for (const QString& file : file_dialog.ChosenFiles()) {
            // encodeName mirrors the decodeName above: paths cross in the file system's encoding.
            asked.Files.push_back(QFile::encodeName(file).toStdString());
        }
        return !asked.Files.empty();
    };
}

}  // namespace qv::gui
