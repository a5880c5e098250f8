#include "MonitorEngine.h"

#include "CallCore.h"
#include "CallSource.h"
#include "CapiAddOn.h"
#include "ConfigRead.h"
#include "D3Access.h"
#include "ErrorHandler.h"
#include "Journal.h"
#include "Language.h"
#include "MessageBox.h"
#include "MqttPublisher.h"
#include "NcidServer.h"
#include "NumberToText.h"
#include "PhoneBooks.h"

#include <QFileInfo>

using platform::HandleErrors;

namespace {

// The side that chose the call reference of the record its decoder is
// decoding.
TCallSide CallSideOf(QObject* Sender) {
    const auto* decoder = qobject_cast<TD3Access*>(Sender);
    return decoder ? decoder->CallSide() : TCallSide::Unknown;
}

TCallSource CallSourceOf(TSourceSettings::TKind Kind) {
    switch (Kind) {
    case TSourceSettings::Capture:
        return TCallSource::Capture;
    case TSourceSettings::CallMonitor:
        return TCallSource::CallMonitor;
    case TSourceSettings::Ncid:
        return TCallSource::Ncid;
    case TSourceSettings::Capi:
        break;
    }
    return TCallSource::Capi;
}

} // namespace

TMonitorEngine::TMonitorEngine(const TEngineSetup& Setup, QObject* AOwner)
    : QObject(AOwner), FCapiDriver(Setup.CapiDriver) {
    qRegisterMetaType<TCallEvent>();
    // One settings file for the core, the name tables and the journal.
    QString settingsFolder = Setup.Location.SettingsFolder;
    QString settingsName = SettingsFileName();
    FDataFolder = Setup.Location.DataFolder;
    if (!Setup.SettingsFolder.isEmpty()) {
        settingsFolder = FDataFolder = Setup.SettingsFolder;
    } else if (!Setup.SettingsFile.isEmpty()) {
        const QFileInfo file(Setup.SettingsFile);
        settingsFolder = file.absolutePath();
        settingsName = file.fileName();
    }
    if (!Setup.DataFolder.isEmpty())
        FDataFolder = Setup.DataFolder;

    FDecoder = new TD3Access(this, Setup.Display ? TTraceHistory::Kept : TTraceHistory::None);
    FDecoder->setObjectName(QStringLiteral("D3Access"));
    FConfigRead = new TConfigRead(this);
    FConfigRead->setObjectName(QStringLiteral("ConfigRead"));
    FConfigRead->SetIniFileName(settingsName);
    FConfigRead->SetBaseFolder(settingsFolder);
    FNumberToText = new TNumberToText(this);
    FNumberToText->setObjectName(QStringLiteral("NumberToText"));
    FNumberToText->SetIniFileName(settingsName);
    FNumberToText->SetBaseFolder(settingsFolder);
    FCore = new TCallCore(FConfigRead, TNameLookups::Of(FNumberToText), this);
    FCore->setObjectName(QStringLiteral("CallCore"));
    FCore->SetListsKept(Setup.Display);
    FJournal = new TJournal(FCore, FDataFolder, this);
    FJournal->setObjectName(QStringLiteral("Journal"));
    ConnectParts();
}

TMonitorEngine::~TMonitorEngine() {
    // Failures at this point have nobody to read them but standard error.
    if (!FStopped)
        for (const QString& failure : Stop())
            platform::StderrMessageBox({failure, QCoreApplication::applicationName(),
                                        platform::MessageButtons::Ok,
                                        platform::MessageIcon::Error});
}

QString TMonitorEngine::SettingsFile() const {
    return FConfigRead->FileName();
}

