#include "CapiAddOn.h"

#include "MessageBox.h"

#include <QMetaObject>
#include <QMutex>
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

// The add-on's session on the worker: switches the trace on at each
// registration and turns what arrives into queued calls to the component.
// Destruction clears the receiver before anything else, so that nothing is
// posted once it has begun.
class TCapiAddOnLink final : public ICapiSession {
public:
    explicit TCapiAddOnLink(TAVMCapiAddOn* AReceiver) : FReceiver(AReceiver) {}

    void Detach() {
        QMutexLocker lock(&FMutex);
        FReceiver = nullptr;
    }

    uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) override {
        const QByteArray on = TAVMCapiAddOn::TraceOnRequest(ApplID);
        return Driver.PutMessage(ApplID, platform::CapiBytes(on));
    }

    // Refused at start: no records ever, nothing shown, the owner not told.
    TRefusal OpenRefusedAtStart(uint32_t /*Info*/) override { return TRefusal::StayInert; }

    void Handle(platform::ICapiDriver& /*Driver*/, std::span<const uint8_t> m) override {
        // A message too short for its own header carries nothing to act on.
        if (m.size() < platform::CapiHeaderSize)
            return;
        const uint8_t command = m[platform::CapiOffCommand];
        const uint8_t subcommand = m[platform::CapiOffSubcommand];
        if (command == platform::CapiCmdManufacturer && subcommand == platform::CapiSubConf)
            return;

        QMutexLocker lock(&FMutex);
        TAVMCapiAddOn* receiver = FReceiver;
        if (receiver == nullptr)
            return;
        if (command == platform::CapiCmdManufacturer && subcommand == platform::CapiSubInd) {
            // Copy the record now: the driver reuses its buffer on the next
            // fetch. A length byte that reaches past the message gets only
            // what is there.
            QByteArray record;
            if (m.size() > OffDataLength) {
                const size_t held = m.size() - OffData;
                const size_t length = std::min<size_t>(m[OffDataLength], held);
                record = QByteArray(reinterpret_cast<const char*>(m.data() + OffData),
                                    qsizetype(length));
            }
            QMetaObject::invokeMethod(
                receiver, [receiver, record] { receiver->DeliverD3Message(record); },
                Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                receiver,
                [receiver, command, subcommand] {
                    receiver->ShowUnknownMessage(command, subcommand);
                },
                Qt::QueuedConnection);
        }
    }

    void LinkChanged(TCapiLinkEvent Event) override {
        QMutexLocker lock(&FMutex);
        TAVMCapiAddOn* receiver = FReceiver;
        if (receiver == nullptr)
            return;
        QMetaObject::invokeMethod(
            receiver, [receiver, Event] { receiver->DeliverLinkState(Event); },
            Qt::QueuedConnection);
    }

    QByteArray CloseRequest(uint32_t ApplID) override {
        return TAVMCapiAddOn::TraceOffRequest(ApplID);
    }
    // The trace-off request and the release go out also when no
    // registration is held.
    bool CloseWithoutRegistration() const override { return true; }

private:
    QMutex FMutex;
    TAVMCapiAddOn* FReceiver;
};

// ---------------------------------------------------------------------------

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner)
    : TAVMCapiAddOn(AOwner, platform::DefaultCapiDriver()) {}

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner, std::shared_ptr<platform::ICapiDriver> Driver)
    : QObject(AOwner), FLink(std::make_shared<TCapiAddOnLink>(this)) {
    FReceiver = std::make_unique<TCapiReceiver>(
        std::move(Driver), FLink,
        TCapiRegistration{MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
    FReceiver->Start(FirstAttemptMilliseconds);
}

TAVMCapiAddOn::~TAVMCapiAddOn() {
    FDestroying = true;
    FLink->Detach();
    FReceiver->Stop();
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

void TAVMCapiAddOn::DeliverD3Message(const QByteArray& D3Data) {
    if (FDestroying || !FOnD3Message)
        return;
    FOnD3Message(this, D3Data);
}

void TAVMCapiAddOn::DeliverLinkState(TCapiLinkEvent Event) {
    if (FDestroying)
        return;
    if (Event != TCapiLinkEvent::Lost)
        FNeverConnected = Event == TCapiLinkEvent::StartFailed;
    if (FOnLinkState)
        FOnLinkState(this, Event == TCapiLinkEvent::Restored);
}

void TAVMCapiAddOn::ShowUnknownMessage(uint8_t Command, uint8_t Subcommand) {
    if (FDestroying)
        return;
    platform::ShowMessageBox({UnknownMessageText(Command, Subcommand),
                              QStringLiteral("unknown capi message"), platform::MessageButtons::Ok,
                              platform::MessageIcon::None});
}
