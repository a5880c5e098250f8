/*
 * Asks for the name of a file to save: Execute hands over to FOnExecute when that is set, and
 * otherwise fills a QFileDialog from the stored filter, name and folder.
 */
#include "LogSaveDialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>

TLogSaveDialog::TLogSaveDialog(QObject* AOwner) : QObject(AOwner) {}

// Reads the parts in pairs of description and patterns: "Logs|*.log;*.txt|All|*.*" becomes "Logs
// (*.log *.txt);;All (*)". A last part without a partner is dropped.
QString TLogSaveDialog::QtNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        // "*.*" means every file, also one without an extension.
        patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters.append(QStringLiteral("%1 (%2)").arg(parts.at(i), patterns));
    }
    return filters.join(QLatin1String(";;"));
}

bool TLogSaveDialog::Execute(QWidget* Parent) {
    if (FOnExecute)
        return FOnExecute(this);
    QFileDialog dialog(Parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile); // the folder must exist
    // The filter in the language in force (unchanged when it has no translation).
    const QString filter =
        QCoreApplication::translate("TLogSaveDialog", FFilter.toUtf8().constData());
    dialog.setNameFilters(QtNameFilters(filter).split(QLatin1String(";;")));
    // A name already held wins over the initial folder.
    if (!FFileName.isEmpty())
        dialog.selectFile(FFileName);
    else if (!FInitialFolder.isEmpty())
        dialog.setDirectory(FInitialFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // Reached only after a confirmed choice, so a cancelled dialog leaves the earlier name in
    // place.
    FFileName = dialog.selectedFiles().constFirst();
    return true;
}
