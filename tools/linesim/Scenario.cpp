/*
 * Turns a scenario's text into a timed list of line events: D-channel trace records, call offers
 * and call ends, drops and waits. TScenario::Parse feeds the lines to a TBuilder, which stores raw
 * records and control events ready made, but calls only as parsed options. Expansion runs after
 * the last line: it gives each call, in order of start time, a B channel and a call reference,
 * writes its Q.931 messages, and merges everything into one timeline that starts at 0. The first
 * error ends the parse and leaves a message in Error.
 */
#include "Scenario.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace linesim {
namespace {

// Trace record header: link level 2 (D3), then the direction as the trace
// reports it: 1 = sent by the network, 2 = sent by the user side.
constexpr uint8_t LinkLevelD3 = 2;
constexpr uint8_t FromNetwork = 1;
constexpr uint8_t FromUser = 2;
constexpr uint8_t ProtocolQ931 = 0x08;

// Q.931 information element identifiers.
constexpr uint8_t IeBearerCapability = 0x04;
constexpr uint8_t IeCause = 0x08;
constexpr uint8_t IeChannelIdentification = 0x18;
constexpr uint8_t IeDateTime = 0x29;
constexpr uint8_t IeCallingPartyNumber = 0x6C;
constexpr uint8_t IeCalledPartyNumber = 0x70;
constexpr uint8_t IeHighLayerCompatibility = 0x7D;
constexpr uint8_t IeSendingComplete = 0xA1;

// Cause octet 3: coding standard CCITT, location user (0) or public
// network serving the local user (2); extension bit set.
constexpr uint8_t CauseLocationUser = 0x80;
constexpr uint8_t CauseLocationLocalNetwork = 0x82;

// Party number octet 3: type of number unknown, ISDN numbering plan.
// Octet 3a: presentation allowed or restricted; screening user-provided
// (user side) or network-provided (network side).
constexpr uint8_t NumberTypePlan = 0x01;
constexpr uint8_t CalledTypePlan = 0x81;
constexpr uint8_t PresentationAllowedNetwork = 0x83;
constexpr uint8_t PresentationRestrictedNetwork = 0xA3;
constexpr uint8_t PresentationAllowedUser = 0x80;

// Channel identification octet 3, basic interface: exclusive B1/B2, or any.
constexpr uint8_t ChannelExclusive = 0x88;
constexpr uint8_t ChannelAny = 0x83;

// Remote supplementary services operations (ETS 300 182).
constexpr uint8_t OperationAocD = 0x22;
constexpr uint8_t OperationAocE = 0x24;

// Bearer capability and high layer compatibility for the CIP values a line
// offers: (CIP value, bearer capability contents, HLC contents or empty).
struct TService {
    uint16_t Cip;
    const char* Name;
    std::array<uint8_t, 3> Bearer;
    uint8_t BearerLength;
    uint8_t Hlc; // HLC characteristics identification, 0 = none
};
// The digital entry has only two bearer octets, so its third array byte is padding that
// BearerLength keeps out of the message. An Hlc of 0 leaves the high layer compatibility element
// out altogether.
constexpr std::array<TService, 5> Services{{
    {1, "speech", {0x80, 0x90, 0xA3}, 3, 0},
    {2, "unrestricted digital", {0x88, 0x90, 0}, 2, 0},
    {4, "3.1 kHz audio", {0x90, 0x90, 0xA3}, 3, 0},
    {16, "telephony", {0x80, 0x90, 0xA3}, 3, 0x81},
    {17, "fax group 2/3", {0x90, 0x90, 0xA3}, 3, 0x84},
}};

// Returns null for a value outside the table. ParseCall checks for that, which lets ExpandCall
// dereference the result unchecked.
const TService* FindService(uint16_t Cip) {
    for (const auto& s : Services)
        if (s.Cip == Cip)
            return &s;
    return nullptr;
}

QByteArray Element(uint8_t Id, const QByteArray& Contents) {
    QByteArray e;
    e += char(Id);
    e += char(Contents.size());
    e += Contents;
    return e;
}

QByteArray Bytes(std::initializer_list<uint8_t> b) {
    QByteArray r;
    for (uint8_t x : b)
        r += char(x);
    return r;
}

// BER: tag, length (short form; our contents stay below 128), contents.
QByteArray Ber(uint8_t Tag, const QByteArray& Contents) {
    return Bytes({Tag, uint8_t(Contents.size())}) + Contents;
}

QByteArray BerInteger(uint32_t Value) {
    QByteArray digits;
    // Runs at least once, so that 0 still gets one content octet: 02 01 00. 300 (0x012C) takes two
    // rounds and becomes 02 02 01 2C.
    do {
        digits.prepend(char(Value & 0xFF));
        Value >>= 8;
    } while (Value != 0);
    // BER integers are signed: without a leading zero octet, 128 would go out as 80 and read back
    // as -128. With it the result is 02 02 00 80.
    if (uint8_t(digits[0]) & 0x80)
        digits.prepend('\0');
    return Ber(0x02, digits);
}

// Wraps an argument that is already BER encoded as a remote operation invoke in a facility element
// (0x1C). The invoke identifier takes two octets even when small, so 1 is sent as 02 02 00 01.
QByteArray AocInvoke(uint16_t InvokeId, uint8_t Operation, const QByteArray& Argument) {
    const QByteArray invoke = Ber(0x02, Bytes({uint8_t(InvokeId >> 8), uint8_t(InvokeId & 0xFF)})) +
                              Ber(0x02, Bytes({Operation})) + Argument;
    // Protocol profile: remote operations (0x91), then the invoke component.
    return Element(0x1C, Bytes({0x91}) + Ber(0xA1, invoke));
}

} // namespace

