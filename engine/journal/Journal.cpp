#include "Journal.h"

#include "AtomicFile.h"
#include "CallCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

QString MissedCallsText(int Count) {
    return Count == 1 ? QCoreApplication::translate("TJournal", "1 missed call")
                      : QCoreApplication::translate("TJournal", "%1 missed calls").arg(Count);
}

TJournal::TJournal(TCallCore* Core, const QString& DataFolder, QObject* AOwner)
    : QObject(AOwner), FCore(Core), FDataFolder(DataFolder), FRegistry(Core->Registry()),
      FFile(new TJournalFile(this)), FHook(new THookRunner(this)), FPendingTimer(new QTimer(this)) {
    FPendingTimer->setSingleShot(true);
    FPendingTimer->setInterval(PendingSaveMs);
    connect(FPendingTimer, &QTimer::timeout, this, &TJournal::SaveOwed);
    connect(FRegistry, &TCallRegistry::WaitingChanged, this, &TJournal::SaveSoon);
    connect(FFile, &TJournalFile::RecordWritten, this, &TJournal::SaveSoon);
    connect(FFile, &TJournalFile::ErrorReported, this, &TJournal::SaveSoon);
    connect(FRegistry, &TCallRegistry::DebugLine, this, &TJournal::DebugLine);
    connect(FRegistry, &TCallRegistry::CallFinished, this, &TJournal::Finished);
    connect(FRegistry, &TCallRegistry::IncomingCallSeen, this, [this](const TJournalRow& Row) {
        FHook->Run(FSettings.IncomingCallCommand, QStringLiteral("incoming"), Row);
    });
    connect(FFile, &TJournalFile::RecordWritten, this, &TJournal::RowWritten);
    connect(FFile, &TJournalFile::ErrorReported, this, &TJournal::ErrorReported);
    connect(FHook, &THookRunner::OutputLine, this, &TJournal::DebugLine);
    connect(FHook, &THookRunner::ErrorReported, this, &TJournal::ErrorReported);

    QFile count(MissedCountPath());
    if (count.open(QIODevice::ReadOnly))
        FMissed = std::max(0, count.readAll().trimmed().toInt());
}

void TJournal::ApplySettings() {
    const QString settingsFile = FCore->SettingsFile();
    FSettings = TJournalSettings::Read(settingsFile);
    FFile->SetPath(FilePath());
    RecoverPending();
    SavePending();
}

bool TJournal::Enabled() const {
    return FCore->Config().AutoSaveConnectionSummary;
}

QString TJournal::FilePath() const {
    const QString name = FCore->Config().ConnectionSummaryFile;
    if (name.isEmpty())
        return QDir(FDataFolder).filePath(QStringLiteral("calls.csv"));
    return FCore->SettingsPath(name);
}

QString TJournal::MissedCountPath() const {
    return QDir(FDataFolder).filePath(QStringLiteral("missed-calls"));
}

TJournal::~TJournal() {
    FFile->Flush();
    // Whatever changed since the last save waits on the timer.
    if (FPendingTimer->isActive())
        SaveOwed();
}

// At most one save a second, counted from the first change: a burst of calls
// costs one write of the files, and a crash loses at most that second, as
// with the logs.
void TJournal::SaveSoon() {
    if (!FPendingTimer->isActive())
        FPendingTimer->start();
}

void TJournal::SaveOwed() {
    FPendingTimer->stop();
    SavePending();
    if (FMissedUnsaved)
        SaveMissedCount();
}

void TJournal::Flush() {
    FFile->Flush();
}

QString TJournal::PendingPath() const {
    return FilePath() + QStringLiteral(".pending");
}

void TJournal::EndOfRun() {
    FEnding = true;
    FRegistry->FinishAll();
    FFile->Flush();
    SaveOwed();
}

void TJournal::RecoverPending() {
    if (!Enabled() || PendingPath() == FRecoveredFrom)
        return;
    FRecoveredFrom = PendingPath();
    QFile pending(FRecoveredFrom);
    if (!pending.open(QIODevice::ReadOnly))
        return;
    QByteArray rows = pending.readAll();
    pending.close();
    // The file holds it until the journal does; one saved for another
    // journal before is saved anew with it.
    if (!FPendingPath.isEmpty() && FPendingPath != FRecoveredFrom && !FPendingSaved.isEmpty())
        QFile::remove(FPendingPath);
    FPendingPath = FRecoveredFrom;
    FPendingSaved = rows;
    if (rows.isEmpty())
        return;
    if (!rows.endsWith('\n'))
        rows += "\r\n";
    FFile->Append(rows);
}

void TJournal::SavePending() {
    // Without the journal no row is owed; a pending file of an earlier run
    // waits for a run with the journal.
    if (!Enabled())
        return;
    QByteArray rows = FFile->UnwrittenRecords();
    for (const TJournalRow& row : FRegistry->WaitingRows())
        rows += journal::CsvRecord(journal::Fields(row));
    const QString path = PendingPath();
    if (path == FPendingPath && rows == FPendingSaved)
        return;
    if (!FPendingPath.isEmpty() && path != FPendingPath && !FPendingSaved.isEmpty())
        QFile::remove(FPendingPath); // what it held is owed to the new journal now
    if (rows.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return;
    } else if (!WriteFileAtomically(path, rows)) {
        return; // tried again at the next change
    }
    FPendingPath = path;
    FPendingSaved = rows;
}

void TJournal::Finished(const TJournalRow& Row) {
    if (!Enabled())
        return;
    FFile->Queue(journal::CsvRecord(journal::Fields(Row)));
    if (!FEnding)
        FHook->Run(FSettings.CallEndCommand, QStringLiteral("end"), Row);
    if (Row.Result == QLatin1String(journal::ResultMissed)) {
        ++FMissed;
        FMissedUnsaved = true;
        SaveSoon();
        emit MissedCallsChanged(FMissed);
        emit MissedCall(Row);
    }
}

void TJournal::ResetMissedCalls() {
    if (FMissed == 0)
        return;
    FMissed = 0;
    SaveMissedCount();
    emit MissedCallsChanged(0);
}

void TJournal::SaveMissedCount() {
    // A count that cannot be kept costs only the count after a restart.
    FMissedUnsaved = false;
    WriteFileAtomically(MissedCountPath(), QByteArray::number(FMissed) + '\n');
}
