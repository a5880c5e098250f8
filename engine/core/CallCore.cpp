#include "CallCore.h"

#include "CallRegistry.h"
#include "D3Access.h"
#include "ErrorHandler.h"
#include "Exception.h"
#include "IniFile.h"
#include "MonitorText.h"
#include "NumberToText.h"
#include "SystemClock.h"
#include "TextBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <limits>

using monitor::EscapeControlBytes;

namespace {

QByteArray textOf(const QString& s) {
    return s.toLocal8Bit();
}

// A translated text whose %1, %2, ... stand for the byte strings of Args:
// the names keep their bytes, whatever the code page would make of them.
QByteArray Filled(const QString& Template, std::initializer_list<QByteArrayView> Args) {
    const QByteArray text = textOf(Template);
    QByteArray result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '%' && i + 1 < text.size() && text.at(i + 1) >= '1' &&
            size_t(text.at(i + 1) - '1') < Args.size()) {
            result.append(Args.begin()[text.at(i + 1) - '1']);
            ++i;
        } else {
            result.append(c);
        }
    }
    return result;
}

bool IsConnected(TLineState State) {
    return State == lsConnectedOut || State == lsConnectedIn;
}

// Whether an event's side fits a call's: a side that is not known fits any.
bool SameSide(TCallSide CallSide, TCallSide EventSide) {
    return CallSide == EventSide || CallSide == TCallSide::Unknown ||
           EventSide == TCallSide::Unknown;
}

} // namespace

TNameLookups TNameLookups::Of(TNumberToText* Names) {
    return {
        [Names](const QByteArray& Number, bool AutoAdd) {
            return Names->NumberToText(Number, AutoAdd);
        },
        [Names](const QByteArray& MSN, bool AutoAdd) { return Names->MSNToText(MSN, AutoAdd); }};
}

TCallCore::TCallCore(TConfigRead* Settings, TNameLookups Names, QObject* AOwner)
    : QObject(AOwner), FSettings(Settings), FNames(std::move(Names)),
      FOnlineTimer(new QTimer(this)), FSaveTimer(new QTimer(this)) {
    for (size_t i = 0; i < FLines.size(); ++i) {
        FLines[i].LineNumber = int32_t(i + 1);
        FLines[i].StatusText = StatusTextOf(FLines[i]);
    }
    // The registry asks no name table: every number reaches it looked up.
    FRegistry = new TCallRegistry(
        &FConfig, [this] { return QString::fromLatin1(SourceName()); }, this);
    FRegistry->setObjectName(QStringLiteral("CallRegistry"));
    FOnlineTimer->setObjectName(QStringLiteral("OnlineTimer"));
    FOnlineTimer->setInterval(OnlineTimerInterval);
    connect(FOnlineTimer, &QTimer::timeout, this,
            [this] { platform::HandleErrors([this] { OnlineTimerTimer(); }); });
    FSaveTimer->setObjectName(QStringLiteral("SaveTimer"));
    FSaveTimer->setSingleShot(true);
    FSaveTimer->setInterval(SaveDelay);
    connect(FSaveTimer, &QTimer::timeout, this, &TCallCore::SaveChanges);
    FSyncer = std::make_unique<TFileSyncer>([this](const QString& Path, int) {
        QMetaObject::invokeMethod(
            this, [this, Path] { SyncFailed(Path); }, Qt::QueuedConnection);
    });
}

void TCallCore::SyncFailed(const QString& Path) {
    // Nobody knows what of the list reached the disk: it is written whole.
    if (FConfig.AutoSaveMainLog && SettingsPath(FConfig.MainLogFile) == Path) {
        FLogFile.File.Forget();
        Changed(FLogChanged);
    }
    if (FConfig.AutoSaveCallerList && SettingsPath(FConfig.CallerListFile) == Path) {
        FCallerFile.File.Forget();
        Changed(FCallersChanged);
    }
    ReportOnce(EWriteError(Path).Message());
}

QDateTime TCallCore::Now() {
    platform::TSystemTime st;
    platform::GetLocalTime(st);
    QDateTime now(QDate(st.Year, st.Month, st.Day),
                  QTime(st.Hour, st.Minute, st.Second, st.Milliseconds));
    return now.isValid() ? now : QDateTime::currentDateTime();
}

void TCallCore::ReadConfig() {
    FConfig = FSettings->CurrentConfig();
}