namespace q931 {

// The lengths grow from the inside out. AocDFacility(1, 10) encodes the units as 02 01 0A, the
// list as A1 05 30 03 02 01 0A, and the argument as 30 0A plus ten octets; the element then starts
// 1C 16 91 A1 13.
QByteArray AocDFacility(uint16_t InvokeId, uint32_t Units) {
    // recordedUnitsList [1] { RecordedUnits { units } }, typeOfChargingInfo [2] subTotal
    const QByteArray recorded = Ber(0xA1, Ber(0x30, BerInteger(Units)));
    const QByteArray type = Bytes({0x82, 0x01, 0x00});
    return AocInvoke(InvokeId, OperationAocD, Ber(0x30, recorded + type));
}

// The end-of-call form has one more sequence around the list and no subtotal marker, so 10 units
// give the argument 30 09 30 07 A1 05 30 03 02 01 0A.
QByteArray AocEFacility(uint16_t InvokeId, uint32_t Units) {
    // chargingUnitInfo { recordedUnitsList [1] { RecordedUnits { units } } }
    const QByteArray recorded = Ber(0xA1, Ber(0x30, BerInteger(Units)));
    return AocInvoke(InvokeId, OperationAocE, Ber(0x30, Ber(0x30, recorded)));
}

} // namespace q931

namespace {

struct TCallLine {
    int Line = 0;
    int64_t StartMs = 0;
    bool Incoming = true;
    QByteArray From;
    QByteArray To;
    bool Withheld = false;
    bool Missed = false;
    // Negative means not given; ParseCall then puts in 6000 for an incoming call and 5000 for an
    // outgoing one.
    int64_t RingMs = -1;
    int64_t TalkMs = 60'000;
    std::vector<uint32_t> AocD;
    std::optional<uint32_t> AocE;
    int Cause = 16;
    int Channel = 0; // 0 = first free
    uint16_t Cip = 16;
    // Empty leaves the choice to the direction: the remote side ends an incoming call, the local
    // side an outgoing one.
    std::optional<bool> RemoteHangup;
    bool DateTime = true;
};

// Collects a scenario line by line, then expands it once. ParseLine must have seen the whole text
// before Expand runs, since the date or an earlier call may stand further down. The builder keeps
// a reference to the caller's Error, which must outlive it.
class TBuilder {
public:
    TBuilder(const QString& Name, QString& Error) : FName(Name), FError(Error) {}

    bool Fail(int Line, const QString& What) {
        FError = QStringLiteral("%1:%2: %3").arg(FName).arg(Line).arg(What);
        return false;
    }

