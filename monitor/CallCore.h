#pragma once

// The call logic of the monitor, without any window: the two line records,
// the state machine of the decoder's call events, the charges and the online
// time, the network clock, the log and caller lists, and every text that the
// window, the logs, the caller list and the pop-up show. The monitor window,
// the tray LEDs, the pop-up and the sounds listen to its signals; it knows
// none of them.
//
// How it lives: the monitor window creates it with itself and hands it every
// decoder event, one at a time, on the GUI thread. Each line record is bound
// to at most one call by its call reference; a free record keeps its last
// names until the next call overwrites them, and line 1 is always taken
// first. Each number of a call is looked up in the name tables once, and its
// name is escaped once, when it is looked up: from then on it is display text.
// Every time it reads comes from the platform clock, so tests drive it with a
// fake one. An error that a handler raises (an overflow, a refused write)
// leaves the handler at that point and reaches the caller, as the default
// error handler expects.

#include "ConfigRead.h"
#include "LineList.h"
#include "LineState.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class QTimer;
class TNumberToText;

// One line record.
struct TLineStatus {
    QByteArray CalledName;  // shown text: control bytes written as \xNN
    QByteArray CallingName; // shown text: control bytes written as \xNN
    QDateTime StartTime;
    int32_t LineNumber = 0;
    int32_t CallReference = 0;
    int32_t CallUnits = 0;
    TLineState State = lsIdle;
    // What the line's three labels show.
    QByteArray StatusText;
    QByteArray OnlineTimeText;
    QByteArray ChargeText;
    bool InUse = false;
};

// The name tables as the core asks them: the name of a remote party's number
// and the name of an MSN, the number itself when it has none; with AutoAdd an
// unknown number is stored under its own number first.
struct TNameLookups {
    std::function<QByteArray(const QByteArray& Number, bool AutoAdd)> NumberToText;
    std::function<QByteArray(const QByteArray& MSN, bool AutoAdd)> MSNToText;

    // The lookups of the name mapper component.
    static TNameLookups Of(TNumberToText* Names);
};

// A row of the caller list window: date, time, number's name, MSN's name.
using TCallerListRow = std::array<QByteArray, 4>;

class TCallCore : public QObject {
    Q_OBJECT

public:
    static constexpr int OnlineTimerInterval = 500;

    // Settings is the settings file (read by the caller into Config, written
    // back at the end); Names the name tables.
    TCallCore(TConfigRead* Settings, TNameLookups Names, QObject* AOwner = nullptr);

    // The window's copy of the settings: read at creation, edited by the
    // preferences dialog, written back at the end of the run.
    TMonitorConfig& Config() { return FConfig; }
    const TMonitorConfig& Config() const { return FConfig; }

    const TLineStatus& Line(int Number) const { return FLines.at(size_t(Number - 1)); }
    const TLineList& LogLines() const { return FLogLines; }
    const TLineList& CallerLines() const { return FCallerLines; }
    QTimer* OnlineTimer() const { return FOnlineTimer; }

    // Reads Config from the settings file (defaults for what is missing).
    void ReadConfig();
    // Loads the caller list and main log files where automatic saving is on;
    // a file that cannot be read leaves its list empty.
    void LoadAutoSavedLists();
    // Writes the automatically saved log files, then the settings record. A
    // failed write raises its error and stops the remaining steps.
    void WriteEndOfRun();

    // The decoder's events.
    void IncomingCall(int32_t CallReference, const QByteArray& CalledNumber,
                      const QByteArray& CallingNumber);
    void OutgoingCall(int32_t CallReference, const QByteArray& CalledNumber,
                      const QByteArray& CallingNumber);
    void Connect(int32_t CallReference);
    void Disconnect(int32_t CallReference, int32_t Cause);
    void AOCDCharge(int32_t CallReference, uint32_t ChargedUnits);
    void AOCECharge(int32_t CallReference, uint32_t ChargedUnits);
    void TimeDate(uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute);
    // The online timer's tick.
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

    // The total charge as its label shows it; raises EIntOverflow when the
    // amount does not fit.
    QByteArray TotalChargeText() const;
    // A charge of Units with the settings' price and currency.
    QByteArray ChargeText(int32_t Units) const;
    // The current local date and time of the platform clock.
    static QDateTime Now();

    // Log texts of the link events and of a call whose end was not seen.
    static constexpr const char* LinkLostText = "Link to the ISDN controller lost";
    static constexpr const char* LinkRestoredText = "Link to the ISDN controller restored";
    static constexpr const char* CallEndNotSeenText = "End of call not seen: link lost";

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

private:
    TLineStatus* FindFreeLine();
    TLineStatus* FindLineByCallReference(int32_t CallReference);
    void AddLogLine(int32_t Line, const QByteArray& Text);
    void AddLogEntry(const QByteArray& Entry);
    void SetStatusText(TLineStatus& Line, const QByteArray& Text);
    void FreeLine(TLineStatus& Line);
    void AddCallerListEntry(const QByteArray& CallingName, const QByteArray& CalledName);
    void PlaySound(bool Enabled, const QString& FileName);
    QByteArray NumberName(const QByteArray& Number);
    QByteArray MSNName(const QByteArray& MSN);
    QByteArray ElapsedSince(const QDateTime& Start) const;

    TConfigRead* FSettings;
    TNameLookups FNames;
    TMonitorConfig FConfig;
    std::array<TLineStatus, 2> FLines;
    TLineList FCallerLines;
    TLineList FLogLines;
    QTimer* FOnlineTimer;
    bool FLinkUp = true;
};
