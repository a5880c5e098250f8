#pragma once

// The call logic of the monitor, without any window: the registry of calls
// (CallRegistry.h, every call from its first message to the release of its
// reference), the two line records that show its calls, the charges and the
// online time, the network clock, the log and caller lists, and every text
// that the window, the logs, the caller list and the pop-up show. The
// engine's listeners (the monitor window, the tray LEDs, the pop-up, the
// sounds, vigilond) take its signals and the registry's events; it knows
// none of them.
//
// How it lives: the engine (MonitorEngine.h) creates it and hands it every
// call event, one at a time, on its thread. Each line record is bound to at
// most one call by its call reference; a free record keeps its last names
// until the next call overwrites them, and line 1 is always taken first.
// Each number of a call is looked up in the name tables once, here, and the
// registry gets the names with the call; a name is escaped once, when it is
// looked up: from then on it is display text. Every time it reads comes from
// the platform clock, so tests drive it with a fake one.
//
// A call is its call reference together with the side that chose it (the
// network or ours): the network's call 1 and our call 1 are two calls, each
// on its own line. An event that does not know the side (TCallSide::Unknown)
// matches a call by its call reference alone, as does a call bound without
// one.
//
// Errors: an error that a handler meets (an overflow of a charge amount, a
// units value out of range) never stops the handler half-way: the handler
// does all the rest of its work (a clearing frees its line and writes its
// Cause line; a tick refreshes both lines) and raises the error to the caller
// at its end, as the default error handler expects. A call raises its first
// such error only: the same overflow at every later tick, announcement or at
// the clearing is not raised again for that call. A name that cannot be
// added to its table costs the call nothing (the number stands for its name)
// and is reported once. Listeners of the signals must not throw.
//
// What a crash must not lose: every change to the main log, the caller list
// or the charge total starts a short timer (SaveDelay); when it runs out, the
// changed files are written and flushed to the disk (the lists' flush runs on
// a thread of its own, so the engine's thread never waits for the disk there; a
// flush that fails is reported, and the list written whole at the next
// save), so the files are at most that far behind the last completed call. Each file is written by
// itself, the small charge total first; one that fails holds none of the others. The lists cost
// what a call adds, never their history: the lines added since the last save are appended to the
// file (TLineFile). A list is written whole, as one atomic replacement, only where appending cannot
// give the same bytes (the file was changed by someone else, has another name now, or was read with
// other line ends); a list that took long to write whole then waits SaveCostFactor times that while
// before it is written again, so that writing never takes more than a small part of the time. The
// total is written by itself in the settings file, as one atomic replacement. The end of the run
// writes them once more, the whole settings record included, with the very bytes a run without
// those intermediate writes would leave. Relative file names in the settings are taken from the
// settings file's folder.

#include "ConfigRead.h"
#include "D3Access.h"
#include "LineList.h"
#include "LineState.h"
#include "NameLookups.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class QTimer;
class TCallRegistry;

// One line record.
struct TLineStatus {
    QByteArray CalledName;  // shown text: control bytes written as \xNN
    QByteArray CallingName; // shown text: control bytes written as \xNN
    QDateTime StartTime;
    int32_t LineNumber = 0;
    int32_t CallReference = 0;
    // The side that chose CallReference; with it, the call's identity.
    TCallSide CallSide = TCallSide::Unknown;
    int32_t CallUnits = 0;
    TLineState State = lsIdle;
    // What the line's three labels show.
    QByteArray StatusText;
    QByteArray OnlineTimeText;
    QByteArray ChargeText;
    bool InUse = false;
    // The call has raised its error: later errors of the same call are not
    // raised again. Kept after the line is freed, so that an announcement
    // in the clearing's last messages does not raise it once more.
    bool ErrorRaised = false;
};

// Where the calls come from. The CAPI trace and a D-channel capture carry
// every message; a router's call monitor and an NCID server carry no cause,
// no charge and no clock. An NCID server's numbers may be text (its line
// names, OUT-OF-AREA): an unnamed one is shown as text, not as digits.
enum class TCallSource { Capi = 0, Capture = 1, CallMonitor = 2, Ncid = 3 };

// A row of the caller list window: date, time, number's name, MSN's name.
using TCallerListRow = std::array<QByteArray, 4>;

class TCallCore : public QObject {
    Q_OBJECT

public:
    static constexpr int OnlineTimerInterval = 500;
    // How far the files may be behind the calls.
    static constexpr int SaveDelay = 1000;
    // A list written whole waits this many times the write's duration.
    static constexpr int SaveCostFactor = 10;

    // Settings is the settings file (read by the caller into Config, written
    // back at the end); Names the name tables.
    TCallCore(TConfigRead* Settings, TNameLookups Names, QObject* AOwner = nullptr);

    // The settings in use, the running program's one copy: read at creation,
    // edited by the preferences dialog, read by every part (the pop-up's
    // closing included), written back at the end of the run.
    TMonitorConfig& Config() { return FConfig; }
    const TMonitorConfig& Config() const { return FConfig; }