    bool ParseLine(int Line, const QByteArray& Raw);
    bool Expand(std::vector<TLineEvent>& Events);

private:
    bool ParseCall(int Line, int64_t At, const QList<QByteArray>& Words);
    bool ParseDrop(int Line, int64_t At, const QList<QByteArray>& Words);
    bool ExpandCall(const TCallLine& Call, std::vector<TLineEvent>& Events);
    void AddTrace(std::vector<TLineEvent>& Events, int64_t At, const TCallLine& Call,
                  uint8_t CallRef, bool ByNetwork, uint8_t Type, const QByteArray& Elements);

    QString FName;
    QString& FError;
    std::optional<QDate> FDate;
    // Raw records and line control (drop, wait) by line time.
    std::vector<std::pair<int64_t, TLineEvent>> FRecords;
    std::vector<TCallLine> FCalls;
    uint16_t FInvokeId = 0;
    uint8_t FPlciCounter = 0;
    uint8_t FCallRefCounter = 0;
    // Busy intervals of B1, B2 and of the call reference values.
    std::array<int64_t, 3> FChannelFreeAt{};
    // Each entry is the line time from which the value can be taken again. Index 0 stays unused in
    // both arrays, as B channels and call references count from 1.
    std::array<int64_t, 128> FCallRefFreeAt{};
};

std::optional<int64_t> ParseTime(const QByteArray& Word) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?$)"));
    const auto m = pattern.match(QString::fromLatin1(Word));
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
    if (h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    QString frac = m.captured(4);
    // Padding on the right makes .5 mean 500 ms and .05 mean 50 ms; read as plain numbers, both
    // would be 5.
    const int ms = frac.isEmpty() ? 0 : frac.leftJustified(3, QLatin1Char('0')).toInt();
    return ((h * 60 + mi) * 60 + s) * 1000LL + ms;
}

std::optional<int64_t> ParseSeconds(const QByteArray& Word) {
    bool ok = false;
    const double v = Word.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 86400)
        return std::nullopt;
    return int64_t(std::llround(v * 1000));
}

std::optional<uint32_t> ParseUnits(const QByteArray& Word) {
    bool ok = false;
    const uint v = Word.toUInt(&ok);
    if (!ok || v > 0xFFFF)
        return std::nullopt;
    return v;
}

