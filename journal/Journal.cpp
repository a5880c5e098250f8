#include "Journal.h"

#include "AtomicFile.h"
#include "CallCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

QString MissedCallsText(int Count) {
    return Count == 1 ? QCoreApplication::translate("TJournal", "1 missed call")
                      : QCoreApplication::translate("TJournal", "%1 missed calls").arg(Count);
}

TJournal::TJournal(TCallCore* Core, TNameLookups Names, const QString& DataFolder, QObject* AOwner)
    : QObject(AOwner), FCore(Core), FDataFolder(DataFolder),
      FTracker(new TCallTracker(
          std::move(Names), &Core->Config(),
          [Core] { return QString::fromLatin1(Core->SourceName()); }, this)),
      FFile(new TJournalFile(this)), FHook(new THookRunner(this)) {
    FTracker->Follow(Core);
    connect(FTracker, &TCallTracker::CallFinished, this, &TJournal::Finished);
    connect(FTracker, &TCallTracker::IncomingCallSeen, this, [this](const TJournalRow& Row) {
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
    const QString settingsFile = FCore->SettingsPath(QStringLiteral("Vigilon.ini"));
    FSettings = TJournalSettings::Read(settingsFile);
    FFile->SetPath(FilePath());
    FTracker->SetClearingMessages(FCore->Source() != TCallSource::CallMonitor);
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

void TJournal::Finished(const TJournalRow& Row) {
    if (!Enabled())
        return;
    FFile->Append(journal::CsvRecord(journal::Fields(Row)));
    FHook->Run(FSettings.CallEndCommand, QStringLiteral("end"), Row);
    if (Row.Result == QLatin1String(journal::ResultMissed)) {
        ++FMissed;
        SaveMissedCount();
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
    WriteFileAtomically(MissedCountPath(), QByteArray::number(FMissed) + '\n');
}