void TMonitorEngine::ConnectParts() {
    // The decoder's events reach the core with the side that chose the call
    // reference. An error they raise goes back to the decoder, which passes
    // it on once the record is complete (TraceRecord shows it).
    TD3Access* d = FDecoder;
    TCallCore* core = FCore;
    d->SetOnIncomingCall(
        [core](QObject* S, int32_t R, const QByteArray& Called, const QByteArray& Calling) {
            core->IncomingCall(R, Called, Calling, CallSideOf(S));
        });
    d->SetOnOutgoingCall(
        [core](QObject* S, int32_t R, const QByteArray& Called, const QByteArray& Calling) {
            core->OutgoingCall(R, Called, Calling, CallSideOf(S));
        });
    d->SetOnConnect([core](QObject* S, int32_t R) { core->Connect(R, CallSideOf(S)); });
    d->SetOnDisconnect([core](QObject* S, int32_t R, int32_t Cause) {
        core->Disconnect(R, Cause, CallSideOf(S));
    });
    d->SetOnAOCDCharge(
        [core](QObject* S, int32_t R, uint32_t U) { core->AOCDCharge(R, U, CallSideOf(S)); });
    d->SetOnAOCECharge(
        [core](QObject* S, int32_t R, uint32_t U) { core->AOCECharge(R, U, CallSideOf(S)); });
    d->SetOnClearing([core](QObject*, int32_t R, bool NetworkAllocated, uint8_t Type,
                            int32_t Cause) { core->Clearing(R, NetworkAllocated, Type, Cause); });
    d->SetOnTimeDate([core](QObject*, uint8_t Y, uint8_t Mo, uint8_t D, uint8_t H, uint8_t Mi) {
        core->TimeDate(Y, Mo, D, H, Mi);
    });

    // The calls' events come from the core's registry, which follows every
    // call from its first message to the release of its reference; the link's
    // from the core.
    connect(FCore->Registry(), &TCallRegistry::CallEventMade, this,
            &TMonitorEngine::CallEventPublished);
    connect(FCore, &TCallCore::LinkStateChanged, this, [this](bool Up) {
        TJournalRow row;
        row.Start = row.End = TCallCore::Now();
        row.Source = QString::fromLatin1(FCore->SourceName());
        Publish(Up ? TCallEvent::LinkRestored : TCallEvent::LinkLost, 0, TCallSide::Unknown, row);
    });

    connect(FCore, &TCallCore::ErrorReported, this, &TMonitorEngine::ErrorReported);
    connect(FJournal, &TJournal::ErrorReported, this, &TMonitorEngine::ErrorReported);
    connect(FJournal, &TJournal::DebugLine, this,
            [this](const QString& Line) { DebugLine(Line.toLocal8Bit()); });
}

void TMonitorEngine::Publish(TCallEvent::TKind Kind, int32_t CallReference, TCallSide Side,
                             const TJournalRow& Row) {
    TCallEvent event;
    event.Kind = Kind;
    event.CallReference = CallReference;
    event.Side = Side;
    event.Row = Row;
    emit CallEventPublished(event);
}

// Shown between records, as the core's errors are.
void TMonitorEngine::ReportLater(const QString& Text) {
    QMetaObject::invokeMethod(
        this, [this, Text] { emit ErrorReported(Text); }, Qt::QueuedConnection);
}

void TMonitorEngine::DebugLine(const QByteArray& Line) {
    FDecoder->AddTraceLine(Line);
}

void TMonitorEngine::Start() {
    if (FStarted)
        return;
    FStarted = true;
    FCore->ReadConfig();
    FJournal->ApplySettings();
    language::ApplyLanguage(FCore->Config().Language);
    FCore->LoadAutoSavedLists();
    // Before the source: the publisher takes the first call already.
    StartMqtt();
    StartSource(ReadSourceSettings(SettingsFile()));
    StartPhoneBooks();
    StartNcidServer();
}

void TMonitorEngine::ApplySettings() {
    if (FStopped)
        return;
    // What the run changed reaches the file first; the running total is the
    // run's own, whatever the file says.
    FCore->SaveChanges();
    const int32_t total = FCore->Config().ChargedUnits;
    FCore->ReadConfig();
    FCore->Config().ChargedUnits = total;
    language::ApplyLanguage(FCore->Config().Language);
    const TSourceSettings source = ReadSourceSettings(SettingsFile());
    if (source != FSourceSettings)
        StartSource(source);
    FJournal->ApplySettings();
    if (TPhonebookSettings::Read(SettingsFile()) != FPhonebookSettings)
        StartPhoneBooks();
    if (TNcidSettings::Read(SettingsFile()) != FNcidSettings)
        StartNcidServer();
    if (TMqttSettings::Read(SettingsFile()) != FMqttSettings)
        StartMqtt();
}

void TMonitorEngine::StopSource() {
    // The CAPI add-on stops its worker: trace off, release.
    FSource.reset();
}

