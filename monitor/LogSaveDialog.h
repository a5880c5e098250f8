#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

// The save-file dialog of the "&Save log" commands. Its filter is written as
// pairs "Description|Patterns|..."; the user is asked before an existing file
// is overwritten, and the folder must exist. Tests replace the dialog through
// SetOnExecute, so no test ever waits on a real modal dialog.
class TLogSaveDialog : public QObject {
    Q_OBJECT

public:
    // Decides in place of the real dialog: sets FileName and returns whether
    // the user confirmed.
    using TOnExecute = std::function<bool(TLogSaveDialog* Sender)>;

    explicit TLogSaveDialog(QObject* AOwner);

    const QString& Filter() const { return FFilter; }
    void SetFilter(const QString& Value) { FFilter = Value; }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }
    // The folder the dialog shows first while no file name is set; empty:
    // the dialog's own choice.
    const QString& InitialFolder() const { return FInitialFolder; }
    void SetInitialFolder(const QString& Value) { FInitialFolder = Value; }
    const TOnExecute& OnExecute() const { return FOnExecute; }
    void SetOnExecute(TOnExecute Value) { FOnExecute = std::move(Value); }

    // Runs the dialog over Parent; true when the user confirmed a file name.
    bool Execute(QWidget* Parent);

    // "Log files|*.log|Any files|*.*" as a Qt name filter list.
    static QString QtNameFilters(const QString& Filter);

private:
    QString FFilter;
    QString FFileName;
    QString FInitialFolder;
    TOnExecute FOnExecute;
};
