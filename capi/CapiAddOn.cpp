#include "CapiAddOn.h"

#include "CapiMessage.h"
#include "DefaultCapiDriver.h"
#include "HandOver.h"
#include "MessageBox.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

// MANUFACTURER_REQ layout: controller at 8, manufacturer id at 12, class at
// 16, function at 20, then the manufacturer data as a structure (length
// byte at 24). A MANUFACTURER_IND of the trace has the same layout: byte 24
// is the record length, the record follows it.
constexpr int ManufacturerMessageSize = 32;
constexpr size_t OffDataLength = 24;
constexpr size_t OffData = 25;

QByteArray ManufacturerRequest(uint32_t ApplID, std::initializer_list<uint8_t> Data) {
    QByteArray m = platform::CapiMessageHeader(
        static_cast<uint16_t>(ApplID), platform::CapiCmdManufacturer, platform::CapiSubReq, 1);
    platform::AddCapiU32(m, 1); // controller
    m.append("AVM!", 4);
    platform::AddCapiU32(m, 0); // class
    platform::AddCapiU32(m, 1); // function
    QByteArray data;
    for (const uint8_t byte : Data)
        data.append(char(byte));
    platform::AddCapiStruct(m, data);
    // The request always has its full size, the rest zero.
    m.resize(ManufacturerMessageSize, '\0');
    platform::FixCapiLength(m);
    return m;
}

} // namespace

// What the worker hands to the component.
struct TCapiAddOnItem {
    enum class TKind {
        Record,
        UnknownMessage,
        LinkState,
        FirstOpened,
        Dropped // items dropped before this one: the GUI thread was behind
    } Kind = TKind::Record;
    int64_t Dropped = 0;
    QByteArray D3Data;
    uint8_t Command = 0;
    uint8_t Subcommand = 0;
    TCapiLinkEvent Link = TCapiLinkEvent::Lost;
};

// The add-on's session on the worker: switches the trace on at each
// registration and hands what arrives to the component, through a
// THandOver whose receiver is the component: records, unknown-message
// reports and link changes reach it in the order they happened.
// Destruction detaches the component first: nothing is queued once it has
// begun, and what waits is dropped.
class TCapiAddOnLink final : public ICapiSession {
public:
    using TItem = TCapiAddOnItem;

    explicit TCapiAddOnLink(TAVMCapiAddOn* AReceiver)
        : FItems(
              AReceiver, TAVMCapiAddOn::MaxWaitingItems,
              [AReceiver](TItem& Item) { AReceiver->HandOver(Item); },
              [](int64_t Dropped) {
                  TItem note;
                  note.Kind = TItem::TKind::Dropped;
                  note.Dropped = Dropped;
                  return note;
              }) {}

    void Detach() { FItems.Close(); }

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
        TItem item;
        item.Command = m[platform::CapiOffCommand];
        item.Subcommand = m[platform::CapiOffSubcommand];
        if (item.Command == platform::CapiCmdManufacturer &&
            item.Subcommand == platform::CapiSubConf)
            return;
        if (item.Command == platform::CapiCmdManufacturer &&
            item.Subcommand == platform::CapiSubInd) {
            // Copy the record now: the driver reuses its buffer on the next
            // fetch. A length byte that reaches past the message gets only
            // what is there.
            if (m.size() > OffDataLength) {
                const size_t held = m.size() - OffData;
                const size_t length = std::min<size_t>(m[OffDataLength], held);
                item.D3Data = QByteArray(reinterpret_cast<const char*>(m.data() + OffData),
                                         qsizetype(length));
            }
        } else {
            item.Kind = TItem::TKind::UnknownMessage;
        }
        Post(std::move(item));
    }

    // Only a trace record shows the trace works: the confirmation of the
    // trace-on comes also from a controller that fails right after it.
    bool Delivers(std::span<const uint8_t> m) const override {
        return m.size() >= platform::CapiHeaderSize &&
               m[platform::CapiOffCommand] == platform::CapiCmdManufacturer &&
               m[platform::CapiOffSubcommand] == platform::CapiSubInd;
    }

    void LinkChanged(TCapiLinkEvent Event) override {
        TItem item;
        item.Kind = TItem::TKind::LinkState;
        item.Link = Event;
        Post(std::move(item));
    }

    void FirstOpened() override {
        TItem item;
        item.Kind = TItem::TKind::FirstOpened;
        {
            std::lock_guard lock(FMutex);
            FOpened = true;
        }
        Post(std::move(item));
    }
    // Whether the first registration came up (told before the changes of
    // the link that followed it).
    bool Opened() {
        std::lock_guard lock(FMutex);
        return FOpened;
    }

    QByteArray CloseRequest(uint32_t ApplID) override {
        return TAVMCapiAddOn::TraceOffRequest(ApplID);
    }
    // The trace-off request and the release go out also when no
    // registration is held.
    bool CloseWithoutRegistration() const override { return true; }

private:
    // Records and unknown-message reports beyond the bound are dropped and
    // counted; the changes of the link always go in.
    void Post(TItem Item) {
        const bool keep =
            Item.Kind == TItem::TKind::LinkState || Item.Kind == TItem::TKind::FirstOpened;
        (void)FItems.Post(std::move(Item), keep);
    }

    std::mutex FMutex; // FOpened
    bool FOpened = false;
    THandOver<TItem> FItems;
};

// ---------------------------------------------------------------------------

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner) : TAVMCapiAddOn(AOwner, capi::DefaultCapiDriver()) {}

TAVMCapiAddOn::TAVMCapiAddOn(QObject* AOwner, std::shared_ptr<platform::ICapiDriver> Driver)
    : QObject(AOwner), FLink(std::make_shared<TCapiAddOnLink>(this)) {
    FReceiver = std::make_unique<TCapiReceiver>(
        std::move(Driver), FLink,
        TCapiRegistration{MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
    FReceiver->Start(FirstAttemptMilliseconds);
    // Up when the first registration came up within the wait: a loss that
    // followed it at once is still on its way in the hand-over.
    FConnected = FLink->Opened();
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

void TAVMCapiAddOn::HandOver(const TCapiAddOnItem& Item) {
    if (FDestroying)
        return;
    const TCapiAddOnItem* item = &Item;
    switch (item->Kind) {
    case TCapiAddOnItem::TKind::Record:
        if (FOnD3Message)
            FOnD3Message(this, item->D3Data);
        break;
    case TCapiAddOnItem::TKind::UnknownMessage:
        platform::ShowMessageBox({UnknownMessageText(item->Command, item->Subcommand),
                                  QStringLiteral("unknown capi message"),
                                  platform::MessageButtons::Ok, platform::MessageIcon::None});
        break;
    case TCapiAddOnItem::TKind::Dropped:
        std::fprintf(stderr,
                     "vigilon: %lld trace records dropped: they came faster than they were "
                     "handled\n",
                     static_cast<long long>(item->Dropped));
        break;
    case TCapiAddOnItem::TKind::FirstOpened:
        // The first registration came up after the construction had stopped
        // waiting for it: until now the owner has seen no link.
        if (FConnected)
            break;
        FConnected = true;
        if (FOnLinkState)
            FOnLinkState(this, true);
        break;
    case TCapiAddOnItem::TKind::LinkState:
        if (item->Link != TCapiLinkEvent::Lost)
            FNeverConnected = item->Link == TCapiLinkEvent::StartFailed;
        FConnected = item->Link == TCapiLinkEvent::Restored;
        if (FOnLinkState)
            FOnLinkState(this, FConnected);
        break;
    }
}