    const TLineStatus& Line(int Number) const { return FLines.at(size_t(Number - 1)); }
    const TLineList& LogLines() const { return FLogLines; }
    const TLineList& CallerLines() const { return FCallerLines; }
    QTimer* OnlineTimer() const { return FOnlineTimer; }
    QTimer* SaveTimer() const { return FSaveTimer; }
    // Every call from its first message to the release of its reference:
    // the journal's rows and the call events come from it.
    TCallRegistry* Registry() const { return FRegistry; }

    // A file name of the settings as a path: a relative one is taken from
    // the settings file's folder; an empty one stays empty.
    QString SettingsPath(const QString& FileName) const;
    // The settings file.
    QString SettingsFile() const;

    // Whether the log lists keep every line of the run in memory (true, the
    // default: the windows show them) or only those their files have not
    // got yet (a program without windows). Set before LoadAutoSavedLists.
    // Without them kept, a file changed by someone else is appended to as it
    // is (TLineFile), never written whole.
    void SetListsKept(bool Value) { FListsKept = Value; }
    bool ListsKept() const { return FListsKept; }

    // Reads Config from the settings file (defaults for what is missing).
    void ReadConfig();
    // Loads the caller list and main log files where automatic saving is on;
    // a file that cannot be read leaves its list empty.
    void LoadAutoSavedLists();
    // Writes the files changed since they were last written: the automatically
    // saved log files and the charge total in the settings file. A write that
    // fails is reported once (until the same file is written again) and tried
    // again after the next change.
    void SaveChanges();
    // The end of the run: writes the automatically saved log files, then the
    // settings record. Each write is tried whatever became of the others; the
    // messages of those that failed are returned, in that order.
    QStringList WriteEndOfRun();

    // The decoder's events. Side is the side that chose the call reference
    // (TD3Access::CallSide); a source that does not know it leaves it out.
    void IncomingCall(int32_t CallReference, const QByteArray& CalledNumber,
                      const QByteArray& CallingNumber, TCallSide Side = TCallSide::Unknown);
    void OutgoingCall(int32_t CallReference, const QByteArray& CalledNumber,
                      const QByteArray& CallingNumber, TCallSide Side = TCallSide::Unknown);
    void Connect(int32_t CallReference, TCallSide Side = TCallSide::Unknown);
    void Disconnect(int32_t CallReference, int32_t Cause, TCallSide Side = TCallSide::Unknown);
    // The end of a call whose cause is not known (the router's call
    // monitor): logged as Disconnect logs it, without the cause line.
    void CallEnded(int32_t CallReference, TCallSide Side = TCallSide::Unknown);
    // A call its source gave up (too many calls open there): it ends as a
    // call whose end was not seen, without "Disconnected".
    void CallCutOff(int32_t CallReference, TCallSide Side = TCallSide::Unknown);
    void AOCDCharge(int32_t CallReference, uint32_t ChargedUnits,
                    TCallSide Side = TCallSide::Unknown);
    void AOCECharge(int32_t CallReference, uint32_t ChargedUnits,
                    TCallSide Side = TCallSide::Unknown);
    // A clearing message of a call (DISCONNECT, RELEASE, RELEASE COMPLETE),
    // for those that follow a call until its reference is released; the
    // lines and logs do not look at it.
    void Clearing(int32_t CallReference, bool NetworkAllocated, uint8_t MessageType, int32_t Cause);
    void TimeDate(uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute);
    // The online timer's tick. The timer itself runs it through the default
    // error handler.
    void OnlineTimerTimer();
    // Sets the running total to 0 (the user has confirmed).
    void ResetCharge();

    // The link to the controller was lost: calls on it can no longer be
    // followed. Every busy line goes back to idle with one log line saying
    // that the end of its call was not seen. A second loss before the link
    // is back changes nothing.
    void LinkLost();
    // The link is back; calls that start from now on are followed again.
    void LinkRestored();
    bool LinkUp() const { return FLinkUp; }
    // The source of the calls; the link texts name it. Setting it (a new
    // source, or the same one started again) closes the busy lines (the end
    // of their calls is not seen) and counts the new source's link as up.
    TCallSource Source() const { return FSource; }
    void SetSource(TCallSource Value);
    // The name of a source as records and files give it: "capi", "capture",
    // "call monitor" or "ncid".
    static const char* SourceName(TCallSource Source);
    const char* SourceName() const { return SourceName(FSource); }

    // The total charge as its label shows it; raises EIntOverflow when the
    // amount does not fit.
    QByteArray TotalChargeText() const;
    // A charge of Units with the settings' price and currency.
    QByteArray ChargeText(int32_t Units) const;
    // The current local date and time of the platform clock.
    static QDateTime Now();

    // Log texts of the link events and of a call whose end was not seen.
    // They are written in the language in force (English as here).
    static constexpr const char* LinkLostText =
        QT_TRANSLATE_NOOP("TCallCore", "Link to the ISDN controller lost");
    static constexpr const char* LinkRestoredText =
        QT_TRANSLATE_NOOP("TCallCore", "Link to the ISDN controller restored");
    static constexpr const char* CallEndNotSeenText =
        QT_TRANSLATE_NOOP("TCallCore", "End of call not seen: link lost");
    static constexpr const char* CallCutOffText =
        QT_TRANSLATE_NOOP("TCallCore", "End of call not seen: too many calls open");

