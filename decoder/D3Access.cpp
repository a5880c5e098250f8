#include "D3Access.h"

#include "Q931.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// Trace record layout (positions from 1):
//   1 link level, 2 direction, 3 protocol discriminator, 4 call reference
//   length L, 5..4+L call reference, 5+L message type, then the Q.931
//   information elements to the end of the record.
//
// Element decoders read their fields at fixed positions counted from the
// identifier (1 = identifier, 2 = length octet N, 3 = first content octet).
// They do not compare those positions with N: a field beyond a short
// element's own end is taken from the octets that follow it in the record.
// Nothing is ever read beyond the end of the record, though:
//
// Truncated records. A line is written only when every octet it stands for
// lies inside the record, and at the first octet that lies beyond the end the
// element (or the header) stops: no further lines of it, no "*** INCOMPLETE
// ***" line, no value handed back and no event from it. Lines that stand for
// an octet without examining it (the "Integer" tag lines of the charge walk)
// are likewise written only when that octet exists. The record's block always
// ends with its empty line. The message-level event is raised only when the
// message type octet was present. Two fields are treated specially:
//   - Date/time: the second (octet 8) is optional in Q.931. Like every fixed
//     position it is read at octet 8 even when the element is shorter, so a
//     length-5 element followed by another one shows that element's first
//     octet as its second (doubtful, but what the debug screen has always
//     shown). Only when octet 8 lies beyond the record does the time line
//     leave the second out ("Time (hh-mm-ss): 23-59"); OnTimeDate is still
//     raised, since the second is not passed on.
//   - Number digits run from their first octet to the end of the element,
//     cut at the end of the record.