bool IsNumber(const QByteArray& Word) {
    if (Word.isEmpty() || Word.size() > 20)
        return false;
    return std::all_of(Word.begin(), Word.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

QString TimeText(int64_t Ms) {
    Ms %= 86'400'000;
    return QStringLiteral("%1:%2:%3")
        .arg(Ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(Ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(Ms / 1000 % 60, 2, 10, QLatin1Char('0'));
}

bool TBuilder::ParseLine(int Line, const QByteArray& Raw) {
    QByteArray text = Raw;
    const int hash = text.indexOf('#');
    if (hash >= 0)
        text.truncate(hash);
    // simplified() folds runs of blanks and tabs into one space, so split gives no empty words,
    // except the single one that a blank or comment-only line leaves.
    const QList<QByteArray> words = text.simplified().split(' ');
    if (words.size() == 1 && words[0].isEmpty())
        return true;

    if (words[0] == "date") {
        if (words.size() != 2)
            return Fail(Line, QStringLiteral("expected: date YYYY-MM-DD"));
        const QDate d = QDate::fromString(QString::fromLatin1(words[1]), Qt::ISODate);
        if (!d.isValid())
            return Fail(Line,
                        QStringLiteral("invalid date '%1'").arg(QString::fromLatin1(words[1])));
        // A later date line replaces an earlier one, and since calls are expanded afterwards, the
        // last date counts for the calls above it too.
        FDate = d;
        return true;
    }

    const auto at = ParseTime(words[0]);
    if (!at)
        return Fail(Line, QStringLiteral("expected a time HH:MM:SS[.mmm] or 'date', found '%1'")
                              .arg(QString::fromLatin1(words[0])));
    if (words.size() < 2)
        return Fail(Line,
                    QStringLiteral("expected 'record', 'call', 'drop' or 'wait' after the time"));

    if (words[1] == "record") {
        QByteArray hex;
        for (int i = 2; i < words.size(); ++i)
            hex += words[i];
        // This check is needed because fromHex skips characters that are not hex digits instead of
        // failing.
        const bool hexOnly = std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        });
        if (hex.isEmpty() || !hexOnly || hex.size() % 2 != 0)
            return Fail(Line, QStringLiteral("a record is an even number of hex digits"));
        TLineEvent e;
        e.Kind = TLineEvent::TKind::Trace;
        e.Record = QByteArray::fromHex(hex);
        if (e.Record.size() > 255)
            return Fail(Line, QStringLiteral("a record holds at most 255 bytes, this one %1")
                                  .arg(e.Record.size()));
        FRecords.emplace_back(*at, e);
        return true;
    }
    if (words[1] == "call")
        return ParseCall(Line, *at, words);
    if (words[1] == "drop")
        return ParseDrop(Line, *at, words);
    if (words[1] == "wait") {
        TLineEvent e;
        if (words.size() == 3 && words[2] == "trace")
            e.Kind = TLineEvent::TKind::WaitTrace;
        else if (words.size() == 3 && words[2] == "listen")
            e.Kind = TLineEvent::TKind::WaitListen;
        else
            return Fail(Line, QStringLiteral("expected 'wait trace' or 'wait listen'"));
        FRecords.emplace_back(*at, e);
        return true;
    }
    return Fail(Line, QStringLiteral("unknown keyword '%1'").arg(QString::fromLatin1(words[1])));
}

bool TBuilder::ParseDrop(int Line, int64_t At, const QList<QByteArray>& Words) {
    TLineEvent e;
    e.Kind = TLineEvent::TKind::Drop;
    for (int i = 2; i < Words.size(); ++i) {
        const QByteArray& w = Words[i];
        const std::optional<int64_t> ms =
            w.startsWith("refuse=") ? ParseSeconds(w.mid(7)) : std::nullopt;
        if (!ms)
            return Fail(Line, QStringLiteral("expected 'drop' or 'drop refuse=SECONDS', found '%1'")
                                  .arg(QString::fromLatin1(w)));
        e.RefuseMs = *ms;
    }
    FRecords.emplace_back(At, e);
    return true;
}

// Only checks and stores the options; channel, call reference and messages wait for Expand, which
// takes the calls in order of time. A repeated key replaces the earlier value, except aocd, which
// adds to the list.
bool TBuilder::ParseCall(int Line, int64_t At, const QList<QByteArray>& Words) {
    TCallLine c;
    c.Line = Line;
    c.StartMs = At;
    if (Words.size() < 3 || (Words[2] != "in" && Words[2] != "out"))
        return Fail(Line, QStringLiteral("expected 'call in' or 'call out'"));
    c.Incoming = Words[2] == "in";
    for (int i = 3; i < Words.size(); ++i) {
        const QByteArray& w = Words[i];
        if (w == "missed") {
            c.Missed = true;
            continue;
        }
        if (w == "withheld") {
            c.Withheld = true;
            continue;
        }
        const int eq = w.indexOf('=');
        if (eq <= 0)
            return Fail(Line, QStringLiteral("unknown call word '%1'").arg(QString::fromLatin1(w)));
        const QByteArray key = w.left(eq), value = w.mid(eq + 1);
        auto bad = [&] {
            return Fail(Line, QStringLiteral("invalid value for %1: '%2'")
                                  .arg(QString::fromLatin1(key), QString::fromLatin1(value)));
        };
        if (key == "from" || key == "to") {
            if (key == "from" && value == "withheld") {
                c.Withheld = true;
                continue;
            }
            if (!IsNumber(value))
                return bad();
            (key == "from" ? c.From : c.To) = value;
        } else if (key == "ring" || key == "talk") {
            const auto ms = ParseSeconds(value);
            if (!ms)
                return bad();
            (key == "ring" ? c.RingMs : c.TalkMs) = *ms;
        } else if (key == "aocd") {
            for (const QByteArray& u : value.split(',')) {
                const auto units = ParseUnits(u);
                if (!units)
                    return bad();
                c.AocD.push_back(*units);
            }
        } else if (key == "aoce") {
            const auto units = ParseUnits(value);
            if (!units)
                return bad();
            c.AocE = *units;
        } else if (key == "cause") {
            bool ok = false;
            c.Cause = value.toInt(&ok);
            if (!ok || c.Cause < 0 || c.Cause > 127)
                return bad();
        } else if (key == "channel") {
            bool ok = false;
            c.Channel = value.toInt(&ok);
            if (!ok || c.Channel < 1 || c.Channel > 2)
                return bad();
        } else if (key == "cip") {
            bool ok = false;
            c.Cip = uint16_t(value.toUInt(&ok));
            if (!ok || !FindService(c.Cip))
                return Fail(Line, QStringLiteral("unsupported cip '%1' (1, 2, 4, 16 or 17)")
                                      .arg(QString::fromLatin1(value)));
        } else if (key == "hangup") {
            if (value != "remote" && value != "local")
                return bad();
            c.RemoteHangup = value == "remote";
        } else if (key == "datetime") {
            if (value != "yes" && value != "no")
                return bad();
            c.DateTime = value == "yes";
        } else {
            return Fail(Line,
                        QStringLiteral("unknown call key '%1'").arg(QString::fromLatin1(key)));
        }
    }
    // An incoming call may lack a from number only if it is withheld. If both are given,
    // ExpandCall leaves the digits out of what it sends.
    if (c.Incoming ? (c.To.isEmpty() || (c.From.isEmpty() && !c.Withheld))
                   : (c.To.isEmpty() || c.From.isEmpty()))
        return Fail(Line, c.Incoming
                              ? QStringLiteral(
                                    "an incoming call needs from=NUMBER (or withheld) and to=MSN")
                              : QStringLiteral("an outgoing call needs from=MSN and to=NUMBER"));
    if (!c.Incoming && c.Withheld)
        return Fail(Line, QStringLiteral("'withheld' applies to incoming calls"));
    if (c.RingMs < 0)
        c.RingMs = c.Incoming ? 6000 : 5000;
    FCalls.push_back(c);
    return true;
}

void TBuilder::AddTrace(std::vector<TLineEvent>& Events, int64_t At, const TCallLine& Call,
                        uint8_t CallRef, bool ByNetwork, uint8_t Type, const QByteArray& Elements) {
    // The call reference flag is 0 in messages of the side that chose the
    // call reference (the network for incoming calls, the user for outgoing).
    const bool byOriginator = ByNetwork == Call.Incoming;
    TLineEvent e;
    e.AtMs = At;
    e.Kind = TLineEvent::TKind::Trace;
    // After the link header come the protocol, the call reference length 1, the reference and the
    // message type. For an outgoing call with reference 5, the user's messages carry 05 and the
    // network's 85.
    e.Record = Bytes({LinkLevelD3, ByNetwork ? FromNetwork : FromUser, ProtocolQ931, 1,
                      uint8_t((byOriginator ? 0x00 : 0x80) | CallRef), Type}) +
               Elements;
    Events.push_back(e);
}

// Appends the events of one call, not strictly by time; Expand sorts them, and its stable sort
// keeps the order given here within the same millisecond. Calls must come in by rising start time,
// because only the latest end of each channel and reference is kept.
bool TBuilder::ExpandCall(const TCallLine& c, std::vector<TLineEvent>& Events) {
    const bool remote = c.RemoteHangup.value_or(c.Incoming);
    const int64_t answerAt = c.StartMs + c.RingMs;
    const int64_t clearAt = c.Missed ? answerAt : answerAt + c.TalkMs;
    // The 100 ms cover the release exchange below, whose last message goes out at clearAt + 100.
    // With the default times, an incoming call at 08:00:00 frees its channel at 08:01:06.1.
    const int64_t freeAt = clearAt + 100;

    int channel = c.Channel;
    // A result of 0 means that both channels are busy. The next test must look at that first; it
    // also rejects a channel asked for by number that is still in use, with no move to the other
    // one.
    if (channel == 0)
        channel = FChannelFreeAt[1] <= c.StartMs ? 1 : FChannelFreeAt[2] <= c.StartMs ? 2 : 0;
    if (channel == 0 || FChannelFreeAt[channel] > c.StartMs)
        return Fail(c.Line, QStringLiteral("no free B channel at %1").arg(TimeText(c.StartMs)));
    FChannelFreeAt[channel] = freeAt;

    uint8_t cr = 0;
    // Starts after the last reference used and goes round 1 to 127, where 127 % 127 + 1 leads back
    // to 1; after 127 tries each value has been tested once. The value has only seven bits, since
    // the eighth is the flag that AddTrace sets.
    for (int tries = 0; tries < 127 && cr == 0; ++tries) {
        FCallRefCounter = uint8_t(FCallRefCounter % 127 + 1);
        if (FCallRefFreeAt[FCallRefCounter] <= c.StartMs)
            cr = FCallRefCounter;
    }
    if (cr == 0)
        return Fail(c.Line, QStringLiteral("no free call reference"));
    FCallRefFreeAt[cr] = freeAt;

    const TService& service = *FindService(c.Cip);
    const QByteArray bearer =
        Element(IeBearerCapability, QByteArray(reinterpret_cast<const char*>(service.Bearer.data()),
                                               service.BearerLength));
    const QByteArray hlc =
        service.Hlc ? Element(IeHighLayerCompatibility, Bytes({0x91, service.Hlc})) : QByteArray();
    const QByteArray exclusive =
        Element(IeChannelIdentification, Bytes({uint8_t(ChannelExclusive | channel)}));
    const QByteArray called = Element(IeCalledPartyNumber, Bytes({CalledTypePlan}) + c.To);

    if (c.Incoming) {
        const uint8_t presentation =
            c.Withheld ? PresentationRestrictedNetwork : PresentationAllowedNetwork;
        const QByteArray callingDigits = c.Withheld ? QByteArray() : c.From;
        const QByteArray calling =
            Element(IeCallingPartyNumber, Bytes({NumberTypePlan, presentation}) + callingDigits);
        AddTrace(Events, c.StartMs, c, cr, true, q931::Setup,
                 bearer + exclusive + calling + called + hlc);

        TLineEvent offer;
        offer.AtMs = c.StartMs;
        offer.Kind = TLineEvent::TKind::ConnectInd;
        // The counter is eight bits wide and skips 0 when it wraps, so PLCIs run 0x0101, 0x0201 up
        // to 0xFF01 and then start again at 0x0101.
        offer.Plci = uint16_t((++FPlciCounter == 0 ? ++FPlciCounter : FPlciCounter) << 8 | 0x01);
        offer.Cip = c.Cip;
        offer.CalledNumber = Bytes({CalledTypePlan}) + c.To;
        offer.CallingNumber = Bytes({NumberTypePlan, presentation}) + callingDigits;
        Events.push_back(offer);

        // Half the ring time caps the delay, so that ALERTING never lands after CONNECT: ringing
        // for 6000 ms gives 200, for 100 ms gives 50.
        AddTrace(Events, c.StartMs + std::min<int64_t>(200, c.RingMs / 2), c, cr, false,
                 q931::Alerting, {});
        if (!c.Missed) {
            AddTrace(Events, answerAt, c, cr, false, q931::Connect, {});
            AddTrace(Events, answerAt + 50, c, cr, true, q931::ConnectAcknowledge, {});
        }
        TLineEvent end;
        end.AtMs = clearAt;
        end.Kind = TLineEvent::TKind::DisconnectInd;
        end.Plci = offer.Plci;
        // The Q.931 cause goes into the low byte with its top bit set: 16 gives 0x3490.
        end.Reason = uint16_t(0x3480 | c.Cause);
        Events.push_back(end);
    } else {
        // An outgoing call gets no ConnectInd or DisconnectInd event: it shows in the trace only.
        const QByteArray calling = Element(
            IeCallingPartyNumber, Bytes({NumberTypePlan, PresentationAllowedUser}) + c.From);
        AddTrace(Events, c.StartMs, c, cr, false, q931::Setup,
                 Bytes({IeSendingComplete}) + bearer +
                     Element(IeChannelIdentification, Bytes({ChannelAny})) + calling + called +
                     hlc);
        // A quarter and a half of the ring time as upper limits keep CALL PROCEEDING, ALERTING and
        // CONNECT in this order: 5000 ms gives 100 and 1000, 400 ms gives 100 and 200.
        AddTrace(Events, c.StartMs + std::min<int64_t>(100, c.RingMs / 4), c, cr, true,
                 q931::CallProceeding, exclusive);
        AddTrace(Events, c.StartMs + std::min<int64_t>(1000, c.RingMs / 2), c, cr, true,
                 q931::Alerting, {});
        if (!c.Missed) {
            QByteArray connect;
            if (FDate && c.DateTime) {
                // A call answered past midnight gets the next day's date: one that starts at
                // 23:59:58 and rings for 5 s is answered at 86403000 ms, which gives 00:00:03 one
                // day on.
                const int64_t t = answerAt % 86'400'000;
                const QDate d = FDate->addDays(answerAt / 86'400'000);
                connect =
                    Element(IeDateTime, Bytes({uint8_t(d.year() % 100), uint8_t(d.month()),
                                               uint8_t(d.day()), uint8_t(t / 3'600'000),
                                               uint8_t(t / 60'000 % 60), uint8_t(t / 1000 % 60)}));
            }
            AddTrace(Events, answerAt, c, cr, true, q931::Connect, connect);
            AddTrace(Events, answerAt + 50, c, cr, false, q931::ConnectAcknowledge, {});
        }
    }

    if (!c.Missed) {
        const int64_t n = int64_t(c.AocD.size());
        // The n values split the talk time into n + 1 equal parts: three in 60 s come 15, 30 and
        // 45 s after the answer. A missed call has no talk time, so its aocd values are not sent.
        for (int64_t i = 0; i < n; ++i)
            AddTrace(Events, answerAt + c.TalkMs * (i + 1) / (n + 1), c, cr, true, q931::Facility,
                     q931::AocDFacility(++FInvokeId, c.AocD[size_t(i)]));
    }

    // Built after the running charges, so its invoke identifier follows theirs. The total must
    // ride on a message from the network: DISCONNECT if the remote side hangs up, RELEASE if the
    // local side does. A missed call sends it as well.
    const QByteArray aoce = c.AocE ? q931::AocEFacility(++FInvokeId, *c.AocE) : QByteArray();
    if (remote) {
        AddTrace(Events, clearAt, c, cr, true, q931::Disconnect,
                 Element(IeCause, Bytes({CauseLocationLocalNetwork, uint8_t(0x80 | c.Cause)})) +
                     aoce);
        AddTrace(Events, clearAt + 50, c, cr, false, q931::Release, {});
        AddTrace(Events, clearAt + 100, c, cr, true, q931::ReleaseComplete, {});
    } else {
        AddTrace(Events, clearAt, c, cr, false, q931::Disconnect,
                 Element(IeCause, Bytes({CauseLocationUser, uint8_t(0x80 | c.Cause)})));
        AddTrace(Events, clearAt + 50, c, cr, true, q931::Release, aoce);
        AddTrace(Events, clearAt + 100, c, cr, false, q931::ReleaseComplete, {});
    }
    for (auto& e : Events)
        if (e.Kind == TLineEvent::TKind::Trace && e.Record.size() > 255)
            return Fail(c.Line, QStringLiteral("the call's messages exceed 255 bytes"));
    return true;
}

bool TBuilder::Expand(std::vector<TLineEvent>& Events) {
    std::vector<std::pair<int64_t, TLineEvent>> all;
    // Channels and call references are handed out in this order, so an earlier call must come
    // first even if the file lists it later. For equal start times, file order decides which call
    // chooses first.
    std::stable_sort(FCalls.begin(), FCalls.end(),
                     [](const TCallLine& a, const TCallLine& b) { return a.StartMs < b.StartMs; });
    for (const TCallLine& c : FCalls) {
        std::vector<TLineEvent> callEvents;
        if (!ExpandCall(c, callEvents))
            return false;
        for (auto& e : callEvents)
            all.emplace_back(e.AtMs, e);
    }
    // Calls went in first, so at equal times their events precede raw records, drops and waits.
    for (auto& r : FRecords)
        all.push_back(r);
    // Raw records and calls in one timeline; equal times keep file order
    // within their kind.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The first event moves to 0: if it is at 08:00:00, one at 08:00:06 gets AtMs 6000. Raw
    // records and control events get their AtMs only here; until then their time is just the first
    // half of the pair.
    const int64_t base = all.empty() ? 0 : all.front().first;
    Events.clear();
    Events.reserve(all.size());
    for (auto& [at, e] : all) {
        e.AtMs = at - base;
        Events.push_back(std::move(e));
    }
    return true;
}

} // namespace

std::optional<TScenario> TScenario::Parse(const QByteArray& Text, const QString& Name,
                                          QString& Error) {
    TBuilder builder(Name, Error);
    const QList<QByteArray> lines = Text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (!builder.ParseLine(i + 1, line))
            return std::nullopt;
    }
    TScenario s;
    if (!builder.Expand(s.FEvents))
        return std::nullopt;
    return s;
}

} // namespace linesim