TAVMCapiAddOn* TMonitorEngine::CapiAddOn() const {
    return FSource ? qobject_cast<TAVMCapiAddOn*>(FSource->Component()) : nullptr;
}

QObject* TMonitorEngine::Source() const {
    return FSource && !CapiAddOn() ? FSource->Component() : nullptr;
}

void TMonitorEngine::StartSource(const TSourceSettings& Settings) {
    StopSource();
    // The calls of the source that ends end with it, once: each gets its
    // journal row (as a call whose end was not seen), and its line is freed,
    // so that the next call with the same reference is a call of its own.
    FCore->SetSource(CallSourceOf(Settings.EffectiveKind()));
    FSourceSettings = Settings;
    FLastTraceRecord.clear();
    SetConnected(true);
    emit SourceStarted(Settings.EffectiveKind());
    TCallSourceSetup setup;
    setup.Settings = Settings;
    setup.CaptureFile = FCore->SettingsPath(Settings.CaptureFile);
    setup.CapiDriver = FCapiDriver;
    FSource = MakeCallSource(setup, this, [this](const TSourceEvent& Event) { Take(Event); });
    // A CAPI controller counts as "no connection" until the registration
    // and the trace-on request have succeeded; the add-on tells when that
    // comes later.
    SetConnected(FSource->Connected());
}

void TMonitorEngine::Take(const TSourceEvent& Event) {
    // The records take one road whatever brought them: repeats filtered,
    // decoded (the decoder's events reach the core with their side).
    if (Event.Kind == TSourceEvent::TraceRecord)
        return TraceRecord(Event.Data);
    HandleErrors([&] {
        switch (Event.Kind) {
        case TSourceEvent::IncomingCall:
            FCore->IncomingCall(Event.CallReference, Event.CalledNumber, Event.CallingNumber,
                                Event.Side);
            break;
        case TSourceEvent::OutgoingCall:
            FCore->OutgoingCall(Event.CallReference, Event.CalledNumber, Event.CallingNumber,
                                Event.Side);
            break;
        case TSourceEvent::Connect:
            FCore->Connect(Event.CallReference, Event.Side);
            break;
        case TSourceEvent::CallEnded:
            FCore->CallEnded(Event.CallReference, Event.Side);
            break;
        case TSourceEvent::CallCutOff:
            FCore->CallCutOff(Event.CallReference, Event.Side);
            break;
        case TSourceEvent::Link:
            SourceLinkEvent(Event.LinkEvent);
            break;
        case TSourceEvent::DebugLine:
            DebugLine(Event.Data);
            break;
        case TSourceEvent::TraceRecord:
            break;
        }
    });
}

void TMonitorEngine::TraceRecord(const QByteArray& D3Data) {
    // A record equal to the one just before is a repeat of the trace and is
    // not decoded again. The record counts as the last one even when a
    // handler raises an error while it is decoded.
    if (D3Data == FLastTraceRecord)
        return;
    FLastTraceRecord = D3Data;
    // The decoder passes on a handler's error once the record is complete;
    // it is shown here, and the next record comes as usual.
    HandleErrors([&] { FDecoder->DecodeD3Message(D3Data); });
}

void TMonitorEngine::CapiLinkState(bool Connected) {
    // A start without a controller is shown in the tray tip alone: no link
    // was lost and no call was followed, so the log and the lines stay as a
    // run whose controller never answers has always left them, and the
    // core's link stays up (no "restored" line when the controller comes).
    const TAVMCapiAddOn* addOn = CapiAddOn();
    TSourceEvent event;
    event.Kind = TSourceEvent::Link;
    event.LinkEvent = CapiLinkEvent(Connected, !addOn || addOn->NeverConnected());
    Take(event);
}

void TMonitorEngine::SourceLinkEvent(sources::TLinkEvent Event) {
    switch (Event) {
    case sources::TLinkEvent::Restored:
        FLastTraceRecord.clear();
        FCore->LinkRestored();
        SetConnected(true);
        break;
    case sources::TLinkEvent::Lost:
        FCore->LinkLost();
        SetConnected(false);
        break;
    case sources::TLinkEvent::StartFailed:
        // As for the controller: the tray tip alone, nothing was lost.
        SetConnected(false);
        break;
    }
}

void TMonitorEngine::SetConnected(bool Value) {
    FConnected = Value;
    emit ConnectedChanged(Value);
}

