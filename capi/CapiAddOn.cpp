#include "CapiAddOn.h"

#include "MessageBox.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

namespace {

// MANUFACTURER_REQ layout: controller at 8, manufacturer id at 12, class at
// 16, function at 20, then the manufacturer data as a structure (length
// byte at 24). A MANUFACTURER_IND of the trace has the same layout: byte 24
// is the record length, the record follows it.
constexpr int ManufacturerMessageSize = 32;
constexpr size_t OffController = 8;
constexpr size_t OffManufacturerId = 12;
constexpr size_t OffClass = 16;
constexpr size_t OffFunction = 20;
constexpr size_t OffDataLength = 24;
constexpr size_t OffData = 25;

QByteArray ManufacturerRequest(uint32_t ApplID, std::initializer_list<uint8_t> Data) {
    QByteArray m(ManufacturerMessageSize, '\0');
    auto bytes = platform::CapiWritable(m);
    platform::PutCapiU16(bytes, platform::CapiOffLength, ManufacturerMessageSize);
    platform::PutCapiU16(bytes, platform::CapiOffApplID, static_cast<uint16_t>(ApplID));
    bytes[platform::CapiOffCommand] = platform::CapiCmdManufacturer;
    bytes[platform::CapiOffSubcommand] = platform::CapiSubReq;
    platform::PutCapiU16(bytes, platform::CapiOffMessageNumber, 1);
    platform::PutCapiU32(bytes, OffController, 1);
    std::copy_n("AVM!", 4, m.begin() + OffManufacturerId);
    platform::PutCapiU32(bytes, OffClass, 0);
    platform::PutCapiU32(bytes, OffFunction, 1);
    bytes[OffDataLength] = static_cast<uint8_t>(Data.size());
    std::copy(Data.begin(), Data.end(), bytes.begin() + OffData);
    return m;
}

} // namespace

// What the worker shares with the component: the driver, the ApplID and
// the receiver of the hand-over, which destruction clears before anything
// else so that nothing is posted once it has begun.
class TCapiAddOnLink {
public:
    std::shared_ptr<platform::ICapiDriver> Driver;
    uint32_t ApplID = 0;
    QMutex Mutex;
    TAVMCapiAddOn* Receiver = nullptr;
};

// ---------------------------------------------------------------------------

TCapiAddOnMessageHandler::TCapiAddOnMessageHandler(std::shared_ptr<platform::ICapiDriver> Driver)
    : QThread(nullptr), FDriver(std::move(Driver)) {}

void TCapiAddOnMessageHandler::Terminate() {
    QMutexLocker lock(&FPauseMutex);
    FTerminated = true;
    FPauseWake.wakeAll();
}

void TCapiAddOnMessageHandler::run() {
    platform::TFailureBackoff backoff;
    do {
        bool fetched = FDriver->WaitForSignal(FApplID) == 0;
        if (FOnMessageArrived)
            fetched = FOnMessageArrived(this) && fetched;
        if (fetched) {
            backoff.Succeeded();
            continue;
        }
        const int pause = backoff.Failed();
        if (pause > 0) {
            QMutexLocker lock(&FPauseMutex);
            if (!FTerminated)
                FPauseWake.wait(&FPauseMutex, QDeadlineTimer(pause));
        }
    } while (!FTerminated);
}

// ---------------------------------------------------------------------------

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner)
    : TAVMCapiAddOn(AOwner, platform::DefaultCapiDriver()) {}

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner, std::shared_ptr<platform::ICapiDriver> Driver)
    : QObject(AOwner), FDriver(std::move(Driver)), FLink(std::make_shared<TCapiAddOnLink>()) {
    FLink->Driver = FDriver;
    FLink->Receiver = this;

    // The worker is created suspended; it is never a child of ours, so that
    // one that could not be stopped in time outlives us harmlessly.
    FWorker = new TCapiAddOnMessageHandler(FDriver);
    FWorker->SetOnMessageArrived(
        [link = FLink](QObject* Sender) { return HandleCapiMessage(*link, Sender); });

    uint32_t id = 0;
    if (FDriver->Register(MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen,
                          id) != 0)
        return;
    FApplID = id;
    FLink->ApplID = id;

    const QByteArray on = TraceOnRequest(FApplID);
    if (FDriver->PutMessage(FApplID, platform::CapiBytes(on)) != 0)
        return;

    FWorker->SetApplID(FApplID);
    FWorker->start(QThread::NormalPriority);
    FWorkerStarted = true;
}