    // The status text of a line in its state, in the language in force.
    static QByteArray StatusTextOf(const TLineStatus& Line);
    // The language changed: the lines' status texts follow (lines already
    // in the logs stay as they were written).
    void RetranslateTexts();
    // The link texts of a source, in the language in force: LinkLostText and
    // LinkRestoredText for the CAPI controller.
    static QByteArray LinkLostTextOf(TCallSource Source);
    static QByteArray LinkRestoredTextOf(TCallSource Source);

signals:
    // A log entry as the on-screen log shows it: time, " [n] ", text (for a
    // link event: time, blank, text). LogLines has got it with its date.
    void LogLineAdded(const QByteArray& ScreenLine);
    // The status, online time or charge text of a line changed.
    void LineChanged(int32_t LineNumber);
    // The line states changed: the tray LEDs follow.
    void LineStatesChanged();
    void TotalChargeChanged(const QByteArray& Text);
    // An incoming call for the pop-up: its two lines, separated by a CR.
    void CallPopupRequested(const QByteArray& Text);
    // An incoming call for the caller list window; CallerLines has its line.
    void CallerListEntryAdded(const TCallerListRow& Row);
    // A sound file to play; errors in playing it are not reported.
    void SoundRequested(const QString& FileName);
    // An error that did not stop the handler (a refused write), once per
    // message until the cause is gone. It may come in the middle of a decoded
    // record: a box for it belongs after the record, not inside it.
    void ErrorReported(const QString& Message);

    // The link was lost or is back (after the registry wrote the calls that
    // the loss ended).
    void LinkStateChanged(bool Up);

private:
    TLineStatus* FindFreeLine();
    TLineStatus* FindLineByCallReference(int32_t CallReference, TCallSide Side);
    // The line of the call, or the free line that held it last and raised
    // its error: the call an error belongs to.
    TLineStatus* FindCallOfError(int32_t CallReference, TCallSide Side);
    void BindCall(TLineStatus& Line, int32_t CallReference, TCallSide Side, TLineState State);
    // Raises Error (if any) unless Call raised one before; an error of no
    // call is always raised.
    static void RaiseForCall(TLineStatus* Call, const std::exception_ptr& Error);
    void AddLogLine(int32_t Line, const QByteArray& Text);
    void AddLogEntry(const QByteArray& Entry);
    void SetStatusText(TLineStatus& Line, const QByteArray& Text);
    void FreeLine(TLineStatus& Line);
    // Logs the end of the call on Line (its cause when known) and frees it.
    void EndCall(TLineStatus& Line, const int32_t* Cause);
    // Closes every busy line: the end of its call was not seen.
    bool CloseBusyLines();
    void AddCallerListEntry(const QByteArray& CallingName, const QByteArray& CalledName);
    void PlaySound(bool Enabled, const QString& FileName);
    // The names of a call's numbers as the tables give them, added to the
    // tables where the settings say so and AutoAdd allows.
    QByteArray NumberName(const QByteArray& Number, bool AutoAdd = true);
    QByteArray MSNName(const QByteArray& MSN, bool AutoAdd = true);
    QByteArray Shown(const QByteArray& Name, const QByteArray& Number) const;
    QByteArray ElapsedSince(const QDateTime& Start) const;
    QByteArray LookedUp(const TNameLookups::TLookup& Lookup, const QByteArray& Number,
                        bool AutoAdd);
    void Changed(bool& Flag);
    void ReportOnce(const QString& Message);
    bool Saved(const QString& Path, const std::function<void()>& Write);
    // A list's file and how long it waits after a whole write.
    struct TListFile {
        TLineFile File;
        QDeadlineTimer NotBefore;
    };
    // Saves Lines to the file FileName names; false (reported) when it fails.
    bool SaveList(TLineList& Lines, TListFile& File, const QString& FileName);
    // Without the lists kept, the lines a file holds leave the list.
    void DropWrittenLines(TLineList& Lines, const TLineFile& File) const;
    bool SaveTotal();
    // A flush of Path on the syncer's thread failed.
    void SyncFailed(const QString& Path);

    TConfigRead* FSettings;
    TNameLookups FNames;
    TMonitorConfig FConfig;
    std::array<TLineStatus, 2> FLines;
    TCallRegistry* FRegistry;
    TLineList FCallerLines;
    TLineList FLogLines;
    TListFile FCallerFile;
    TListFile FLogFile;
    QTimer* FOnlineTimer;
    QTimer* FSaveTimer;
    bool FLogChanged = false;
    bool FCallersChanged = false;
    bool FTotalChanged = false;
    QSet<QString> FReported;
    bool FLinkUp = true;
    bool FListsKept = true;
    TCallSource FSource = TCallSource::Capi;
    // Last, so that its thread ends before anything it reports to goes.
    std::unique_ptr<TFileSyncer> FSyncer;
};
