#include "gui/dialog_filter.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include "ui/controls.h"

namespace qv::gui {

QString QtFileFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) pattern = pattern.trimmed();
        patterns.removeAll(QString());
        if (patterns.isEmpty()) continue;
        entries << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

void AskWithFileDialog(TOpenDialog& dialog, QWidget* parent) {
    dialog.Chooser = [parent](TOpenDialog& asked) {
        QFileDialog file_dialog(parent, QStringLiteral("Open"));
        file_dialog.setObjectName(QString::fromStdString(asked.Name));
        file_dialog.setAcceptMode(QFileDialog::AcceptOpen);
        file_dialog.setFileMode(asked.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        file_dialog.setNameFilter(QtFileFilter(asked.Filter));  // the first entry is selected
        if (file_dialog.exec() != QDialog::Accepted) return false;
        asked.Files.clear();
        for (const QString& file : file_dialog.selectedFiles()) {
            asked.Files.push_back(QFile::encodeName(file).toStdString());
        }
        return !asked.Files.empty();
    };
}

}  // namespace qv::gui
