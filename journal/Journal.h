#pragma once

// The call journal of a running Vigilon: the call tracker, the journal file,
// the hook commands and the count of missed calls, fed by the call core.
//
// How it lives: created by the monitor window with the core, on the GUI
// thread. The journal file is written while the connection summary is on;
// the hook runs while its commands are set; the missed calls are counted
// (and kept in a small file in the data folder, so the count outlives the
// run) from the first missed call until the journal window is opened.

#include "CallTracker.h"
#include "HookRunner.h"
#include "JournalFile.h"
#include "JournalSettings.h"

#include <QObject>
#include <QString>

class TCallCore;

// "1 missed call", "2 missed calls".
QString MissedCallsText(int Count);

class TJournal : public QObject {
    Q_OBJECT
public:
    // DataFolder: where the journal and the missed-call count live by default.
    TJournal(TCallCore* Core, TNameLookups Names, const QString& DataFolder,
             QObject* AOwner = nullptr);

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

    int MissedCalls() const { return FMissed; }
    // The journal window was opened: the count starts again from 0.
    void ResetMissedCalls();

    TCallTracker* Tracker() const { return FTracker; }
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

    TCallCore* FCore;
    QString FDataFolder;
    TJournalSettings FSettings;
    TCallTracker* FTracker;
    TJournalFile* FFile;
    THookRunner* FHook;
    int FMissed = 0;
};