void TCallCore::LoadAutoSavedLists() {
    auto load = [](TLineList& lines, TLineFile& saved, const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return; // missing file or no valid name: the list stays empty
        const QByteArray content = file.readAll();
        if (file.error() != QFile::NoError)
            return;
        for (const QByteArray& line : monitor::SplitTextLines(content))
            lines.AddLine(line);
        // A file whose every line ends in CR LF is what saving the list
        // writes: the run's lines can be appended to it. Any other line end
        // makes the first save write the list whole.
        const TFileMark mark = MarkOfFile(file.handle());
        if (mark.Size == content.size() &&
            quint64(content.size()) == lines.TextBytes() + 2 * quint64(lines.Count()))
            saved.Loaded(path, lines.Count(), mark);
    };
    if (FConfig.AutoSaveCallerList)
        load(FCallerLines, FCallerFile.File, SettingsPath(FConfig.CallerListFile));
    if (FConfig.AutoSaveMainLog)
        load(FLogLines, FLogFile.File, SettingsPath(FConfig.MainLogFile));
    DropWrittenLines(FCallerLines, FCallerFile.File);
    DropWrittenLines(FLogLines, FLogFile.File);
}

QString TCallCore::SettingsFile() const {
    return FSettings->FileName();
}

QString TCallCore::SettingsPath(const QString& FileName) const {
    if (FileName.isEmpty() || !QDir::isRelativePath(FileName))
        return FileName;
    return QFileInfo(FSettings->FileName()).absoluteDir().filePath(FileName);
}

void TCallCore::ReportOnce(const QString& Message) {
    if (FReported.contains(Message))
        return;
    FReported.insert(Message);
    emit ErrorReported(Message);
}

void TCallCore::Changed(bool& Flag) {
    Flag = true;
    if (!FSaveTimer->isActive())
        FSaveTimer->start();
}

// Runs Write, which writes Path; a failure is reported (once) and answered
// with false, a success lets the next failure of Path be reported again.
bool TCallCore::Saved(const QString& Path, const std::function<void()>& Write) {
    try {
        Write();
    } catch (const Exception& e) {
        ReportOnce(e.Message());
        return false;
    }
    FReported.remove(EWriteError(Path).Message());
    return true;
}

void TCallCore::DropWrittenLines(TLineList& Lines, const TLineFile& File) const {
    if (!FListsKept)
        Lines.DropFront(qsizetype(File.SavedLines() - Lines.Dropped()));
}

bool TCallCore::SaveList(TLineList& Lines, TListFile& File, const QString& FileName) {
    const QString path = SettingsPath(FileName);
    QElapsedTimer took;
    took.start();
    const bool saved = Saved(path, [&] { File.File.Save(Lines, path, FSyncer.get()); });
    if (saved)
        DropWrittenLines(Lines, File.File);
    // Writing a long list whole takes a while: that file waits for a
    // multiple of it before it is written again. An append costs nothing
    // worth waiting for.
    const qint64 pause = File.File.WroteWhole() ? took.elapsed() * SaveCostFactor : 0;
    File.NotBefore.setRemainingTime(pause > SaveDelay ? pause : 0);
    return saved;
}

// The settings table's row of the running total.
constexpr const TConfigEntry& ChargedUnitsEntry = ConfigTable[0];
static_assert(std::get<TIntegerField>(ChargedUnitsEntry.Field).Member ==
              &TMonitorConfig::ChargedUnits);

// Only the total: the rest of the window's record (what the preferences
// changed) reaches the file at the end of the run, as it always did.
bool TCallCore::SaveTotal() {
    TIniFile file(FSettings->FileName());
    return Saved(file.FileName(), [&] {
        file.WriteInteger(ChargedUnitsEntry.Section, ChargedUnitsEntry.Key, FConfig.ChargedUnits);
    });
}

