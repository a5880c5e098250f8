#pragma once

// The monitor engine: one run of Vigilon without any window. It owns the
// settings in use, the source of the calls (the CAPI trace, a D-channel
// capture, a router's call monitor or an NCID server), the decoder and the
// filter of the trace's repeats, the call core (the two lines, the main
// log, the caller list, the charge total, the network clock), the call
// journal with its hooks, the name tables, the address books and the NCID
// server that serves the calls to NCID clients ([NCID] Listen).
//
// Listeners: every call event goes out as a TCallEvent (CallEventPublished)
// to any number of listeners; what the core shows (log lines, the lines'
// texts, the pop-up's text, sounds) comes from Core()'s signals, the debug
// screen's lines from Decoder(). A listener on another thread takes them
// queued; the engine never waits for one.
//
// Commands: Start (once), ApplySettings (the settings file changed: read it
// again, a change of source included), StartSource (another source at once),
// SaveNow and Stop (the end of the run). The end of the run and a change of
// source finish every open call once: the lines log that its end was not
// seen, and the journal gets its row.
//
// MQTT: with a broker in [MQTT] every call event also goes to it
// (TMqttPublisher); whether the broker can be reached comes as
// StatusReported.
//
// Errors: a handler's error goes to the default error handler
// (platform::ShowError: a box in the desktop program, a line on standard
// error in vigilond); the errors that the parts report between events (a
// refused write, an address book that cannot be read) come as ErrorReported,
// to be shown after the event that met them.
//
// How it lives: on the thread that made it (the program's main thread),
// from the program's start to its end.

#include "CallEvent.h"
#include "MqttSettings.h"
#include "NcidSettings.h"
#include "PhonebookSettings.h"
#include "SettingsLocation.h"
#include "SourceLink.h"
#include "SourceSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class ICallSource;
struct TSourceEvent;
class TAVMCapiAddOn;
class TCallCore;
class TConfigRead;
class TD3Access;
class TJournal;
class TNcidServer;
class TMqttPublisher;
class TNumberToText;
namespace phonebook {
class TPhoneBooks;
}
namespace platform {
class ICapiDriver;
}

// What the engine is built with.
struct TEngineSetup {
    // Where the settings file and the data folder are (SettingsLocation).
    TSettingsLocation Location;
    // A settings file of its own (vigilond --config): its folder and name
    // take the place of the location's settings file.
    QString SettingsFile;
    // A data folder of its own (vigilond --data-folder).
    QString DataFolder;
    // Tests: a folder for Vigilon.ini and the data, as a portable location.
    QString SettingsFolder;
    // CAPI driver of the trace add-on; none: libcapi20.
    std::shared_ptr<platform::ICapiDriver> CapiDriver;
    // Whether windows show the run: the log lists then keep the whole run in
    // memory (TCallCore::SetListsKept) and the decoder its debug screen's
    // history. vigilond has none: what the files hold leaves memory.
    bool Display = true;
};

class TMonitorEngine : public QObject {
    Q_OBJECT

public:
    explicit TMonitorEngine(const TEngineSetup& Setup, QObject* AOwner = nullptr);
    // Stops the run if nobody did.
    ~TMonitorEngine() override;

    // The parts, for the windows that show them and for tests.
    TConfigRead* ConfigRead() const { return FConfigRead; }
    TNumberToText* NumberToText() const { return FNumberToText; }
    TD3Access* Decoder() const { return FDecoder; }
    TCallCore* Core() const { return FCore; }
    TJournal* Journal() const { return FJournal; }
    // The CAPI trace add-on while the source is the CAPI controller.
    TAVMCapiAddOn* CapiAddOn() const;
    // The capture, call-monitor or NCID client at work, none for CAPI.
    QObject* Source() const;
    // The address books in use; none without [Numbers] or [Phonebooks].
    phonebook::TPhoneBooks* PhoneBooks() const { return FPhoneBooks; }
    const TSourceSettings& SourceSettings() const { return FSourceSettings; }
    const TPhonebookSettings& PhonebookSettings() const { return FPhonebookSettings; }
    // The NCID server at work, none without [NCID] Listen (or when it could
    // not listen); its settings.
    TNcidServer* NcidServer() const { return FNcidServer; }
    const TNcidSettings& NcidSettings() const { return FNcidSettings; }
    // The MQTT publisher in use; none without a broker in [MQTT].
    TMqttPublisher* MqttPublisher() const { return FMqtt; }
    const TMqttSettings& MqttSettings() const { return FMqttSettings; }
    // The settings file and the data folder of this run.
    QString SettingsFile() const;
    const QString& DataFolder() const { return FDataFolder; }
    // The last trace record taken (repeats of it are not decoded again).
    const QByteArray& LastTraceRecord() const { return FLastTraceRecord; }
    // Whether the source is reachable (as the tray tip shows it).
    bool Connected() const { return FConnected; }