// The decoder's own types and tables, and the run that uses them. Named
// rather than anonymous: TD3Decoding is the friend of TD3Access, and GCC
// rejects a class with linkage whose members have file-local types once this
// file is compiled inside another (a unity build).
namespace d3decoding {

// ---------------------------------------------------------------------------
// Value tables

struct TValueText {
    uint8_t Value;
    std::string_view Text;
};

// Rows sorted by value, no value twice, every row with a text.
template <size_t N> consteval bool IsWellFormed(const std::array<TValueText, N>& Table) {
    for (size_t i = 0; i < N; ++i)
        if (Table[i].Text.empty() || (i > 0 && Table[i - 1].Value >= Table[i].Value))
            return false;
    return true;
}

// A mask of adjacent bits inside the octet.
consteval bool IsFieldMask(uint8_t Mask) {
    if (Mask == 0)
        return false;
    unsigned m = Mask;
    while (!(m & 1))
        m >>= 1;
    return (m & (m + 1)) == 0;
}

template <size_t N>
consteval bool ValuesFitMask(const std::array<TValueText, N>& Table, uint8_t Mask) {
    unsigned m = Mask;
    while (!(m & 1))
        m >>= 1;
    for (const auto& row : Table)
        if (row.Value > m)
            return false;
    return true;
}

// A sub-field of an octet: its line prefix, its bits, the texts of its values
// and the text for any value that no row names (empty: "Unknown (0xNN)" of
// the whole octet).
struct TField {
    std::string_view Prefix;
    uint8_t Mask;
    std::span<const TValueText> Table;
    std::string_view Fallback;
};

#define VIGILON_CHECK_TABLE(table, mask)                                                           \
    static_assert(IsWellFormed(table), #table ": rows must be sorted, distinct and named");        \
    static_assert(IsFieldMask(mask), #table ": mask must select adjacent bits");                   \
    static_assert(ValuesFitMask(table, mask), #table ": value outside the field")

std::optional<std::string_view> Lookup(std::span<const TValueText> Table, uint8_t Value) {
    const auto it =
        std::lower_bound(Table.begin(), Table.end(), Value,
                         [](const TValueText& row, uint8_t v) { return row.Value < v; });
    if (it != Table.end() && it->Value == Value)
        return it->Text;
    return std::nullopt;
}

// Record header

constexpr std::array<TValueText, 4> LinkLevels{{
    {1, "D2-Channel"},
    {2, "D3-Channel"},
    {3, "B2-Channel"},
    {4, "B3-Channel"},
}};
VIGILON_CHECK_TABLE(LinkLevels, 0xFF);

constexpr std::array<TValueText, 2> Directions{{
    {1, "Incomming"},
    {2, "Outgoing"},
}};
VIGILON_CHECK_TABLE(Directions, 0xFF);

constexpr std::array<TValueText, 1> ProtocolDiscriminators{{
    {8, "Recommendation Q.931/I.451 user-network call control messages"},
}};
VIGILON_CHECK_TABLE(ProtocolDiscriminators, 0xFF);

// Q.931 message types with a text; any other (CALL PROCEEDING among them)
// reads "Unknown (0xNN)".
constexpr std::array<TValueText, 9> MessageTypes{{
    {q931::Alerting, "ALERTING"},
    {q931::Setup, "SETUP"},
    {q931::Connect, "CONNECT"},
    {q931::SetupAcknowledge, "SETUP ACKNOWLEDGE"},
    {q931::ConnectAcknowledge, "CONNECT ACKNOWLEDGE"},
    {q931::Disconnect, "DISCONNECT"},
    {q931::Release, "RELEASE"},
    {q931::ReleaseComplete, "RELEASE COMPLETE"},
    {q931::Facility, "FACILITY"},
}};
VIGILON_CHECK_TABLE(MessageTypes, 0xFF);

constexpr TField LinkLevelField{"Link level: ", 0xFF, LinkLevels, "Unknow"};
constexpr TField DirectionField{"Message direction: ", 0xFF, Directions, "Unknow"};
constexpr TField ProtocolField{"Protocol discriminator: ", 0xFF, ProtocolDiscriminators,
                               "Reserved"};
constexpr TField MessageTypeField{"Message type: ", 0xFF, MessageTypes, {}};

// Octet 3 of Bearer capability, Cause and High layer compatibility: coding
// standard, bits 7-6. Value 3 reads differently in each element.
constexpr std::array<TValueText, 4> BearerCodingStandards{{
    {0, "CCITT standardized coding"},
    {1, "ISO/IEC standard"},
    {2, "National standard"},
    {3, "Standard defined for the network on the network side"},
}};
VIGILON_CHECK_TABLE(BearerCodingStandards, 0x60);

constexpr std::array<TValueText, 4> CauseCodingStandards{{
    {0, "CCITT standardized coding"},
    {1, "ISO/IEC standard"},
    {2, "National standard"},
    {3, "Standard specific to identified location"},
}};
VIGILON_CHECK_TABLE(CauseCodingStandards, 0x60);

constexpr std::array<TValueText, 4> HlcCodingStandards{{
    {0, "CCITT standardized coding"},
    {1, "ISO/IEC standard"},
    {2, "National standard"},
    {3, "Standard defined for the network"},
}};
VIGILON_CHECK_TABLE(HlcCodingStandards, 0x60);

// Bearer capability octet 3, bits 5-1.
constexpr std::array<TValueText, 6> TransferCapabilities{{
    {0, "Speech"},
    {8, "Unrestricted digital information"},
    {9, "Restricted digital information"},
    {16, "3.1 kHz audio"},
    {17, "Unrestricted digital information with tones/announcements"},
    {24, "Video"},
}};
VIGILON_CHECK_TABLE(TransferCapabilities, 0x1F);

constexpr TField BearerFields[] = {
    {"Coding standard: ", 0x60, BearerCodingStandards, {}},
    {"Information transfer capability: ", 0x1F, TransferCapabilities, "Reserved"},
};

// Cause octet 3, bits 4-1, and octet 4, bits 7-5.
constexpr std::array<TValueText, 8> CauseLocations{{
    {0, "User (U)"},
    {1, "Private network serving the local user (LPN)"},
    {2, "Public network serving the local user (LN)"},
    {3, "Transit network (TN)"},
    {4, "Public network serving the remote user (RLN)"},
    {5, "Private network serving the remote user (RPN)"},
    {7, "International network (INTL)"},
    {10, "Network beyond interworking point (BI)"},
}};
VIGILON_CHECK_TABLE(CauseLocations, 0x0F);

constexpr std::array<TValueText, 8> CauseClasses{{
    {0, "Normal event"},
    {1, "Normal event"},
    {2, "Resource unavailable"},
    {3, "Service or option not available"},
    {4, "Service or option not implemented"},
    {5, "Invalid message (e.g. parameter out of range)"},
    {6, "Protocol error (e.g. unknown message)"},
    {7, "Interworking"},
}};
VIGILON_CHECK_TABLE(CauseClasses, 0x70);

constexpr TField CauseOctet3Fields[] = {
    {"Coding standard: ", 0x60, CauseCodingStandards, {}},
    {"Location: ", 0x0F, CauseLocations, "Reserved"},
};
constexpr TField CauseClassField{"Class: ", 0x70, CauseClasses, {}};
constexpr uint8_t CauseValueMask = 0x7F;

// Q.850 cause values.
constexpr std::array<TValueText, 67> CauseTexts{{
    {1, "Unallocated (unassigned) number"},
    {2, "No route to specified transit network"},
    {3, "No route to destination"},
    {4, "Send special information tone"},
    {5, "Misdialled trunk prefix"},
    {6, "Channel unacceptable"},
    {7, "Call awarded and being delivered in an established channel"},
    {8, "Preemption"},
    {9, "Preemption -- circuit reserved for reuse"},
    {16, "Normal call clearing"},
    {17, "User busy"},
    {18, "No user responding"},
    {19, "No answer from user (user alerted)"},
    {20, "Subscriber absent"},
    {21, "Call rejected"},
    {22, "Number changed"},
    {26, "Non-selected user clearing"},
    {27, "Destination out of order"},
    {28, "Invalid number format (address incomplete)"},
    {29, "Facility rejected"},
    {30, "Response to"},
    {31, "Normal, unspecified"},
    {34, "No circuit/channel available"},
    {38, "Network out of order"},
    {39, "Permanent frame mode connection out of service"},
    {40, "Permanent frame mode connection operational"},
    {41, "Temporary failure"},
    {42, "Switching equipment congestion"},
    {43, "Access information discarded"},
    {44, "Requested circuit/channel not available"},
    {46, "Precedence call blocked"},
    {47, "Resource unavailable, unspecified"},
    {49, "Quality of service unavailable"},
    {50, "Requested facility not subscribed"},
    {53, "Outgoing calls barred within"},
    {55, "Incoming calls barred within"},
    {57, "Bearer capability not authorized"},
    {58, "Bearer capability not presently available"},
    {62, "Inconsistency in designated outgoing access information and subscriber class"},
    {63, "Service or option not available, unspecified"},
    {65, "Bearer capability not implemented"},
    {66, "Channel type not implemented"},
    {69, "Requested facility not implemented"},
    {70, "Only restricted digital information bearer capability is available"},
    {79, "Service or option not implemented, unspecified"},
    {81, "Invalid call reference value"},
    {82, "Identified channel does not exist"},
    {83, "A suspended call exists, but this call identity does not"},
    {84, "Call identity in use"},
    {85, "No call suspended"},
    {86, "Call having the requested call identity has been cleared"},
    {87, "User not member of"},
    {88, "Incompatible destination"},
    {90, "Non-existent"},
    {91, "Invalid transit network selection"},
    {95, "Invalid message, unspecified"},
    {96, "Mandatory information element is missing"},
    {97, "Message type non-existent or not implemented"},
    {98, "Message not compatible with call state or message type non-existent or not "
         "implemented"},
    {99, "Information element /parameter non-existent or not implemented"},
    {100, "Invalid information element contents"},
    {101, "Message not compatible with call state"},
    {102, "Recovery on timer expiry"},
    {103, "Parameter non-existent or not implemented, passed on"},
    {110, "Message with unrecognized parameter, discarded"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
}};
VIGILON_CHECK_TABLE(CauseTexts, CauseValueMask);

// Channel identification octet 3: four one-bit flags, then the information
// channel selection (bits 2-1), read by the interface type (bit 6).
struct TFlag {
    std::string_view Prefix;
    uint8_t Mask;
    std::string_view IfSet;
    std::string_view IfClear;
};

constexpr uint8_t InterfaceTypeMask = 0x20;
constexpr TFlag ChannelFlags[] = {
    {"Interface identifier present: ", 0x40, "Interface explicitly identified",
     "Interface implicitly identified"},
    {"Interface type: ", InterfaceTypeMask, "Other interface e.g. primary rate", "Basic interface"},
    {"Preferred/Exclusive: ", 0x08, "Exclusive; only the indicated channel is acceptable",
     "Indicated channel is preferred"},
    {"D-channel indicator: ", 0x04, "The channel identified is the D-channel",
     "The channel identified is not the D-channel"},
};

constexpr std::array<TValueText, 4> BasicChannelSelections{{
    {0, "No channel"},
    {1, "B1 channel"},
    {2, "B2 channel"},
    {3, "Any channel"},
}};
VIGILON_CHECK_TABLE(BasicChannelSelections, 0x03);

constexpr std::array<TValueText, 4> OtherChannelSelections{{
    {0, "No channel"},
    {1, "As indicated"},
    {2, "Reserved"},
    {3, "Any channel"},
}};
VIGILON_CHECK_TABLE(OtherChannelSelections, 0x03);

constexpr TField BasicChannelSelectionField{
    "Information channel selection: ", 0x03, BasicChannelSelections, {}};
constexpr TField OtherChannelSelectionField{
    "Information channel selection: ", 0x03, OtherChannelSelections, {}};

// Party numbers, octet 3 (and the calling party's octet 3a).
constexpr std::array<TValueText, 8> TypesOfNumber{{
    {0, "Unknown"},
    {1, "International number"},
    {2, "National number"},
    {3, "Network specific number"},
    {4, "Subscriber number"},
    {5, "Reserved"},
    {6, "Abbreviated number"},
    {7, "Reserved for extension"},
}};
VIGILON_CHECK_TABLE(TypesOfNumber, 0x70);

constexpr std::array<TValueText, 7> NumberingPlans{{
    {0, "Unknown"},
    {1, "ISDN/telephony numbering plan"},
    {3, "Data numbering plan"},
    {4, "Telex numbering plan"},
    {8, "National standard numbering plan"},
    {9, "Private numbering plan"},
    {15, "Reserved for extension"},
}};
VIGILON_CHECK_TABLE(NumberingPlans, 0x0F);

constexpr std::array<TValueText, 4> PresentationIndicators{{
    {0, "Presentation allowed"},
    {1, "Presentation restricted"},
    {2, "Number not available due to interworking"},
    {3, "Reserved"},
}};
VIGILON_CHECK_TABLE(PresentationIndicators, 0x60);

constexpr std::array<TValueText, 4> ScreeningIndicators{{
    {0, "User-provided, not screened"},
    {1, "User-provided, verified and passed"},
    {2, "User-provided, verified and failed"},
    {3, "Network provided"},
}};
VIGILON_CHECK_TABLE(ScreeningIndicators, 0x03);

constexpr TField NumberOctet3Fields[] = {
    {"Type of number: ", 0x70, TypesOfNumber, {}},
    {"Numbering plan: ", 0x0F, NumberingPlans, "Reserved"},
};
constexpr TField NumberOctet3aFields[] = {
    {"Presentation indicator: ", 0x60, PresentationIndicators, {}},
    {"Screening indicator: ", 0x03, ScreeningIndicators, {}},
};

// High layer compatibility octet 3 and the characteristics identification
// of octet 4 (and 4a).
constexpr std::array<TValueText, 1> HlcInterpretations{{
    {4, "First high layer characteristics identification to be used in the call"},
}};
VIGILON_CHECK_TABLE(HlcInterpretations, 0x1C);

constexpr std::array<TValueText, 1> HlcPresentationMethods{{
    {1, "High layer protocol profile"},
}};
VIGILON_CHECK_TABLE(HlcPresentationMethods, 0x03);

constexpr TField HlcOctet3Fields[] = {
    {"Coding standard: ", 0x60, HlcCodingStandards, {}},
    {"Interpretation: ", 0x1C, HlcInterpretations, "Reserved"},
    {"Presentation method of protocol profile: ", 0x03, HlcPresentationMethods, "Reserved"},
};

constexpr uint8_t HlcIdentificationMask = 0x7F;
constexpr uint8_t HlcMaintenance = 0x5E;
constexpr uint8_t HlcManagement = 0x5F;

consteval std::array<TValueText, 30> MakeHlcIdentifications(bool Extended) {
    std::array<TValueText, 30> table{{
        {0x01, "Telephony"},
        {0x04, "Facsimile Group 2/3"},
        {0x21, "Facsimile Group 4 Class I"},
        {0x24, "Teletex service, basic and mixed mode of operation and facsimile service "
               "Group 4, Classes II and III"},
        {0x28, "Teletex service, basic and processable mode of operation"},
        {0x31, "Teletex service, basic mode of operation"},
        {0x32, "Syntax based Videotex"},
        {0x33, "International Videotex interworking via gateways or interworking units"},
        {0x35, "Telex service"},
        {0x38, "Message Handling Systems (MHS)"},
        {0x41, "OSI application"},
        {HlcMaintenance, Extended ? "Not available for assignment" : "Reserved for maintenance"},
        {HlcManagement, Extended ? "Not available for assignment" : "Reserved for management"},
        {0x60, "Audio visual"},
    }};
    // 0x61 to 0x6F: reserved for audiovisual services.
    for (uint8_t v = 0x61; v <= 0x6F; ++v)
        table[14 + (v - 0x61)] = {v, "Reserved for audiovisual services"};
    table[29] = {0x7F, "Reserved"};
    return table;
}
constexpr auto HlcIdentifications = MakeHlcIdentifications(false);
constexpr auto HlcExtendedIdentifications = MakeHlcIdentifications(true);
VIGILON_CHECK_TABLE(HlcIdentifications, HlcIdentificationMask);
VIGILON_CHECK_TABLE(HlcExtendedIdentifications, HlcIdentificationMask);

constexpr TField HlcIdentificationField{
    "High layer characteristics identification: ", HlcIdentificationMask, HlcIdentifications, {}};
constexpr TField HlcExtendedIdentificationField{
    "Extended high layer characteristics identification: ",
    HlcIdentificationMask,
    HlcExtendedIdentifications,
    {}};

// ---------------------------------------------------------------------------
// Bounded access to the record

// The record's octets. A position outside it is an answer (absent), never a
// read.
class TRecord {
public:
    explicit TRecord(const QByteArray& Data)
        : FData(reinterpret_cast<const uint8_t*>(Data.constData())), FSize(Data.size()) {}

    qsizetype Size() const { return FSize; }
    // The octet at the 0-based Offset, if it lies inside the record.
    bool At(qsizetype Offset, uint8_t& Octet) const {
        if (Offset < 0 || Offset >= FSize)
            return false;
        Octet = FData[Offset];
        return true;
    }
    QByteArrayView Slice(qsizetype Offset, qsizetype Length) const {
        Offset = std::clamp<qsizetype>(Offset, 0, FSize);
        Length = std::clamp<qsizetype>(Length, 0, FSize - Offset);
        return QByteArrayView(reinterpret_cast<const char*>(FData) + Offset, Length);
    }

private:
    const uint8_t* FData;
    qsizetype FSize;
};

// An element as seen by its decoder: positions count from 1 at the
// identifier and may run on into what follows the element, but not beyond
// the record.
class TElement {
public:
    TElement(const TRecord& Record, qsizetype Start) : FRecord(Record), FStart(Start) {}

    bool At(int Position, uint8_t& Octet) const { return FRecord.At(FStart + Position - 1, Octet); }
    // From Position to the end of the element as its length octet gives it,
    // cut at the end of the record; empty when the length octet is absent.
    QByteArrayView ToEnd(int Position) const {
        uint8_t n;
        if (!At(2, n))
            return {};
        return FRecord.Slice(FStart + Position - 1, qsizetype(n) + 3 - Position);
    }

private:
    const TRecord& FRecord;
    qsizetype FStart;
};

// ---------------------------------------------------------------------------
// Line building

// One text line, built in place. Bytes of the network that could break or
// forge a line (0x00-0x1F, 0x7F) are written as \xNN. A builder made for a
// line that goes nowhere (Active false) takes every call and builds nothing.
class TLineBuilder {
public:
    TLineBuilder(int Indent, bool Active) : FActive(Active) {
        if (!FActive)
            return;
        FLength = size_t(std::clamp(Indent, 0, int(Capacity)));
        std::fill_n(FBuffer.data(), FLength, ' ');
    }
    TLineBuilder& Text(std::string_view Value) {
        if (!FActive)
            return *this;
        const size_t n = std::min(Value.size(), Capacity - FLength);
        std::copy_n(Value.data(), n, FBuffer.data() + FLength);
        FLength += n;
        return *this;
    }
    TLineBuilder& Char(char Value) {
        if (FActive && FLength < Capacity)
            FBuffer[FLength++] = Value;
        return *this;
    }
    TLineBuilder& Dec(uint32_t Value) {
        if (!FActive)
            return *this;
        char digits[10];
        int count = 0;
        do {
            digits[count++] = char('0' + Value % 10);
            Value /= 10;
        } while (Value != 0);
        while (count > 0)
            Char(digits[--count]);
        return *this;
    }
    TLineBuilder& Hex2(uint8_t Value) {
        static constexpr char HexDigits[] = "0123456789ABCDEF";
        Char(HexDigits[Value >> 4]);
        return Char(HexDigits[Value & 0x0F]);
    }
    // "(0x" texts end in two hex digits and ")".
    TLineBuilder& HexParen(uint8_t Value) { return Hex2(Value).Char(')'); }
    TLineBuilder& Escaped(QByteArrayView Bytes) {
        if (!FActive)
            return *this;
        PutEscaped(Bytes, [this](char c) { Char(c); });
        return *this;
    }
    QByteArrayView View() const { return QByteArrayView(FBuffer.data(), qsizetype(FLength)); }

private:
    // The longest line is a number of 254 escaped digits (about 1040 bytes).
    static constexpr size_t Capacity = 1200;
    std::array<char, Capacity> FBuffer;
    size_t FLength = 0;
    bool FActive;
};

// Indentation of header, element heading and element field lines.
constexpr int HeaderIndent = 0;
constexpr int HeadingIndent = 3;
constexpr int FieldIndent = 6;

// ---------------------------------------------------------------------------
// One run of DecodeD3Message: the record, its working values and the element
// decoders.

class TD3Decoding {
public:
    TD3Decoding(TD3Access& Owner, const QByteArray& D3Data)
        : FOwner(Owner), FData(D3Data), FRecord(FData) {}

    void Run();

private:
    using TDecoder = void (TD3Decoding::*)(const TElement&);
    struct TElementKind {
        uint8_t Identifier;
        std::string_view Name;
        TDecoder Decode;
    };
    static const TElementKind ElementKinds[];

    bool DecodeHeader(qsizetype& ElementsStart);
    void DecodeElement(qsizetype Start);
    void RaiseMessageEvent();

    void DecodeBearerCapability(const TElement& Element);
    void DecodeCause(const TElement& Element);
    void DecodeChannelIdentification(const TElement& Element);
    void DecodeFacility(const TElement& Element);
    void DecodeDateTime(const TElement& Element);
    void DecodeCallingPartyNumber(const TElement& Element);
    void DecodeCalledPartyNumber(const TElement& Element);
    void DecodeHighLayerCompatibility(const TElement& Element);
    void DecodeSendingComplete(const TElement& Element);
    void WriteDigits(const TElement& Element, int FirstPosition, QByteArrayView& Number);

    // Raises an event if it is assigned. The handler is called through a copy,
    // so it may reassign the event. An exception from a handler is held until
    // the record is complete (its lines written, its later events raised) and
    // then passed on, so a failing handler costs no lines and no events.
    template <typename TEvent, typename... TArgs> void Raise(const TEvent& Event, TArgs&&... Args) {
        if (!Event)
            return;
        const TEvent handler = Event;
        try {
            handler(&FOwner, std::forward<TArgs>(Args)...);
        } catch (...) {
            if (!FHandlerError)
                FHandlerError = std::current_exception();
        }
    }

    // A line to build at Indent; inert while the lines go nowhere.
    TLineBuilder Line(int Indent) const { return TLineBuilder(Indent, FOwner.WritesLines()); }
    void Add(const TLineBuilder& Built) {
        if (FOwner.WritesLines())
            FOwner.AddLine(Built.View());
    }
    void Add(int Indent, std::string_view Text) { Add(Line(Indent).Text(Text)); }
    void WriteField(int Indent, const TField& Field, uint8_t Octet);
    template <size_t N> void WriteFields(int Indent, const TField (&Fields)[N], uint8_t Octet) {
        for (const TField& field : Fields)
            WriteField(Indent, field, Octet);
    }

    TD3Access& FOwner;
    // A shared copy of the record: a handler may change or drop the caller's
    // byte string while the record is still being read.
    const QByteArray FData;
    TRecord FRecord;

    // Working values of this record.
    int32_t FCallReference = 0;
    uint8_t FDirection = 0;
    uint8_t FMessageType = 0;
    bool FHasMessageType = false;
    QByteArrayView FCalledNumber;
    QByteArrayView FCallingNumber;
    int32_t FCause = 0;

    // The first exception a handler threw, passed on when the record is done.
    std::exception_ptr FHandlerError;
};

// Information elements, by identifier. Bit 8 set: a single-octet element.
const TD3Decoding::TElementKind TD3Decoding::ElementKinds[] = {
    {0x04, "Bearer capability", &TD3Decoding::DecodeBearerCapability},
    {0x08, "Cause", &TD3Decoding::DecodeCause},
    {0x18, "Channel identification", &TD3Decoding::DecodeChannelIdentification},
    {0x1C, "Facility", &TD3Decoding::DecodeFacility},
    {0x29, "Date/time", &TD3Decoding::DecodeDateTime},
    {0x6C, "Calling party number", &TD3Decoding::DecodeCallingPartyNumber},
    {0x70, "Called party number", &TD3Decoding::DecodeCalledPartyNumber},
    {0x7D, "High layer compatibility", &TD3Decoding::DecodeHighLayerCompatibility},
    {0xA1, "Sending complete", &TD3Decoding::DecodeSendingComplete},
};

void TD3Decoding::WriteField(int Indent, const TField& Field, uint8_t Octet) {
    if (!FOwner.WritesLines())
        return;
    TLineBuilder line = Line(Indent);
    line.Text(Field.Prefix);
    if (const auto text = Lookup(Field.Table, TD3Access::GetBitField(Octet, Field.Mask)))
        line.Text(*text);
    else if (!Field.Fallback.empty())
        line.Text(Field.Fallback);
    else
        line.Text("Unknown (0x").HexParen(Octet);
    Add(line);
}

void TD3Decoding::Run() {
    qsizetype offset = 0;
    if (DecodeHeader(offset)) {
        // Element loop: each element is removed from the front; a length
        // octet that reaches past the end (or is missing) ends the loop.
        while (offset < FRecord.Size()) {
            const qsizetype start = offset;
            uint8_t identifier = 0;
            FRecord.At(start, identifier);
            if (TD3Access::IsBitSet(identifier, 8)) {
                offset = start + 1;
            } else {
                uint8_t length = 0;
                offset = FRecord.At(start + 1, length) ? start + 2 + length : FRecord.Size();
            }
            DecodeElement(start);
        }
    }
    FOwner.AddLine(QByteArrayView(""));
    if (FHasMessageType)
        RaiseMessageEvent();
    if (FHandlerError)
        std::rethrow_exception(FHandlerError);
}

bool TD3Decoding::DecodeHeader(qsizetype& ElementsStart) {
    uint8_t octet;
    if (!FRecord.At(0, octet))
        return false;
    WriteField(HeaderIndent, LinkLevelField, octet);
    if (!FRecord.At(1, FDirection))
        return false;
    WriteField(HeaderIndent, DirectionField, FDirection);
    if (!FRecord.At(2, octet))
        return false;
    WriteField(HeaderIndent, ProtocolField, octet);

    uint8_t length;
    if (!FRecord.At(3, length))
        return false;
    Add(Line(HeaderIndent).Text("Call reference length: ").Dec(length));
    if (length > 0) {
        // Only the first call reference octet is read: bit 8 is the flag,
        // bits 7-1 the value.
        if (!FRecord.At(4, octet))
            return false;
        Add(HeaderIndent,
            TD3Access::IsBitSet(octet, 8)
                ? "Call reference: The message is sent to the side that originates the call "
                  "reference."
                : "Call reference: The message is sent from the side that originates the call "
                  "reference.");
        FCallReference = TD3Access::GetBitField(octet, 0x7F);
        FOwner.FCallSide = CallReferenceSide(FDirection, TD3Access::IsBitSet(octet, 8));
        Add(Line(HeaderIndent).Text("Call reference number: ").Dec(uint32_t(FCallReference)));
    }

    if (!FRecord.At(4 + qsizetype(length), FMessageType))
        return false;
    FHasMessageType = true;
    WriteField(HeaderIndent, MessageTypeField, FMessageType);
    ElementsStart = 5 + qsizetype(length);
    return true;
}

void TD3Decoding::DecodeElement(qsizetype Start) {
    uint8_t identifier = 0;
    FRecord.At(Start, identifier);
    for (const TElementKind& kind : ElementKinds) {
        if (kind.Identifier == identifier) {
            Add(Line(HeadingIndent).Text("Information element: ").Text(kind.Name));
            (this->*kind.Decode)(TElement(FRecord, Start));
            return;
        }
    }
    Add(Line(HeadingIndent).Text("Information element: Unknow (0x").HexParen(identifier));
}

void TD3Decoding::RaiseMessageEvent() {
    const auto called = [this] { return FCalledNumber.toByteArray(); };
    const auto calling = [this] { return FCallingNumber.toByteArray(); };
    switch (FMessageType) {
    case q931::Setup:
        if (FDirection == 1 && FOwner.FOnIncomingCall)
            Raise(FOwner.FOnIncomingCall, FCallReference, called(), calling());
        else if (FDirection == 2 && FOwner.FOnOutgoingCall)
            Raise(FOwner.FOnOutgoingCall, FCallReference, called(), calling());
        break;
    case q931::Connect:
        Raise(FOwner.FOnConnect, FCallReference);
        break;
    case q931::Release:
        // A RELEASE counts only when it is sent towards the network.
        if (FDirection != 2)
            break;
        [[fallthrough]];
    case q931::Disconnect:
    case q931::ReleaseComplete:
        Raise(FOwner.FOnDisconnect, FCallReference, FCause);
        break;
    default:
        break;
    }
    if (FMessageType == q931::Disconnect || FMessageType == q931::Release ||
        FMessageType == q931::ReleaseComplete) {
        const bool networkAllocated = FOwner.FCallSide == TCallSide::Network;
        Raise(FOwner.FOnClearing, FCallReference, networkAllocated, FMessageType, FCause);
    }
}

// Bearer capability: octet 3 only; transfer mode, rate and layer protocols
// are not decoded.
void TD3Decoding::DecodeBearerCapability(const TElement& Element) {
    uint8_t octet3;
    if (!Element.At(3, octet3))
        return;
    WriteFields(FieldIndent, BearerFields, octet3);
    Add(FieldIndent, "*** INCOMPLETE ***");
}

// Cause: octet 3 (coding standard, location) and octet 4 (class, value).
// Octet 4 is always taken as the value octet: an octet 3a is not recognised,
// and diagnostics are not decoded.
void TD3Decoding::DecodeCause(const TElement& Element) {
    uint8_t octet3, octet4;
    if (!Element.At(3, octet3))
        return;
    WriteFields(FieldIndent, CauseOctet3Fields, octet3);
    if (!Element.At(4, octet4))
        return;
    WriteField(FieldIndent, CauseClassField, octet4);

    const uint8_t value = TD3Access::GetBitField(octet4, CauseValueMask);
    TLineBuilder line = Line(FieldIndent);
    if (const auto text = Lookup(CauseTexts, value))
        // Causes 1 to 5 have two blanks after the colon in the trace.
        line.Text(value >= 1 && value <= 5 ? "Cause:  " : "Cause: ").Text(*text);
    else
        line.Text("Cause: Unknown (0x").HexParen(value);
    Add(line);
    FCause = value;
    Add(FieldIndent, "*** INCOMPLETE ***");
}

// Channel identification: octet 3 only.
void TD3Decoding::DecodeChannelIdentification(const TElement& Element) {
    uint8_t octet3;
    if (!Element.At(3, octet3))
        return;
    for (const TFlag& flag : ChannelFlags)
        Add(Line(FieldIndent)
                .Text(flag.Prefix)
                .Text((octet3 & flag.Mask) ? flag.IfSet : flag.IfClear));
    WriteField(FieldIndent,
               (octet3 & InterfaceTypeMask) ? OtherChannelSelectionField
                                            : BasicChannelSelectionField,
               octet3);
}

// Date/time: octets 3-8 hold year, month, day, hour, minute, second as plain
// binary numbers; the year has two digits. The second is optional.
void TD3Decoding::DecodeDateTime(const TElement& Element) {
    uint8_t year, month, day, hour, minute;
    if (!Element.At(3, year) || !Element.At(4, month) || !Element.At(5, day))
        return;
    Add(Line(FieldIndent)
            .Text("Date (mm-dd-yy): ")
            .Dec(month)
            .Char('-')
            .Dec(day)
            .Char('-')
            .Dec(year));
    if (!Element.At(6, hour) || !Element.At(7, minute))
        return;
    TLineBuilder time = Line(FieldIndent);
    time.Text("Time (hh-mm-ss): ").Dec(hour).Char('-').Dec(minute);
    uint8_t second = 0;
    if (Element.At(8, second))
        time.Char('-').Dec(second);
    Add(time);
    Raise(FOwner.FOnTimeDate, year, month, day, hour, minute);
}

void TD3Decoding::WriteDigits(const TElement& Element, int FirstPosition, QByteArrayView& Number) {
    Number = Element.ToEnd(FirstPosition);
    Add(Line(FieldIndent).Text("Number digits: ").Escaped(Number));
}

// Calling party number: octet 3 (type of number, numbering plan), octet 3a
// (presentation, screening) when bit 8 of octet 3 is 0, then the IA5 digits.
void TD3Decoding::DecodeCallingPartyNumber(const TElement& Element) {
    uint8_t octet3, octet3a;
    if (!Element.At(3, octet3))
        return;
    WriteFields(FieldIndent, NumberOctet3Fields, octet3);
    int firstDigit = 4;
    if (!TD3Access::IsBitSet(octet3, 8)) {
        if (!Element.At(4, octet3a))
            return;
        WriteFields(FieldIndent, NumberOctet3aFields, octet3a);
        firstDigit = 5;
    }
    WriteDigits(Element, firstDigit, FCallingNumber);
}

// Called party number: octet 3, then the IA5 digits.
void TD3Decoding::DecodeCalledPartyNumber(const TElement& Element) {
    uint8_t octet3;
    if (!Element.At(3, octet3))
        return;
    WriteFields(FieldIndent, NumberOctet3Fields, octet3);
    WriteDigits(Element, 4, FCalledNumber);
}

// High layer compatibility: octet 3, the characteristics identification of
// octet 4, and the extended one of octet 4a, which follows only for the
// maintenance and management values when bit 8 of octet 4 is 0.
void TD3Decoding::DecodeHighLayerCompatibility(const TElement& Element) {
    uint8_t octet3, octet4, octet4a;
    if (!Element.At(3, octet3))
        return;
    WriteFields(FieldIndent, HlcOctet3Fields, octet3);
    if (!Element.At(4, octet4))
        return;
    WriteField(FieldIndent, HlcIdentificationField, octet4);
    const uint8_t identification = TD3Access::GetBitField(octet4, HlcIdentificationMask);
    if (TD3Access::IsBitSet(octet4, 8) ||
        (identification != HlcMaintenance && identification != HlcManagement))
        return;
    if (!Element.At(5, octet4a))
        return;
    WriteField(FieldIndent, HlcExtendedIdentificationField, octet4a);
}

void TD3Decoding::DecodeSendingComplete(const TElement&) {}

// Facility: the advice-of-charge invoke (ETS 300 182), walked at fixed
// positions laid out for an invoke id of two octets:
//
//   pos  AOC-D                          AOC-E
//    3   0x91 protocol profile          0x91
//    4   0xA1 invoke component          0xA1
//    5   length                         length
//    6   0x02 invoke id INTEGER          0x02
//    7   2                              2
//   8,9  invoke id                      invoke id
//   10   0x02 operation INTEGER          0x02
//   11   1                              1
//   12   0x22 AOC-D charging unit        0x24 AOC-E charging unit
//   13   0x30 SEQUENCE (argument)       0x30
//   14   length                         length
//   15   0xA1 recorded units list [1]   0x30 charging unit info SEQUENCE
//   16   length                         length
//   17   0x30 recorded units SEQUENCE   0xA1 recorded units list [1]
//   18   length                         length
//   19   0x02 units INTEGER             0x30 recorded units SEQUENCE
//   20   units length                   length
//   21   units                          0x02 units INTEGER
//   22   0x82 type of charging info [2] units length
//   23   length                         units
//   24   0 subtotal, 1 total
//
// A units INTEGER of 2 to 4 octets (128 units and more) is read whole, big
// endian; in the AOC-D form the type of charging info moves by the extra
// octets. Any other units length takes the single octet at the units
// position. The form (and so the event) follows the tag at position 15, not
// the operation value.
void TD3Decoding::DecodeFacility(const TElement& Element) {
    uint8_t p[25] = {};
    // Reads the octet at Position into p[Position]; false when it lies beyond
    // the record, which stops the walk.
    const auto get = [&](int Position) { return Element.At(Position, p[Position]); };
    const auto unknown = [&](int Indent, int Position) {
        Add(Line(Indent).Text("Unknown data (0x").HexParen(p[Position]));
    };
    // The units INTEGER whose length octet is at LengthPosition; Extra gets
    // the octets it has beyond the first.
    const auto units = [&](int LengthPosition, uint32_t& Value, int& Extra) {
        const uint8_t length = p[LengthPosition];
        const int count = (length >= 2 && length <= 4) ? length : 1;
        Value = 0;
        for (int i = 1; i <= count; ++i) {
            uint8_t octet;
            if (!Element.At(LengthPosition + i, octet))
                return false;
            Value = (Value << 8) | octet;
        }
        Extra = count - 1;
        return true;
    };

    if (!get(2))
        return;
    Add(Line(6).Text("Facility length: ").Dec(p[2]));
    if (!get(3))
        return;
    if (p[3] != 0x91)
        return unknown(9, 3);
    Add(9, "Suplementary service");
    if (!get(4))
        return;
    if (p[4] != 0xA1)
        return unknown(12, 4);
    Add(12, "Invoke constructed context");
    if (!get(5))
        return;
    Add(Line(15).Text("Invoke constructed context length: ").Dec(p[5]));
    if (!get(6))
        return;
    Add(18, "Integer");
    if (!get(7))
        return;
    Add(Line(21).Text("Integer length: ").Dec(p[7]));
    if (!get(8) || !get(9))
        return;
    Add(Line(21).Text("Invoke ID: ").Dec(uint32_t(p[8]) * 256 + p[9]));
    if (!get(10))
        return;
    Add(18, "Integer");
    if (!get(11))
        return;
    Add(Line(21).Text("Integer length: ").Dec(p[11]));
    if (!get(12))
        return;
    if (p[12] == 0x22)
        Add(21, "Operational Value AOC-D, Charging Unit");
    else if (p[12] == 0x24)
        Add(21, "Operational Value AOC-E, Charging Unit");
    else
        unknown(21, 12);
    if (!get(13))
        return;
    if (p[13] != 0x30)
        return unknown(14, 13);
    Add(14, "Universal constructe. Sequence of specific. Currency");
    if (!get(14))
        return;
    Add(Line(17).Text("Universal constructe length: ").Dec(p[14]));
    if (!get(15))
        return;

    uint32_t charged = 0;
    int extra = 0;
    if (p[15] == 0x30) {
        // AOC-E form. The three tests are independent of one another.
        Add(17, "Universal constructor charging unit info");
        if (!get(16))
            return;
        Add(Line(20).Text("Universal constructor length: ").Dec(p[16]));
        if (!get(17))
            return;
        if (p[17] == 0xA1) {
            Add(20, "Universal constucted sequence of recorded units");
            if (!get(18))
                return;
            Add(Line(23).Text("Sequence of recorded units length: ").Dec(p[18]));
        }
        if (!get(19))
            return;
        if (p[19] == 0x30) {
            Add(20, "Universal constructor recorded units");
            if (!get(20))
                return;
            Add(Line(23).Text("Universal constructor length: ").Dec(p[20]));
        }
        if (!get(21))
            return;
        if (p[21] == 0x02) {
            Add(20, "Universal primitive recorded number of units");
            if (!get(22))
                return;
            Add(Line(23).Text("Universal primitive length: ").Dec(p[22]));
            if (!units(22, charged, extra))
                return;
            Add(Line(23).Text("Charged units: ").Dec(charged));
            Raise(FOwner.FOnAOCECharge, FCallReference, charged);
        }
    } else if (p[15] == 0xA1) {
        // AOC-D form.
        Add(17, "Context specific constructed (Recorded Units)");
        if (!get(16))
            return;
        Add(Line(20).Text("Context specific constructed length: ").Dec(p[16]));
        if (!get(17))
            return;
        if (p[17] == 0x30) {
            Add(20, "Universal constucted sequence of recorded units");
            if (!get(18))
                return;
            Add(Line(23).Text("Sequence of recorded units length: ").Dec(p[18]));
            if (!get(19))
                return;
            Add(26, "Integer");
            if (!get(20))
                return;
            Add(Line(29).Text("Integer length: ").Dec(p[20]));
            if (!units(20, charged, extra))
                return;
            Add(Line(29).Text("Charged units: ").Dec(charged));
            Raise(FOwner.FOnAOCDCharge, FCallReference, charged);
        } else {
            unknown(20, 17);
        }
        // The type of charging info, moved by the units' extra octets.
        uint8_t tag, length, type;
        if (!Element.At(22 + extra, tag))
            return;
        if (tag != 0x82) {
            Add(Line(20).Text("Unknown data (0x").HexParen(tag));
            return;
        }
        Add(20, "Context specific primitiv");
        if (!Element.At(23 + extra, length))
            return;
        Add(Line(23).Text("Context specific primitiv length: ").Dec(length));
        if (!Element.At(24 + extra, type))
            return;
        Add(23, type == 0   ? "Charge type: Subtotal"
                : type == 1 ? "Charge type: Total"
                            : "Charge type: Unknown");
    } else {
        unknown(17, 15);
    }
}

} // namespace d3decoding

// ---------------------------------------------------------------------------

TD3Access::TD3Access(QObject* AOwner, TTraceHistory History)
    : QObject(AOwner), FKeepsHistory(History == TTraceHistory::Kept), FTraceLines(MaxTraceLines) {}

TD3Access::~TD3Access() = default;

void TD3Access::AddLine(QByteArrayView Line) {
    if (FKeepsHistory)
        FTraceLines.AddLine(Line);
    if (FMirrorLines)
        FMirrorLines->AddLine(Line);
}

void TD3Access::DecodeD3Message(const QByteArray& D3Data) {
    // The side belongs to this record alone; a record decoded by one of its
    // handlers leaves it as it found it.
    struct TSideScope {
        TCallSide& Side;
        const TCallSide Outer;
        ~TSideScope() { Side = Outer; }
    } scope{FCallSide, FCallSide};
    FCallSide = TCallSide::Unknown;
    d3decoding::TD3Decoding(*this, D3Data).Run();
}

QByteArray TD3Access::CauseToText(int32_t Cause) {
    if (Cause >= 0 && Cause <= 0xFF) {
        if (const auto text = d3decoding::Lookup(d3decoding::CauseTexts, uint8_t(Cause)))
            return QByteArray(text->data(), qsizetype(text->size()));
    }
    return "Unknown (0x" +
           QByteArray::number(uint32_t(Cause), 16).toUpper().rightJustified(2, '0') + ")";
}