void TCallCore::SaveChanges() {
    FSaveTimer->stop();
    // Each file by itself: the small total first, and a file that fails or
    // waits holds none of the others.
    if (FTotalChanged)
        FTotalChanged = !SaveTotal();
    auto saveList = [this](bool& Changed, bool AutoSave, TLineList& Lines, TListFile& File,
                           const QString& FileName) {
        if (!Changed)
            return;
        if (!AutoSave) {
            Changed = false;
            // Nothing shows a list that is not kept, and no file takes it.
            if (!FListsKept)
                Lines.DropFront(Lines.Count());
            return;
        }
        if (!File.NotBefore.hasExpired())
            return; // still paying for its last whole write
        Changed = !SaveList(Lines, File, FileName);
    };
    saveList(FLogChanged, FConfig.AutoSaveMainLog, FLogLines, FLogFile, FConfig.MainLogFile);
    saveList(FCallersChanged, FConfig.AutoSaveCallerList, FCallerLines, FCallerFile,
             FConfig.CallerListFile);
    // A list that waits is looked at again after the next delay; a failed
    // write is tried again at the next change.
    if ((FLogChanged && !FLogFile.NotBefore.hasExpired()) ||
        (FCallersChanged && !FCallerFile.NotBefore.hasExpired()))
        FSaveTimer->start();
}

QStringList TCallCore::WriteEndOfRun() {
    // A flush that failed on the way makes its list be written whole below.
    FSyncer->Wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    FSaveTimer->stop();
    QStringList failures;
    auto attempt = [&failures](auto&& Write) {
        try {
            Write();
        } catch (const Exception& e) {
            failures.append(e.Message());
        } catch (const std::exception& e) {
            failures.append(QString::fromLocal8Bit(e.what()));
        }
    };
    // The lists end as writing them whole would leave them; what the run
    // added is appended where the file is still the one it was.
    if (FConfig.AutoSaveMainLog)
        attempt([this] { FLogFile.File.Save(FLogLines, SettingsPath(FConfig.MainLogFile)); });
    if (FConfig.AutoSaveCallerList)
        attempt(
            [this] { FCallerFile.File.Save(FCallerLines, SettingsPath(FConfig.CallerListFile)); });
    attempt([this] { FSettings->SetCurrentConfig(FConfig); });
    FLogChanged = FCallersChanged = FTotalChanged = false;
    return failures;
}

QByteArray TCallCore::ChargeText(int32_t Units) const {
    return monitor::FormatCharge(Units, FConfig.ChargeFactor, FConfig.ChargeType.toLocal8Bit());
}

QByteArray TCallCore::TotalChargeText() const {
    return ChargeText(FConfig.ChargedUnits);
}

QByteArray TCallCore::ElapsedSince(const QDateTime& Start) const {
    return textOf(monitor::ElapsedText(Start, Now()));
}

TLineStatus* TCallCore::FindFreeLine() {
    for (TLineStatus& line : FLines)
        if (!line.InUse)
            return &line;
    return nullptr;
}

TLineStatus* TCallCore::FindLineByCallReference(int32_t CallReference, TCallSide Side) {
    for (TLineStatus& line : FLines)
        if (line.InUse && line.CallReference == CallReference && SameSide(line.CallSide, Side))
            return &line;
    return nullptr;
}

TLineStatus* TCallCore::FindCallOfError(int32_t CallReference, TCallSide Side) {
    if (TLineStatus* line = FindLineByCallReference(CallReference, Side))
        return line;
    for (TLineStatus& line : FLines)
        if (line.ErrorRaised && line.CallReference == CallReference &&
            SameSide(line.CallSide, Side))
            return &line;
    return nullptr;
}

void TCallCore::BindCall(TLineStatus& Line, int32_t CallReference, TCallSide Side,
                         TLineState State) {
    Line.InUse = true;
    Line.CallReference = CallReference;
    Line.CallSide = Side;
    Line.State = State;
    Line.ErrorRaised = false;
}

void TCallCore::RaiseForCall(TLineStatus* Call, const std::exception_ptr& Error) {
    if (!Error)
        return;
    if (Call) {
        if (Call->ErrorRaised)
            return;
        Call->ErrorRaised = true;
    }
    std::rethrow_exception(Error);
}

// A number's name as the tables give it, looked up once for the call: the
// number itself when it has none. A name that could not be added to its
// table costs the call nothing: the number stands for it, as it would have
// been stored.
QByteArray TCallCore::LookedUp(const TNameLookups::TLookup& Lookup, const QByteArray& Number,
                               bool AutoAdd) {
    try {
        return Lookup(Number, AutoAdd);
    } catch (const Exception& e) {
        ReportOnce(e.Message());
        return Number;
    }
}

QByteArray TCallCore::NumberName(const QByteArray& Number, bool AutoAdd) {
    return LookedUp(FNames.NumberToText, Number, AutoAdd && FConfig.AutoAddUnknownNumbers);
}