    // Reads the settings, applies their language, loads the automatically
    // saved lists, starts the source and the address books.
    void Start();
    // The settings file changed: the settings, the journal's settings, the
    // address books and the source are read again; a source or address book
    // whose settings did not change goes on undisturbed. The running charge
    // total is kept.
    void ApplySettings();
    // Ends the source at work and starts the one of Settings (also the same
    // one again). The open calls of the old source end first.
    void StartSource(const TSourceSettings& Settings);
    // Reads the address books anew from the settings file.
    void StartPhoneBooks();
    // Starts the NCID server of [NCID] anew (none when Listen is empty); an
    // address that cannot be listened on is reported (ErrorReported).
    void StartNcidServer();
    // Starts the MQTT publisher anew from the settings file (none without a
    // broker); the one before ends first, within its bound.
    void StartMqtt();
    // Writes what changed now (the logs, the total, the rows owed).
    void SaveNow();
    // The end of the run: the source stops, every open call gets its row,
    // then the logs and the settings are written, each whatever became of
    // the others. Returns the messages of the writes that failed. Runs once.
    QStringList Stop();
    bool Stopped() const { return FStopped; }

    // A trace record from the source: a repeat of the last one is passed
    // over, any other decoded. A handler's error is shown by the default
    // error handler once the record is complete.
    void TraceRecord(const QByteArray& D3Data);
    // The CAPI add-on's link state (a source of its own reports TLinkEvent).
    void CapiLinkState(bool Connected);

signals:
    // Every call event, in the order the calls make them.
    void CallEventPublished(const TCallEvent& Event);
    // A source started (Kind: TSourceSettings::TKind): the tray names it.
    void SourceStarted(int Kind);
    // The source became reachable or not (the tray tip, "no connection").
    void ConnectedChanged(bool Connected);
    // An error a part met between events (a refused write), once per cause.
    void ErrorReported(const QString& Message);
    // A service of the run changed its state (the MQTT broker cannot be
    // reached, or can again): Message is said once; Lasting, it holds until
    // the next report (the tray tip shows it). An empty Message with Lasting
    // false takes back a lasting one.
    void StatusReported(const QString& Message, bool Lasting);

private:
    void ConnectParts();
    // One event of the source at work.
    void Take(const TSourceEvent& Event);
    void SourceLinkEvent(sources::TLinkEvent Event);
    void SetConnected(bool Value);
    void Publish(TCallEvent::TKind Kind, int32_t CallReference, TCallSide Side,
                 const TJournalRow& Row);
    void DebugLine(const QByteArray& Line);
    void ReportLater(const QString& Text);
    void StopSource();
    void StopMqtt();

    std::shared_ptr<platform::ICapiDriver> FCapiDriver;
    QString FDataFolder;
    TConfigRead* FConfigRead = nullptr;
    TNumberToText* FNumberToText = nullptr;
    TD3Access* FDecoder = nullptr;
    TCallCore* FCore = nullptr;
    TJournal* FJournal = nullptr;
    std::unique_ptr<ICallSource> FSource;
    phonebook::TPhoneBooks* FPhoneBooks = nullptr;
    TSourceSettings FSourceSettings;
    TPhonebookSettings FPhonebookSettings;
    TNcidServer* FNcidServer = nullptr;
    TNcidSettings FNcidSettings;
    TMqttPublisher* FMqtt = nullptr;
    TMqttSettings FMqttSettings;
    bool FMqttStatusLasting = false;
    QByteArray FLastTraceRecord;
    bool FConnected = true;
    bool FStarted = false;
    bool FStopped = false;
};
