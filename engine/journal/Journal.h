#pragma once

// The call journal of a running Vigilon: the journal file, the hook
// commands and the count of missed calls, fed by the rows of the call core's
// registry.
//
// How it lives: created by the engine with the core, on the engine's
// thread. The journal file is written while the connection summary is on;
// the hook runs while its commands are set; the missed calls are counted
// (and kept in a small file in the data folder, so the count outlives the
// run) from the first missed call until the journal window is opened.
//
// No row is lost at the end of a run: the rows of calls that ended and wait
// for their release, and rows the file did not take yet, are kept in a small
// pending file beside the journal (replaced whole, removed when nothing
// waits), which the next start writes into the journal. At a normal end
// (EndOfRun) every call gets its row at once, a call still going as "cut
// off".

#include "CallRegistry.h"
#include "HookRunner.h"
#include "JournalFile.h"
#include "JournalSettings.h"

#include <QObject>
#include <QString>

class QTimer;
class TCallCore;

// "1 missed call", "2 missed calls".
QString MissedCallsText(int Count);

class TJournal : public QObject {
    Q_OBJECT
public:
    // How long after a change the rows owed are saved beside the journal.
    static constexpr int PendingSaveMs = 1000;

    // DataFolder: where the journal and the missed-call count live by default.
    // Core: the call core whose registry's calls the journal writes.
    TJournal(TCallCore* Core, const QString& DataFolder, QObject* AOwner = nullptr);
    // Writes what waits: the rows queued for the file, the rows owed and the
    // missed-call count.
    ~TJournal() override;

    // Writes the rows queued for the file now (before the file is read).
    void Flush();

    // Takes the settings anew: the connection summary of the core's record
    // and the [Journal] section of the settings file.
    void ApplySettings();
    const TJournalSettings& Settings() const { return FSettings; }
    void SetSettings(const TJournalSettings& Value) { FSettings = Value; }

    // Whether rows are written, and where.
    bool Enabled() const;
    QString FilePath() const;
    // The file that keeps the missed-call count.
    QString MissedCountPath() const;
    // The file that keeps the rows still owed to the journal file.
    QString PendingPath() const;

    // The end of the run: every call's row is written now; what cannot be
    // written stays in the pending file for the next start.
    void EndOfRun();

    int MissedCalls() const { return FMissed; }
    // The journal window was opened: the count starts again from 0.
    void ResetMissedCalls();

    TCallCore* Core() const { return FCore; }
    TCallRegistry* Registry() const { return FRegistry; }
    TJournalFile* File() const { return FFile; }
    THookRunner* Hook() const { return FHook; }

signals:
    void MissedCallsChanged(int Count);
    // A missed call's row (for the notification).
    void MissedCall(const TJournalRow& Row);
    // A row reached the journal file.
    void RowWritten();
    // For the debug screen: one line of text.
    void DebugLine(const QString& Line);
    void ErrorReported(const QString& Message);

private:
    void Finished(const TJournalRow& Row);
    void SaveMissedCount();
    // Saves the rows owed and the missed-call count a second after the first
    // change (SaveSoon), or now (SaveOwed).
    void SaveSoon();
    void SaveOwed();
    // Writes the rows a pending file of an earlier run holds (once per path).
    void RecoverPending();
    // Makes the pending file hold what is owed now.
    void SavePending();

    TCallCore* FCore;
    QString FDataFolder;
    TJournalSettings FSettings;
    TCallRegistry* FRegistry;
    TJournalFile* FFile;
    THookRunner* FHook;
    int FMissed = 0;
    bool FMissedUnsaved = false; // FMissed changed since it was last saved
    QTimer* FPendingTimer;       // saves the pending file a second after a change
    QString FPendingPath;        // the pending file as it was last saved
    QByteArray FPendingSaved;
    QString FRecoveredFrom;
    bool FEnding = false;
};