QByteArray TCallCore::MSNName(const QByteArray& MSN, bool AutoAdd) {
    return LookedUp(FNames.MSNToText, MSN, AutoAdd && FConfig.AutoAddUnknownNumbers);
}

// A name from the tables is text: its control bytes escaped. A number
// without a name (the lookup gave the number itself) stands for itself, as
// the source gives numbers (ShownNumber).
QByteArray TCallCore::Shown(const QByteArray& Name, const QByteArray& Number) const {
    if (Name != Number)
        return EscapeControlBytes(Name);
    return ShownNumber(Number, FSource == TCallSource::Ncid);
}

void TCallCore::AddLogLine(int32_t Line, const QByteArray& Text) {
    AddLogEntry("[" + QByteArray::number(Line) + "] " + Text);
}

// Entry is display text already: the names in it were escaped when they were
// looked up, and every other part is ours.
void TCallCore::AddLogEntry(const QByteArray& Entry) {
    const QDateTime now = Now();
    const QByteArray screenLine = textOf(monitor::LongTimeText(now.time())) + ' ' + Entry;
    FLogLines.AddLine(textOf(monitor::ShortDateText(now.date())) + ' ' + screenLine);
    Changed(FLogChanged);
    emit LogLineAdded(screenLine);
}

void TCallCore::SetStatusText(TLineStatus& Line, const QByteArray& Text) {
    Line.StatusText = Text;
    emit LineChanged(Line.LineNumber);
}

void TCallCore::FreeLine(TLineStatus& Line) {
    Line.InUse = false;
    Line.State = lsIdle;
    Line.CallUnits = 0;
    Line.StatusText = StatusTextOf(Line);
    Line.OnlineTimeText.clear();
    Line.ChargeText.clear();
    emit LineChanged(Line.LineNumber);
}

void TCallCore::PlaySound(bool Enabled, const QString& FileName) {
    if (Enabled)
        emit SoundRequested(SettingsPath(FileName));
}

void TCallCore::AddCallerListEntry(const QByteArray& CallingName, const QByteArray& CalledName) {
    const QDateTime now = Now();
    const QByteArray date = textOf(monitor::ShortDateText(now.date()));
    const QByteArray time = textOf(monitor::LongTimeText(now.time()));
    emit CallerListEntryAdded({date, time, CallingName, CalledName});
    //: A line of the caller list file: date, time, the caller's name or number, the called MSN's
    //: name.
    FCallerLines.AddLine(
        Filled(tr("%1 %2 From: %3 to: %4"), {date, time, CallingName, CalledName}));
    Changed(FCallersChanged);
}

void TCallCore::IncomingCall(int32_t CallReference, const QByteArray& CalledNumber,
                             const QByteArray& CallingNumber, TCallSide Side) {
    TLineStatus* line = FindFreeLine();
    // Each number is looked up once; the line, the pop-up and the caller list
    // entry show the same names.
    QByteArray callingFound;
    QByteArray calledFound;
    QByteArray callingName;
    QByteArray calledName;
    if (line) {
        BindCall(*line, CallReference, Side, lsRinging);
        calledFound = MSNName(CalledNumber);
        callingFound = NumberName(CallingNumber);
        line->CalledName = calledName = Shown(calledFound, CalledNumber);
        line->CallingName = callingName = Shown(callingFound, CallingNumber);
        //: Log line: an incoming call for the MSN (its name) %1.
        AddLogLine(line->LineNumber, Filled(tr("Incoming call for %1"), {calledName}));
        SetStatusText(*line, StatusTextOf(*line));
        if (!callingName.isEmpty())
            //: Log line under "Incoming call for": the caller's name or number. Keep the two
            //: leading blanks.
            AddLogLine(line->LineNumber, Filled(tr("  From %1"), {callingName}));
        emit LineStatesChanged();
    } else {
        // A call that found no free line: the pop-up shows the names its
        // caller list entry gets, looked up in the caller list's order.
        callingFound = NumberName(CallingNumber);
        calledFound = MSNName(CalledNumber);
        callingName = Shown(callingFound, CallingNumber);
        calledName = Shown(calledFound, CalledNumber);
    }
    if (FConfig.ShowIncomingCalls) {
        const QByteArray time = textOf(monitor::LongTimeText(Now().time()));
        //: First line of the incoming-call pop-up: the time, then the caller's name or number.
        const QByteArray from = Filled(tr("%1 Incoming call from: %2"), {time, callingName});
        //: Second line of the pop-up: the time, then the called MSN's name.
        const QByteArray to = Filled(tr("%1 To: %2"), {time, calledName});
        emit CallPopupRequested(from + '\r' + to);
    }
    AddCallerListEntry(callingName, calledName);
    PlaySound(FConfig.PlayFileOnIncomingCall, FConfig.IncomingCallPlayFile);
    FRegistry->Begin(CallReference, true, line ? line->LineNumber : 0, CalledNumber, CallingNumber,
                     Side, calledFound, callingFound);
}