void TMonitorEngine::StartPhoneBooks() {
    FNumberToText->SetOtherNames({});
    delete FPhoneBooks;
    FPhoneBooks = nullptr;
    FPhonebookSettings = TPhonebookSettings::Read(SettingsFile());
    if (!FPhonebookSettings.Enabled)
        return;
    FPhoneBooks = new phonebook::TPhoneBooks(FPhonebookSettings, SettingsFile(), FDataFolder, this);
    FPhoneBooks->setObjectName(QStringLiteral("PhoneBooks"));
    FPhoneBooks->SetOnDebugLine([this](const QString& Line) { DebugLine(Line.toLocal8Bit()); });
    FPhoneBooks->SetOnError([this](const QString& Text) { ReportLater(Text); });
    FNumberToText->SetOtherNames(
        [Books = FPhoneBooks](const QByteArray& Number) { return Books->NameOf(Number); });
    FPhoneBooks->Start();
}

// The NCID server: its own part of the run, beside the source. It takes
// every published event and reads the journal file for its call log.
void TMonitorEngine::StartNcidServer() {
    delete FNcidServer;
    FNcidServer = nullptr;
    FNcidSettings = TNcidSettings::Read(SettingsFile());
    if (FNcidSettings.Listen.isEmpty())
        return;
    QString why;
    const std::optional<TListenAddress> address = ParseListenAddress(FNcidSettings.Listen, why);
    auto* server = new TNcidServer(this);
    server->setObjectName(QStringLiteral("NcidServer"));
    if (!address || !server->Listen(address->Address, address->Port, why)) {
        delete server;
        ReportLater(tr("The NCID server cannot listen on %1: %2").arg(FNcidSettings.Listen, why));
        return;
    }
    TJournal* journal = FJournal;
    server->SetCallLogFile([journal] {
        if (!journal->Enabled())
            return QString();
        journal->Flush();
        return journal->FilePath();
    });
    server->SetOnDebugLine([this](const QByteArray& Line) { DebugLine(Line); });
    connect(this, &TMonitorEngine::CallEventPublished, server, &TNcidServer::Publish);
    FNcidServer = server;
}

void TMonitorEngine::StopMqtt() {
    delete FMqtt; // "offline" and the disconnection, within the bound
    FMqtt = nullptr;
    if (FMqttStatusLasting) {
        FMqttStatusLasting = false;
        emit StatusReported(QString(), false);
    }
}

void TMonitorEngine::StartMqtt() {
    StopMqtt();
    FMqttSettings = TMqttSettings::Read(SettingsFile());
    if (!FMqttSettings.Enabled())
        return;
    // Relative file names are taken from the settings file's folder.
    TMqttSettings settings = FMqttSettings;
    for (QString* file : {&settings.PasswordFile, &settings.CaFile})
        if (!file->trimmed().isEmpty())
            *file = FCore->SettingsPath(file->trimmed());
    FMqtt = new TMqttPublisher(settings, this);
    FMqtt->setObjectName(QStringLiteral("MqttPublisher"));
    connect(this, &TMonitorEngine::CallEventPublished, FMqtt, &TMqttPublisher::PublishEvent);
    connect(FMqtt, &TMqttPublisher::ReachableChanged, this,
            [this](bool Reachable, const QString& Message) {
                FMqttStatusLasting = !Reachable;
                emit StatusReported(Message, !Reachable);
            });
    connect(FMqtt, &TMqttPublisher::ErrorReported, this, &TMonitorEngine::ErrorReported);
    connect(FMqtt, &TMqttPublisher::DebugLine, this,
            [this](const QString& Line) { DebugLine(Line.toLocal8Bit()); });
    FMqtt->Start();
}

void TMonitorEngine::SaveNow() {
    FCore->SaveChanges();
    FJournal->Flush();
}

QStringList TMonitorEngine::Stop() {
    if (FStopped)
        return {};
    FStopped = true;
    // No record comes any more: what the source held back is lost with it
    // anyway, and a call that it left open ends here, once.
    StopSource();
    FJournal->EndOfRun();
    delete FNcidServer;
    FNcidServer = nullptr;
    // The ends of those calls reach the broker before "offline".
    StopMqtt();
    return FCore->WriteEndOfRun();
}