TAVMCapiAddOn::~TAVMCapiAddOn() {
    FDestroying = true;
    {
        QMutexLocker lock(&FLink->Mutex);
        FLink->Receiver = nullptr;
    }
    FWorker->Terminate();

    // The confirmation of the trace-off request is what wakes the worker.
    const QByteArray off = TraceOffRequest(FApplID);
    const uint32_t offResult = FDriver->PutMessage(FApplID, platform::CapiBytes(off));
    bool ended = !FWorkerStarted;
    if (offResult == 0 && FWorkerStarted)
        ended = FWorker->wait(QDeadlineTimer(StopWaitMilliseconds));

    (void)FDriver->Release(FApplID);

    // A controller that never confirmed: the release ends the worker's wait.
    if (!ended)
        ended = FWorker->wait(QDeadlineTimer(ReleaseWaitMilliseconds));
    if (ended || FWorker->isFinished()) {
        delete FWorker;
    } else {
        // Still blocked in the driver: it disposes of itself when it ends.
        connect(FWorker, &QThread::finished, FWorker, &QObject::deleteLater);
        if (FWorker->isFinished())
            delete FWorker;
    }
    FWorker = nullptr;
}

QByteArray TAVMCapiAddOn::TraceOnRequest(uint32_t ApplID) {
    return ManufacturerRequest(ApplID, {0x02, 0x03, 0x00, 0x00});
}

QByteArray TAVMCapiAddOn::TraceOffRequest(uint32_t ApplID) {
    return ManufacturerRequest(ApplID, {0x00});
}

QString TAVMCapiAddOn::UnknownMessageText(uint8_t Command, uint8_t Subcommand) {
    return QStringLiteral("Command: %1\rSubcommand: %2")
        .arg(QString::number(Command, 16).toUpper().rightJustified(4, QLatin1Char('0')),
             QString::number(Subcommand, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

bool TAVMCapiAddOn::HandleCapiMessage(TCapiAddOnLink& Link, QObject* /*Sender*/) {
    std::span<const uint8_t> m;
    if (Link.Driver->GetMessage(Link.ApplID, m) != 0)
        return false;
    // A message too short for its own header carries nothing to act on.
    if (m.size() < platform::CapiHeaderSize)
        return true;
    const uint8_t command = m[platform::CapiOffCommand];
    const uint8_t subcommand = m[platform::CapiOffSubcommand];

    if (command == platform::CapiCmdManufacturer && subcommand == platform::CapiSubConf)
        return true;

    QMutexLocker lock(&Link.Mutex);
    TAVMCapiAddOn* receiver = Link.Receiver;
    if (receiver == nullptr)
        return true;
    if (command == platform::CapiCmdManufacturer && subcommand == platform::CapiSubInd) {
        // Copy the record now: the driver reuses its buffer on the next fetch.
        // A length byte that reaches past the message gets only what is there.
        QByteArray record;
        if (m.size() > OffDataLength) {
            const size_t held = m.size() - OffData;
            const size_t length = std::min<size_t>(m[OffDataLength], held);
            record =
                QByteArray(reinterpret_cast<const char*>(m.data() + OffData), qsizetype(length));
        }
        QMetaObject::invokeMethod(
            receiver, [receiver, record] { receiver->DeliverD3Message(record); },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            receiver,
            [receiver, command, subcommand] { receiver->ShowUnknownMessage(command, subcommand); },
            Qt::QueuedConnection);
    }
    return true;
}

void TAVMCapiAddOn::DeliverD3Message(const QByteArray& D3Data) {
    if (FDestroying || !FOnD3Message)
        return;
    FOnD3Message(this, D3Data);
}

void TAVMCapiAddOn::ShowUnknownMessage(uint8_t Command, uint8_t Subcommand) {
    if (FDestroying)
        return;
    platform::ShowMessageBox({UnknownMessageText(Command, Subcommand),
                              QStringLiteral("unknown capi message"), platform::MessageButtons::Ok,
                              platform::MessageIcon::None});
}