void TCallCore::OutgoingCall(int32_t CallReference, const QByteArray& CalledNumber,
                             const QByteArray& CallingNumber, TCallSide Side) {
    TLineStatus* line = FindFreeLine();
    // A call that finds no line adds no name to the tables.
    const QByteArray calledFound = NumberName(CalledNumber, line != nullptr);
    const QByteArray callingFound = MSNName(CallingNumber, line != nullptr);
    FRegistry->Begin(CallReference, false, line ? line->LineNumber : 0, CallingNumber, CalledNumber,
                     Side, callingFound, calledFound);
    if (!line)
        return;
    BindCall(*line, CallReference, Side, lsDialling);
    line->CalledName = Shown(calledFound, CalledNumber);
    line->CallingName = Shown(callingFound, CallingNumber);
    SetStatusText(*line, StatusTextOf(*line));
    //: Log line: an outgoing call to the number (its name) %1.
    AddLogLine(line->LineNumber, Filled(tr("Calling %1"), {line->CalledName}));
    //: Log line under "Calling": the MSN the call goes out on. Keep the two leading blanks.
    AddLogLine(line->LineNumber, Filled(tr("  Using %1"), {line->CallingName}));
    emit LineStatesChanged();
}

void TCallCore::Connect(int32_t CallReference, TCallSide Side) {
    FRegistry->Connected(CallReference, Side);
    if (TLineStatus* line = FindLineByCallReference(CallReference, Side)) {
        if (line->State == lsRinging || line->State == lsDialling) {
            const bool incoming = line->State == lsRinging;
            line->State = incoming ? lsConnectedIn : lsConnectedOut;
            line->StartTime = Now();
            line->OnlineTimeText = ElapsedSince(line->StartTime);
            SetStatusText(*line, StatusTextOf(*line));
            //: Log line: the call is connected.
            AddLogLine(line->LineNumber, textOf(tr("Connected")));
            emit LineStatesChanged();
        }
    }
    // Switching on a running timer leaves its rhythm alone.
    if (!FOnlineTimer->isActive())
        FOnlineTimer->start();
    PlaySound(FConfig.PlayFileOnConnection, FConfig.ConnectionPlayFile);
}

void TCallCore::Disconnect(int32_t CallReference, int32_t Cause, TCallSide Side) {
    FRegistry->Disconnected(CallReference, Cause, Side);
    if (TLineStatus* line = FindLineByCallReference(CallReference, Side))
        EndCall(*line, &Cause);
}

void TCallCore::CallEnded(int32_t CallReference, TCallSide Side) {
    FRegistry->Disconnected(CallReference, 0, Side);
    if (TLineStatus* line = FindLineByCallReference(CallReference, Side))
        EndCall(*line, nullptr);
}

void TCallCore::CallCutOff(int32_t CallReference, TCallSide Side) {
    FRegistry->CutOff(CallReference, Side);
    if (TLineStatus* line = FindLineByCallReference(CallReference, Side)) {
        AddLogLine(line->LineNumber, textOf(tr(CallCutOffText)));
        FreeLine(*line);
        emit LineStatesChanged();
    }
}

void TCallCore::EndCall(TLineStatus& Line, const int32_t* Cause) {
    TLineStatus* line = &Line;
    //: Log line: the call has ended.
    AddLogLine(line->LineNumber, textOf(tr("Disconnected")));
    if (IsConnected(line->State))
        //: Log line under "Disconnected": how long the call was connected. Keep the two
        //: leading blanks.
        AddLogLine(line->LineNumber, Filled(tr("  Duration: %1"), {ElapsedSince(line->StartTime)}));
    // A charge whose amount cannot be written has no Charge line; the line
    // is freed all the same, and the error raised once the call is over.
    std::exception_ptr error;
    if (line->CallUnits != 0) {
        try {
            //: Log line under "Disconnected": the call's charge (amount and currency). Keep the
            //: two leading blanks.
            AddLogLine(line->LineNumber, Filled(tr("  Charge: %1"), {ChargeText(line->CallUnits)}));
        } catch (...) {
            error = std::current_exception();
        }
    }
    // A source that does not know the cause writes no Cause line.
    if (Cause)
        //: Log line under "Disconnected": the network's cause text (it stays English, as the
        //: network's protocol texts do). Keep the two leading blanks.
        AddLogLine(line->LineNumber, Filled(tr("  Cause: %1"), {TD3Access::CauseToText(*Cause)}));
    FreeLine(*line);
    emit LineStatesChanged();
    RaiseForCall(line, error);
}

void TCallCore::AOCDCharge(int32_t CallReference, uint32_t ChargedUnits, TCallSide Side) {
    FRegistry->Charged(CallReference, ChargedUnits, false, Side);
    TLineStatus* line = FindLineByCallReference(CallReference, Side);
    std::exception_ptr error;
    if (line) {
        // Units beyond the line's range leave its units as they were.
        if (ChargedUnits > uint32_t(std::numeric_limits<int32_t>::max()))
            error = std::make_exception_ptr(ERangeError());
        else // each announcement carries the units so far; the next tick shows them
            line->CallUnits = int32_t(ChargedUnits);
    }
    PlaySound(FConfig.PlayFileOnChargeCost, FConfig.ChargeCostPlayFile);
    RaiseForCall(line, error);
}

void TCallCore::AOCECharge(int32_t CallReference, uint32_t ChargedUnits, TCallSide Side) {
    FRegistry->Charged(CallReference, ChargedUnits, true, Side);
    // The call reference changes nothing; it only tells whose error it is.
    TLineStatus* call = FindCallOfError(CallReference, Side);
    const int64_t total = int64_t(FConfig.ChargedUnits) + int64_t(ChargedUnits);
    if (total > std::numeric_limits<int32_t>::max() || total < std::numeric_limits<int32_t>::min())
        return RaiseForCall(call, std::make_exception_ptr(EIntOverflow()));
    FConfig.ChargedUnits = int32_t(total);
    Changed(FTotalChanged);
    std::exception_ptr error;
    try {
        emit TotalChargeChanged(TotalChargeText());
    } catch (...) {
        error = std::current_exception();
    }
    RaiseForCall(call, error);
}

void TCallCore::OnlineTimerTimer() {
    // Each line is refreshed whatever became of the other; a charge that
    // cannot be written is not shown.
    TLineStatus* failed = nullptr;
    std::exception_ptr error;
    for (TLineStatus& line : FLines) {
        if (line.InUse && IsConnected(line.State)) {
            line.OnlineTimeText = ElapsedSince(line.StartTime);
            emit LineChanged(line.LineNumber);
            try {
                line.ChargeText = ChargeText(line.CallUnits);
            } catch (...) {
                line.ChargeText.clear();
                // The first call that has not raised an error yet raises its
                // own now; the other's comes at the next tick.
                if (!error && !line.ErrorRaised) {
                    error = std::current_exception();
                    failed = &line;
                }
            }
            emit LineChanged(line.LineNumber);
        }
    }
    if (!FLines[0].InUse && !FLines[1].InUse)
        FOnlineTimer->stop();
    RaiseForCall(failed, error);
}

void TCallCore::ResetCharge() {
    FConfig.ChargedUnits = 0;
    Changed(FTotalChanged);
    emit TotalChargeChanged(ChargeText(0));
}

void TCallCore::TimeDate(uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute) {
    if (!FConfig.SetISDNTime)
        return;
    platform::TSystemTime time;
    platform::GetLocalTime(time);
    const int64_t year = int64_t(Year) + int64_t(FConfig.Century);
    if (year < 0 || year > 65535)
        throw ERangeError();
    time.Year = uint16_t(year);
    time.Month = Month;
    time.Day = Day;
    time.Hour = Hour;
    time.Minute = Minute;
    // Seconds, milliseconds and the day of the week stay as read. A refusal
    // (no right to set the clock, a date that does not exist) is not reported.
    platform::SetLocalTime(time);
}

void TCallCore::Clearing(int32_t CallReference, bool NetworkAllocated, uint8_t MessageType,
                         int32_t Cause) {
    FRegistry->Clearing(CallReference, NetworkAllocated, MessageType, Cause);
}

void TCallCore::LinkLost() {
    if (!FLinkUp)
        return;
    FLinkUp = false;
    // The calls on the link can no longer be followed: each is written now.
    FRegistry->LinkLost();
    emit LinkStateChanged(false);
    AddLogEntry(LinkLostTextOf(FSource));
    if (CloseBusyLines())
        emit LineStatesChanged();
}

bool TCallCore::CloseBusyLines() {
    bool changed = false;
    for (TLineStatus& line : FLines) {
        if (!line.InUse)
            continue;
        // Not a "Disconnected": nothing is known of how or when it ended.
        AddLogLine(line.LineNumber, textOf(tr(CallEndNotSeenText)));
        FreeLine(line);
        changed = true;
    }
    return changed;
}

void TCallCore::LinkRestored() {
    if (FLinkUp)
        return;
    FLinkUp = true;
    emit LinkStateChanged(true);
    AddLogEntry(LinkRestoredTextOf(FSource));
}

void TCallCore::SetSource(TCallSource Value) {
    // The calls of the source that ends end with it, once, under its name.
    FRegistry->FinishAll();
    FRegistry->SetClearingMessages(Value != TCallSource::CallMonitor && Value != TCallSource::Ncid);
    FRegistry->SetTextNumbers(Value == TCallSource::Ncid);
    FSource = Value;
    FLinkUp = true;
    if (CloseBusyLines())
        emit LineStatesChanged();
}

const char* TCallCore::SourceName(TCallSource Source) {
    switch (Source) {
    case TCallSource::Capture:
        return "capture";
    case TCallSource::CallMonitor:
        return "call monitor";
    case TCallSource::Ncid:
        return "ncid";
    case TCallSource::Capi:
        break;
    }
    return "capi";
}

QByteArray TCallCore::LinkLostTextOf(TCallSource Source) {
    switch (Source) {
    case TCallSource::Capture:
        return QCoreApplication::translate("TCallCore", "Link to the capture lost").toLocal8Bit();
    case TCallSource::CallMonitor:
        return QCoreApplication::translate("TCallCore", "Link to the router's call monitor lost")
            .toLocal8Bit();
    case TCallSource::Ncid:
        return QCoreApplication::translate("TCallCore", "Link to the NCID server lost")
            .toLocal8Bit();
    case TCallSource::Capi:
        break;
    }
    return textOf(tr(LinkLostText));
}

QByteArray TCallCore::LinkRestoredTextOf(TCallSource Source) {
    switch (Source) {
    case TCallSource::Capture:
        return QCoreApplication::translate("TCallCore", "Link to the capture restored")
            .toLocal8Bit();
    case TCallSource::CallMonitor:
        return QCoreApplication::translate("TCallCore",
                                           "Link to the router's call monitor restored")
            .toLocal8Bit();
    case TCallSource::Ncid:
        return QCoreApplication::translate("TCallCore", "Link to the NCID server restored")
            .toLocal8Bit();
    case TCallSource::Capi:
        break;
    }
    return textOf(tr(LinkRestoredText));
}

QByteArray TCallCore::StatusTextOf(const TLineStatus& Line) {
    switch (Line.State) {
    case lsDialling:
        //: Status of a line: an outgoing call to the number (its name) %1 is being set up.
        return Filled(tr("Connecting to %1"), {Line.CalledName});
    case lsRinging:
        //: Status of a line: an incoming call is offered (the caller's number is withheld).
        return Line.CallingName.isEmpty() ? textOf(tr("Incoming call"))
                                          //: Status of a line: an incoming call from %1 is offered.
                                          : Filled(tr("Incoming call (%1)"), {Line.CallingName});
    case lsConnectedOut:
        //: Status of a line: an outgoing call to %1 is connected.
        return Filled(tr("Connected to %1"), {Line.CalledName});
    case lsConnectedIn:
        //: Status of a line: an incoming call is connected (the caller's number is withheld).
        return Line.CallingName.isEmpty()
                   ? textOf(tr("Incoming connection"))
                   //: Status of a line: an incoming call from %1 is connected.
                   : Filled(tr("Incoming connection (%1)"), {Line.CallingName});
    default:
        //: Status of a line: no call on it.
        return textOf(tr("Idle"));
    }
}

void TCallCore::RetranslateTexts() {
    for (TLineStatus& line : FLines) {
        const QByteArray text = StatusTextOf(line);
        if (text != line.StatusText)
            SetStatusText(line, text);
    }
}
