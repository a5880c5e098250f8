/*
 * Feeds hand-written trace records to TD3Access and compares the text lines and the events that
 * come out. TDecoderUnderTest binds a handler to each event, notes the event as one line of text
 * and returns the lines a record added, so table rows can state both results as plain byte arrays.
 * The table tests decode the same record again in a decoder that keeps no text, because events
 * must not depend on whether lines are built. Element and facility rows put a fixed header in
 * front and compare only what follows it. The remaining tests cover cut records, the mirror sink,
 * and handlers that throw, rebind themselves or decode again while a record is being processed.
 */
#include "D3Access.h"
#include "Exception.h"

#include <QtTest>

using TLines = QList<QByteArray>;
using TEvents = QList<QByteArray>;

namespace {

// A record as it would come from the trace, written as hex with blanks.
QByteArray Hex(const char* Text) {
    // fromHex skips characters that are not hex digits, so the blanks between octets serve only
    // the reader.
    return QByteArray::fromHex(Text);
}

// Makes raw number bytes comparable as text: octets outside 0x20 to 0x7E, the quote and the
// backslash become \x and two upper-case digits. The octets 00 22 39 give "\x00\x229", which stays
// unambiguous because a real quote or backslash cannot appear unescaped inside the quotes.
QByteArray Quoted(const QByteArray& Bytes) {
    QByteArray text = "\"";
    for (const char c : Bytes) {
        // Where char is signed, 0xE4 would be negative; as uint8_t it is 228 and its hex form has
        // two digits.
        const auto octet = uint8_t(c);
        if (octet < 0x20 || octet > 0x7E || c == '"' || c == '\\')
            text += "\\x" + QByteArray::number(octet, 16).toUpper().rightJustified(2, '0');
        else
            text += c;
    }
    return text + "\"";
}

// Collects the lines a sink gets.
class TRecordingSink : public TLineSink {
public:
    // Copies the bytes, so the collected lines do not depend on how long the view stays valid.
    void AddLine(QByteArrayView Line) override { Lines.append(Line.toByteArray()); }
    TLines Lines;
};

// A decoder whose every event is written down as one text line, and which
// checks that Sender is the decoder.
class TDecoderUnderTest {
public:
    // The handlers hold this, so the object has to stay where it was built. They are bound in the
    // constructor body, when Events and LinesAtEvent, declared after Decoder, already exist.
    explicit TDecoderUnderTest(TTraceHistory History = TTraceHistory::Kept)
        : Decoder(nullptr, History) {
        using N = QByteArray;
        // One factory serves both call events. Name is captured as a pointer, which is enough
        // because string literals live as long as the program.
        const auto call = [this](const char* Name) {
            return [this, Name](QObject* Sender, int32_t Cr, const QByteArray& Called,
                                const QByteArray& Calling) {
                Note(Sender, N(Name) + " cr=" + N::number(Cr) + " called=" + Quoted(Called) +
                                 " calling=" + Quoted(Calling));
            };
        };
        // Units is unsigned and written as such, so a charge with all 32 bits set reads 4294967295
        // and not -1.
        const auto charge = [this](const char* Name) {
            return [this, Name](QObject* Sender, int32_t Cr, uint32_t Units) {
                Note(Sender, N(Name) + " cr=" + N::number(Cr) + " units=" + N::number(Units));
            };
        };
        Decoder.SetOnIncomingCall(call("IncomingCall"));
        Decoder.SetOnOutgoingCall(call("OutgoingCall"));
        Decoder.SetOnConnect(
            [this](QObject* Sender, int32_t Cr) { Note(Sender, "Connect cr=" + N::number(Cr)); });
        Decoder.SetOnDisconnect([this](QObject* Sender, int32_t Cr, int32_t Cause) {
            Note(Sender, "Disconnect cr=" + N::number(Cr) + " cause=" + N::number(Cause));
        });
        Decoder.SetOnAOCDCharge(charge("AOCDCharge"));
        Decoder.SetOnAOCECharge(charge("AOCECharge"));
        // The event carries no second, although the trace lines show one when the record has it.
        Decoder.SetOnTimeDate([this](QObject* Sender, uint8_t Y, uint8_t Mo, uint8_t D, uint8_t H,
                                     uint8_t Mi) {
            Note(Sender, "TimeDate year=" + N::number(Y) + " month=" + N::number(Mo) + " day=" +
                             N::number(D) + " hour=" + N::number(H) + " minute=" + N::number(Mi));
        });
    }

    // Decodes one record; returns the lines it added.
    TLines Decode(const QByteArray& Record) {
        // The line list grows over all records of this decoder, so the count before decoding marks
        // where the new block begins. Without history the count stays 0 and the result is empty;
        // tests of such a decoder call DecodeD3Message directly.
        const qsizetype first = Decoder.TraceLines().Count();
        Decoder.DecodeD3Message(Record);
        TLines lines;
        for (qsizetype i = first; i < Decoder.TraceLines().Count(); ++i)
            lines.append(Decoder.TraceLines().Line(i).toByteArray());
        return lines;
    }

    // Public so that tests can rebind events, set a mirror or read the whole line list; a rebound
    // event no longer reaches Events.
    TD3Access Decoder;
    TEvents Events;
    // Lines written by the time each event was raised.
    QList<qsizetype> LinesAtEvent;

private:
    // A failed QCOMPARE marks the test as failed and returns from Note alone, so the event is then
    // missing from Events too. Both lists grow together: entry i of LinesAtEvent belongs to entry
    // i of Events.
    void Note(QObject* Sender, const QByteArray& Event) {
        QCOMPARE(Sender, &Decoder);
        Events.append(Event);
        LinesAtEvent.append(Decoder.TraceLines().Count());
    }
};

// The events of Record from a decoder without history or mirror, which
// builds no lines: they must be those of a decoder that writes them.
TEvents EventsWithoutText(const QByteArray& Record) {
    // Decode would return no lines here, so the record goes straight to the decoder and only the
    // noted events count.
    TDecoderUnderTest d(TTraceHistory::None);
    d.Decoder.DecodeD3Message(Record);
    return d.Events;
}

// The header lines of the element rows: D3, incoming, Q.931, call reference
// 5 sent from the originating side, FACILITY (which raises no event itself).
const char ElementHeader[] = "02 01 08 01 05 62";
// These lines must match ElementHeader one for one, since elements() uses their number to find
// where the lines of the element begin. The texts are compared byte for byte, including their
// spelling.
const TLines ElementHeaderLines = {
    "Link level: D3-Channel",
    "Message direction: Incomming",
    "Protocol discriminator: Recommendation Q.931/I.451 user-network call control messages",
    "Call reference length: 1",
    "Call reference: The message is sent from the side that originates the call reference.",
    "Call reference number: 5",
    "Message type: FACILITY",
};

// AOC-D and AOC-E invokes as networks send them.
const char AocD[] = "1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 30 03 02 01 05 82 01 00";
// The nested lengths have to fit when octets are added or removed: 0x15 counts the 21 octets
// behind it, 0x12 the 18 behind the invoke's length, and the last octet, 0C, is the 12 units.
const char AocE[] = "1C 15 91 A1 12 02 02 00 02 02 01 24 30 09 30 07 A1 05 30 03 02 01 0C";

// The lines of an invoke up to its operation value.
TLines AocInvokeLines(int FacilityLength, int InvokeLength, int InvokeId = 1) {
    // The fixed "Integer length" lines hold for an invoke id of two octets and an operation value
    // of one. There are ten lines, and a row for a cut record takes the first few with mid().
    return {
        "   Information element: Facility",
        "      Facility length: " + QByteArray::number(FacilityLength),
        "         Suplementary service",
        "            Invoke constructed context",
        "               Invoke constructed context length: " + QByteArray::number(InvokeLength),
        "                  Integer",
        "                     Integer length: 2",
        "                     Invoke ID: " + QByteArray::number(InvokeId),
        "                  Integer",
        "                     Integer length: 1",
    };
}

} // namespace

// Qt Test runs each slot once per row of the _data slot with the same name, or just once where
// there is none. The tests build their own decoders, so none relies on lines or events left by
// another.
class TestD3Access : public QObject {
    Q_OBJECT
private slots:
    void header_data();
    void header();
    void elements_data();
    void elements();
    void facility_data();
    void facility();
    void chargeEventComesBeforeChargeTypeLines();
    void shortenedRecordsStayInside();
    void numbersKeepRawBytesInEventsOnly();
    void mirrorGetsLinesWhileSet();
    void decoderWithoutHistoryKeepsNothing();
    void sameRecordTwiceGivesEverythingTwice();
    void noHandlersStillWritesAllLines();
    void handlerErrorComesAfterTheRecord();
    void callSideDuringTheEvents_data();
    void callSideDuringTheEvents();
    void handlerMayReassignItsEvent();
    void handlerMayChangeTheCallersRecord();
    void causeToText_data();
    void causeToText();
};

// ---------------------------------------------------------------------------
// Whole records: header lines, the element loop and the message-level events.

void TestD3Access::header_data() {
    // The record is complete here, from the link level octet on, unlike the element tables, which
    // add a header.
    QTest::addColumn<QByteArray>("record");
    // An empty list means that the lines are not compared. That cannot be mistaken for an expected
    // result, because even an empty record writes one empty line.
    QTest::addColumn<TLines>("lines");
    QTest::addColumn<TEvents>("events");

    const QByteArray d3 = "Link level: D3-Channel";
    const QByteArray in = "Message direction: Incomming";
    const QByteArray out = "Message direction: Outgoing";
    const QByteArray q931 =
        "Protocol discriminator: Recommendation Q.931/I.451 user-network call control messages";
    const QByteArray from =
        "Call reference: The message is sent from the side that originates the call reference.";
    const QByteArray to =
        "Call reference: The message is sent to the side that originates the call reference.";

    // With a length of 0 the next octet, 07, is already the message type, and the event reports
    // call reference 0.
    QTest::newRow("no call reference")
        << Hex("02 01 08 00 07")
        << TLines{d3, in, q931, "Call reference length: 0", "Message type: CONNECT", ""}
        << TEvents{"Connect cr=0"};
    // 0x85 is the flag 0x80 plus the value 5. The direction octet 02 makes the SETUP an outgoing
    // call, and numbers that were not sent arrive as empty arrays.
    QTest::newRow("flag set: sent to, value 5")
        << Hex("02 02 08 01 85 05") << TLines{d3,
                                              out,
                                              q931,
                                              "Call reference length: 1",
                                              to,
                                              "Call reference number: 5",
                                              "Message type: SETUP",
                                              ""}
        << TEvents{"OutgoingCall cr=5 called=\"\" calling=\"\""};
    // 0x7F has the flag bit clear and all value bits set, which gives 127. Without a Cause element
    // the event reports cause 0.
    QTest::newRow("all seven value bits") << Hex("02 01 08 01 7F 45")
                                          << TLines{d3,
                                                    in,
                                                    q931,
                                                    "Call reference length: 1",
                                                    from,
                                                    "Call reference number: 127",
                                                    "Message type: DISCONNECT",
                                                    ""}
                                          << TEvents{"Disconnect cr=127 cause=0"};
    // 0x81 gives flag and value 1. The 22 is stepped over by the length of 2, so 5A is found as
    // the message type; reading it one octet early would give an unknown type.
    QTest::newRow("two octets: first one read, both skipped")
        << Hex("02 02 08 02 81 22 5A")
        << TLines{d3,
                  out,
                  q931,
                  "Call reference length: 2",
                  to,
                  "Call reference number: 1",
                  "Message type: RELEASE COMPLETE",
                  ""}
        << TEvents{"Disconnect cr=1 cause=0"};
    // Each header field falls back to its own text and decoding goes on. Direction 03 is neither
    // incoming nor outgoing, so the SETUP has no event to raise.
    QTest::newRow("unknown header values, SETUP in no direction")
        << Hex("07 03 41 01 05 05")
        << TLines{"Link level: Unknow",
                  "Message direction: Unknow",
                  "Protocol discriminator: Reserved",
                  "Call reference length: 1",
                  from,
                  "Call reference number: 5",
                  "Message type: SETUP",
                  ""}
        << TEvents{};
    // The link level changes only its own line; CONNECT ACKNOWLEDGE, unlike CONNECT, raises no
    // event.
    QTest::newRow("other link levels") << Hex("04 02 08 00 0F")
                                       << TLines{"Link level: B3-Channel",
                                                 out,
                                                 q931,
                                                 "Call reference length: 0",
                                                 "Message type: CONNECT ACKNOWLEDGE",
                                                 ""}
                                       << TEvents{};
    // 1E has bit 8 clear, so its length octet 02 tells how far to skip. 90 and A1 have bit 8 set
    // and stand alone as single octets; treating 90 as an element with a length would swallow the
    // A1.
    QTest::newRow("unknown message type and elements")
        << Hex("01 01 08 01 05 02 1E 02 00 00 90 A1")
        << TLines{"Link level: D2-Channel",
                  in,
                  q931,
                  "Call reference length: 1",
                  from,
                  "Call reference number: 5",
                  "Message type: Unknown (0x02)",
                  "   Information element: Unknow (0x1E)",
                  "   Information element: Unknow (0x90)",
                  "   Information element: Sending complete",
                  ""}
        << TEvents{};
    // The length 4 covers C1 and three digits. The digits appear both in the lines and in the
    // event, which is raised once the elements are through.
    QTest::newRow("incoming SETUP with called number only")
        << Hex("02 01 08 01 05 05 70 04 C1 31 32 33")
        << TLines{d3,
                  in,
                  q931,
                  "Call reference length: 1",
                  from,
                  "Call reference number: 5",
                  "Message type: SETUP",
                  "   Information element: Called party number",
                  "      Type of number: Subscriber number",
                  "      Numbering plan: ISDN/telephony numbering plan",
                  "      Number digits: 123",
                  ""}
        << TEvents{"IncomingCall cr=5 called=\"123\" calling=\"\""};
    // The record holds calling 1, called 9, calling 2 and called 8 in this order. Each later
    // element replaces the earlier one of its kind, and the event comes after the last.
    QTest::newRow("last number of each kind wins")
        << Hex("02 02 08 01 05 05 6C 02 81 31 70 02 81 39 6C 02 81 32 70 02 81 38") << TLines{}
        << TEvents{"OutgoingCall cr=5 called=\"8\" calling=\"2\""};
    // 0x90 and 0x91 without bit 8 are 16 and 17, and the event carries the later one.
    QTest::newRow("second cause wins") << Hex("02 01 08 01 05 45 08 02 80 90 08 02 80 91")
                                       << TLines{} << TEvents{"Disconnect cr=5 cause=17"};
    // Same type and cause as in the next row; the direction alone decides. Incoming, the RELEASE
    // is silent, while outgoing it raises Disconnect with cause 16.
    QTest::newRow("RELEASE from the network raises nothing")
        << Hex("02 01 08 01 85 4D 08 02 80 90") << TLines{} << TEvents{};
    QTest::newRow("RELEASE towards the network")
        << Hex("02 02 08 01 05 4D 08 02 80 90") << TLines{} << TEvents{"Disconnect cr=5 cause=16"};
    QTest::newRow("ALERTING raises nothing") << Hex("02 01 08 01 85 01") << TLines{} << TEvents{};
    QTest::newRow("SETUP ACKNOWLEDGE raises nothing")
        << Hex("02 01 08 01 85 0D 18 01 89") << TLines{} << TEvents{};
    // The charge is an element event raised during the element walk; message type 62 has no event
    // of its own.
    QTest::newRow("FACILITY raises only its charge")
        << (Hex("02 01 08 01 85 62") + Hex(AocD)) << TLines{} << TEvents{"AOCDCharge cr=5 units=5"};
    // The five octets 63 0C 1F 17 3B are 99, 12, 31, 23 and 59. TimeDate is raised while its
    // element is read, Connect only after the element loop.
    QTest::newRow("element events come before the message event")
        << Hex("02 01 08 01 85 07 29 05 63 0C 1F 17 3B") << TLines{}
        << TEvents{"TimeDate year=99 month=12 day=31 hour=23 minute=59", "Connect cr=5"};

    // Records that end early: what exists is written, the block still ends
    // with its empty line, and the message event needs the message type.
    QTest::newRow("empty record") << QByteArray() << TLines{""} << TEvents{};
    // Each header octet that exists still gets its line, and the closing empty line follows at
    // once.
    QTest::newRow("link level only") << Hex("02") << TLines{d3, ""} << TEvents{};
    QTest::newRow("call reference octet missing")
        << Hex("02 01 08 01") << TLines{d3, in, q931, "Call reference length: 1", ""} << TEvents{};
    // The call reference is complete, but without a message type there is nothing to choose an
    // event by.
    QTest::newRow("message type missing")
        << Hex("02 01 08 01 05")
        << TLines{d3, in, q931, "Call reference length: 1", from, "Call reference number: 5", ""}
        << TEvents{};
    // The first octet of the call reference, 05, is read, then the skip of 255 octets leaves the
    // record. The 45 that looks like a DISCONNECT belongs to the skipped part, so neither a type
    // line nor an event appears.
    QTest::newRow("call reference longer than the record")
        << Hex("02 02 08 FF 05 45 08 02 80 90")
        << TLines{d3, out, q931, "Call reference length: 255", from, "Call reference number: 5", ""}
        << TEvents{};
    // The element is named from its identifier; without a length octet no field follows, so the
    // cause in the event stays 0.
    QTest::newRow("identifier without length octet") << Hex("02 01 08 01 05 45 08")
                                                     << TLines{d3,
                                                               in,
                                                               q931,
                                                               "Call reference length: 1",
                                                               from,
                                                               "Call reference number: 5",
                                                               "Message type: DISCONNECT",
                                                               "   Information element: Cause",
                                                               ""}
                                                     << TEvents{"Disconnect cr=5 cause=0"};
    // The length claims nine octets and two exist. Both fields are read from where they stand,
    // then stepping by nine passes the end and the loop stops; the cause 16 still reaches the
    // event.
    QTest::newRow("length octet past the end ends the loop")
        << Hex("02 01 08 01 05 45 08 09 80 90")
        << TLines{d3,
                  in,
                  q931,
                  "Call reference length: 1",
                  from,
                  "Call reference number: 5",
                  "Message type: DISCONNECT",
                  "   Information element: Cause",
                  "      Coding standard: CCITT standardized coding",
                  "      Location: User (U)",
                  "      Class: Normal event",
                  "      Cause: Normal call clearing",
                  "      *** INCOMPLETE ***",
                  ""}
        << TEvents{"Disconnect cr=5 cause=16"};
}

// Runs one header row: lines and events from a decoder with history, then the events once more
// from one without text.
void TestD3Access::header() {
    QFETCH(QByteArray, record);
    QFETCH(TLines, lines);
    QFETCH(TEvents, events);

    TDecoderUnderTest d;
    const TLines written = d.Decode(record);
    if (!lines.isEmpty())
        QCOMPARE(written, lines);
    // Comes before last(), which may not be called on an empty list.
    QVERIFY(!written.isEmpty());
    QCOMPARE(written.last(), QByteArray());
    QCOMPARE(d.Events, events);
    // A second decoder sees the same record without history or mirror; a difference would mean
    // that an event depends on line building.
    QCOMPARE(EventsWithoutText(record), events);
}

// ---------------------------------------------------------------------------
// One element after a fixed header: exactly the element's lines and events.

void TestD3Access::elements_data() {
    // Only the element itself, from its identifier on; elements() puts ElementHeader in front. Its
    // message type FACILITY has no event, so the events column lists just what the element raises.
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<TLines>("lines");
    QTest::addColumn<TEvents>("events");

    const QByteArray ccitt = "      Coding standard: CCITT standardized coding";
    // Closes each bearer capability and cause block below once its fields were read, also when the
    // element has all its octets.
    const QByteArray incomplete = "      *** INCOMPLETE ***";
    const QByteArray isdnPlan = "      Numbering plan: ISDN/telephony numbering plan";

    // Bearer capability
    const QByteArray bc = "   Information element: Bearer capability";
    // 0x80 gives coding standard 0 and capability 0. The octets 90 and A3 are stepped over by the
    // length and have no lines of their own.
    QTest::newRow("bearer speech")
        << Hex("04 03 80 90 A3")
        << TLines{bc, ccitt, "      Information transfer capability: Speech", incomplete}
        << TEvents{};
    // 0x88 differs from speech in the low five bits, which are 8 here.
    QTest::newRow("bearer unrestricted digital")
        << Hex("04 02 88 90")
        << TLines{bc, ccitt,
                  "      Information transfer capability: Unrestricted digital information",
                  incomplete}
        << TEvents{};
    // 0xE2 is 1110 0010: bits 7 and 6 select coding standard 3, and the low five bits give 2, a
    // value without a capability text.
    QTest::newRow("bearer network standard, reserved capability")
        << Hex("04 01 E2")
        << TLines{bc, "      Coding standard: Standard defined for the network on the network side",
                  "      Information transfer capability: Reserved", incomplete}
        << TEvents{};

    // Cause
    const QByteArray cause = "   Information element: Cause";
    // The first octet holds coding standard and location, the second the cause: 0x90 without bit 8
    // is 0x10, so the class is 1 and the cause 16. The event column stays empty because the
    // message is a FACILITY.
    QTest::newRow("cause 16 by the user") << Hex("08 02 80 90")
                                          << TLines{cause,
                                                    ccitt,
                                                    "      Location: User (U)",
                                                    "      Class: Normal event",
                                                    "      Cause: Normal call clearing",
                                                    incomplete}
                                          << TEvents{};
    // 0xA2 without bit 8 is 0x22, class 2 and cause 34. The third octet lies inside the element's
    // length, so it is skipped and not taken for an identifier.
    QTest::newRow("cause 34 by the local network, diagnostics ignored")
        << Hex("08 03 82 A2 00")
        << TLines{cause,
                  ccitt,
                  "      Location: Public network serving the local user (LN)",
                  "      Class: Resource unavailable",
                  "      Cause: No circuit/channel available",
                  incomplete}
        << TEvents{};
    // 0xE6 carries coding standard 3 and location 6. Cause 0x23 has no text of its own, yet its
    // class is still named, since that comes from the upper three bits alone.
    QTest::newRow("cause location standard, reserved location, unknown value")
        << Hex("08 02 E6 A3")
        << TLines{cause,
                  "      Coding standard: Standard specific to identified location",
                  "      Location: Reserved",
                  "      Class: Resource unavailable",
                  "      Cause: Unknown (0x23)",
                  incomplete}
        << TEvents{};
    // Location is the low nibble of 0x8A, 10. Cause 0 is shown as unknown with two hex digits, and
    // its class 0 has the same text as class 1.
    QTest::newRow("cause 0, beyond interworking")
        << Hex("08 02 8A 80")
        << TLines{cause,
                  ccitt,
                  "      Location: Network beyond interworking point (BI)",
                  "      Class: Normal event",
                  "      Cause: Unknown (0x00)",
                  incomplete}
        << TEvents{};
    // The second blank is part of the expected trace text for these values, so it must survive any
    // tidying; causeToText covers the form without it.
    QTest::newRow("causes 1-5 have two blanks") << Hex("08 02 80 83")
                                                << TLines{cause,
                                                          ccitt,
                                                          "      Location: User (U)",
                                                          "      Class: Normal event",
                                                          "      Cause:  No route to destination",
                                                          incomplete}
                                                << TEvents{};
    // 0x86 is the first value past the group with two blanks, and 0x87 names location 7.
    QTest::newRow("cause 6 has one blank, international network")
        << Hex("08 02 87 86")
        << TLines{cause,
                  ccitt,
                  "      Location: International network (INTL)",
                  "      Class: Normal event",
                  "      Cause: Channel unacceptable",
                  incomplete}
        << TEvents{};
    // The highest value: 0xFF without bit 8 is 127, with class 7.
    QTest::newRow("cause 127") << Hex("08 02 80 FF")
                               << TLines{cause,
                                         ccitt,
                                         "      Location: User (U)",
                                         "      Class: Interworking",
                                         "      Cause: Interworking, unspecified",
                                         incomplete}
                               << TEvents{};

    // Channel identification
    const QByteArray chan = "   Information element: Channel identification";
    // 0x89 is 1000 1001: 0x40 clear means implicit, 0x20 clear basic interface, 0x08 set
    // exclusive, 0x04 clear not the D-channel, and the low two bits 01 choose B1.
    QTest::newRow("channel B1 exclusive")
        << Hex("18 01 89")
        << TLines{chan,
                  "      Interface identifier present: Interface implicitly identified",
                  "      Interface type: Basic interface",
                  "      Preferred/Exclusive: Exclusive; only the indicated channel is acceptable",
                  "      D-channel indicator: The channel identified is not the D-channel",
                  "      Information channel selection: B1 channel"}
        << TEvents{};
    // 0x83 clears the exclusive bit and sets both low bits, which stand for any channel.
    QTest::newRow("channel any, preferred")
        << Hex("18 01 83")
        << TLines{chan,
                  "      Interface identifier present: Interface implicitly identified",
                  "      Interface type: Basic interface",
                  "      Preferred/Exclusive: Indicated channel is preferred",
                  "      D-channel indicator: The channel identified is not the D-channel",
                  "      Information channel selection: Any channel"}
        << TEvents{};
    // The low bits are 01 as for B1, but with 0x20 set they mean "As indicated": the selection
    // text depends on the interface type.
    QTest::newRow("channel other interface as indicated")
        << Hex("18 01 A9")
        << TLines{chan,
                  "      Interface identifier present: Interface implicitly identified",
                  "      Interface type: Other interface e.g. primary rate",
                  "      Preferred/Exclusive: Exclusive; only the indicated channel is acceptable",
                  "      D-channel indicator: The channel identified is not the D-channel",
                  "      Information channel selection: As indicated"}
        << TEvents{};
    // 0xEE sets 0x40, 0x20, 0x08 and 0x04, and its low bits 10 are reserved on this interface
    // type. The two octets behind it add no lines.
    QTest::newRow("channel explicit, D-channel, reserved selection")
        << Hex("18 03 EE 00 00")
        << TLines{chan,
                  "      Interface identifier present: Interface explicitly identified",
                  "      Interface type: Other interface e.g. primary rate",
                  "      Preferred/Exclusive: Exclusive; only the indicated channel is acceptable",
                  "      D-channel indicator: The channel identified is the D-channel",
                  "      Information channel selection: Reserved"}
        << TEvents{};

    // Date/time
    const QByteArray dt = "   Information element: Date/time";
    // The octets come as year, month, day, hour, minute and second, while the line shows month
    // first. Numbers are not padded, so second 0 reads "23-59-0".
    QTest::newRow("date/time full")
        << Hex("29 06 63 0C 1F 17 3B 00")
        << TLines{dt, "      Date (mm-dd-yy): 12-31-99", "      Time (hh-mm-ss): 23-59-0"}
        << TEvents{"TimeDate year=99 month=12 day=31 hour=23 minute=59"};
    // The year is passed on as the two-digit value sent, 0, with no century added in line or
    // event.
    QTest::newRow("date/time year 2000")
        << Hex("29 06 00 01 02 03 04 05")
        << TLines{dt, "      Date (mm-dd-yy): 1-2-0", "      Time (hh-mm-ss): 3-4-5"}
        << TEvents{"TimeDate year=0 month=1 day=2 hour=3 minute=4"};
    // With nothing left in the record the time line ends after the minute; the event needs no
    // second and is raised as usual.
    QTest::newRow("date/time without second at the end")
        << Hex("29 05 63 0C 1F 17 3B")
        << TLines{dt, "      Date (mm-dd-yy): 12-31-99", "      Time (hh-mm-ss): 23-59"}
        << TEvents{"TimeDate year=99 month=12 day=31 hour=23 minute=59"};
    // The second is taken by position, whatever the element's length says: A1 is 161. The loop
    // then steps by the length of 5, so the same octet is decoded again as Sending complete.
    QTest::newRow("date/time without second before another element")
        << Hex("29 05 63 0C 1F 17 3B A1")
        << TLines{dt, "      Date (mm-dd-yy): 12-31-99", "      Time (hh-mm-ss): 23-59-161",
                  "   Information element: Sending complete"}
        << TEvents{"TimeDate year=99 month=12 day=31 hour=23 minute=59"};
    // The opposite case: the length promises a second, but the record has ended, so the result
    // equals that of the row with length 5.
    QTest::newRow("date/time second beyond the record")
        << Hex("29 06 63 0C 1F 17 3B")
        << TLines{dt, "      Date (mm-dd-yy): 12-31-99", "      Time (hh-mm-ss): 23-59"}
        << TEvents{"TimeDate year=99 month=12 day=31 hour=23 minute=59"};
    // The hour, 17, is there but the minute is not. A time is written and the event raised only
    // when both exist.
    QTest::newRow("date/time cut after the date")
        << Hex("29 06 63 0C 1F 17") << TLines{dt, "      Date (mm-dd-yy): 12-31-99"} << TEvents{};
    // Year and month without a day give no date line at all, only the element's name.
    QTest::newRow("date/time cut in the date") << Hex("29 06 63 0C") << TLines{dt} << TEvents{};

    // Calling party number
    const QByteArray calling = "   Information element: Calling party number";
    // 0x21 has bit 8 clear, which announces octet 3a; its type is 2 and its plan 1. 0x83 then
    // gives presentation 0 and screening 3. The length 6 is these two octets plus four digits.
    QTest::newRow("calling with screening")
        << Hex("6C 06 21 83 31 32 33 34")
        << TLines{calling,
                  "      Type of number: National number",
                  isdnPlan,
                  "      Presentation indicator: Presentation allowed",
                  "      Screening indicator: Network provided",
                  "      Number digits: 1234"}
        << TEvents{};
    // 0xA0 is 1010 0000: presentation 1 and screening 0. The digits are still written although the
    // number is restricted.
    QTest::newRow("calling restricted, not screened")
        << Hex("6C 06 21 A0 31 32 33 34")
        << TLines{calling,
                  "      Type of number: National number",
                  isdnPlan,
                  "      Presentation indicator: Presentation restricted",
                  "      Screening indicator: User-provided, not screened",
                  "      Number digits: 1234"}
        << TEvents{};
    // 0x81 has bit 8 set, so no octet 3a follows and the digits begin right behind it; the
    // presentation and screening lines are left out.
    QTest::newRow("calling without octet 3a")
        << Hex("6C 05 81 31 32 33 34")
        << TLines{calling, "      Type of number: Unknown", isdnPlan, "      Number digits: 1234"}
        << TEvents{};
    // 0xC2 gives presentation 2 and screening 2. The length 2 leaves no room for digits, and the
    // digits line appears with nothing after its blank.
    QTest::newRow("calling interworking, verified and failed, no digits")
        << Hex("6C 02 11 C2")
        << TLines{calling,
                  "      Type of number: International number",
                  isdnPlan,
                  "      Presentation indicator: Number not available due to interworking",
                  "      Screening indicator: User-provided, verified and failed",
                  "      Number digits: "}
        << TEvents{};
    // The length leaves room for eight digits and two exist; those two are written, and nothing is
    // read past the record.
    QTest::newRow("calling digits cut at the end of the record")
        << Hex("6C 09 81 31 32")
        << TLines{calling, "      Type of number: Unknown", isdnPlan, "      Number digits: 12"}
        << TEvents{};
    // 0x21 promises an octet 3a that is missing, so where the digits begin is unknown and the
    // block stops after the plan.
    QTest::newRow("calling octet 3a beyond the record")
        << Hex("6C 06 21") << TLines{calling, "      Type of number: National number", isdnPlan}
        << TEvents{};

    // Called party number
    const QByteArray called = "   Information element: Called party number";
    // 0xC1 is type 4 and plan 1. This element goes from octet 3 straight to the digits, with no
    // presentation or screening lines.
    QTest::newRow("called subscriber number")
        << Hex("70 04 C1 31 32 33")
        << TLines{called, "      Type of number: Subscriber number", isdnPlan,
                  "      Number digits: 123"}
        << TEvents{};
    // The length covers octet 3 alone; the digits line is written all the same, so an empty number
    // remains visible.
    QTest::newRow("called without digits")
        << Hex("70 01 81")
        << TLines{called, "      Type of number: Unknown", isdnPlan, "      Number digits: "}
        << TEvents{};
    // 0xB3 splits into type 3 and plan 3.
    QTest::newRow("called network specific, data plan")
        << Hex("70 02 B3 30")
        << TLines{called, "      Type of number: Network specific number",
                  "      Numbering plan: Data numbering plan", "      Number digits: 0"}
        << TEvents{};
    // 0xD2 splits into type 5 and plan 2, both without a meaning of their own.
    QTest::newRow("type 5, reserved plan")
        << Hex("70 01 D2")
        << TLines{called, "      Type of number: Reserved", "      Numbering plan: Reserved",
                  "      Number digits: "}
        << TEvents{};
    // 0xE8 splits into type 6 and plan 8.
    QTest::newRow("type 6, national standard plan")
        << Hex("70 01 E8")
        << TLines{called, "      Type of number: Abbreviated number",
                  "      Numbering plan: National standard numbering plan", "      Number digits: "}
        << TEvents{};
    // 0xFF gives the largest value of both fields, which has a text different from the plain
    // "Reserved".
    QTest::newRow("type 7, plan 15")
        << Hex("70 01 FF")
        << TLines{called, "      Type of number: Reserved for extension",
                  "      Numbering plan: Reserved for extension", "      Number digits: "}
        << TEvents{};
    // Line breaks, NUL and 0x7F would break the one-line text and are written as \x and two
    // digits. The backslash, 5C, stays as it is here, unlike in Quoted.
    QTest::newRow("control bytes in digits are escaped")
        << Hex("70 07 81 31 0D 0A 00 7F 5C")
        << TLines{called, "      Type of number: Unknown", isdnPlan,
                  "      Number digits: 1\\x0D\\x0A\\x00\\x7F\\"}
        << TEvents{};
    // The expected text is split in two because the compiler would otherwise read the digit 1 as
    // part of the hex escape.
    QTest::newRow("high bytes stay as they are")
        << Hex("70 03 81 E4 31")
        << TLines{called, "      Type of number: Unknown", isdnPlan,
                  "      Number digits: \xE4"
                  "1"}
        << TEvents{};

    // High layer compatibility
    const QByteArray hlc = "   Information element: High layer compatibility";
    // The lines for octet 3 with the value 0x91, shared by most rows below: coding standard 0,
    // interpretation 4 and presentation method 1.
    const TLines hlcOctet3 = {
        hlc, ccitt,
        "      Interpretation: First high layer characteristics identification to be used in "
        "the call",
        "      Presentation method of protocol profile: High layer protocol profile"};
    // 0x81 is value 1 with bit 8 set, so the element ends with this octet.
    QTest::newRow("hlc telephony")
        << Hex("7D 02 91 81")
        << hlcOctet3 + TLines{"      High layer characteristics identification: Telephony"}
        << TEvents{};
    // 0x5E has bit 8 clear, which announces octet 4a; its value 1 is looked up as an extended
    // identification.
    QTest::newRow("hlc maintenance with extended telephony")
        << Hex("7D 03 91 5E 81")
        << hlcOctet3 +
               TLines{"      High layer characteristics identification: Reserved for maintenance",
                      "      Extended high layer characteristics identification: Telephony"}
        << TEvents{};
    // 0x5F and 0xDF carry the same seven bits. The text differs because octet 4 and octet 4a have
    // separate meanings for that value.
    QTest::newRow("hlc management, extended not available")
        << Hex("7D 03 91 5F DF")
        << hlcOctet3 +
               TLines{"      High layer characteristics identification: Reserved for management",
                      "      Extended high layer characteristics identification: Not available "
                      "for assignment"}
        << TEvents{};
    // A value without a text is shown in hex, so the trace does not lose it.
    QTest::newRow("hlc extended unknown")
        << Hex("7D 03 91 5E 05")
        << hlcOctet3 +
               TLines{"      High layer characteristics identification: Reserved for maintenance",
                      "      Extended high layer characteristics identification: Unknown (0x05)"}
        << TEvents{};
    // Bit 8 of 0xDE ends the octet group, so 81 is not read as octet 4a although the length of 3
    // includes it. It is stepped over, and A1 starts the next element.
    QTest::newRow("hlc maintenance with bit 8 set has no 4a")
        << Hex("7D 03 91 DE 81 A1")
        << hlcOctet3 +
               TLines{"      High layer characteristics identification: Reserved for maintenance",
                      "   Information element: Sending complete"}
        << TEvents{};
    // The known values are matched without bit 8, but the unknown one is shown as sent: 0x85 and
    // not 0x05.
    QTest::newRow("hlc unknown shows the whole octet")
        << Hex("7D 02 91 85")
        << hlcOctet3 + TLines{"      High layer characteristics identification: Unknown (0x85)"}
        << TEvents{};
    // 0xE5 without bit 8 is 0x65, inside the range that shares one text.
    QTest::newRow("hlc audiovisual range")
        << Hex("7D 02 91 E5")
        << hlcOctet3 + TLines{"      High layer characteristics identification: Reserved for "
                              "audiovisual services"}
        << TEvents{};
    // 0x6F is the upper end of that range. Bit 8 is clear, yet no octet 4a is looked for here; the
    // record ends and no extended line appears.
    QTest::newRow("hlc last of the audiovisual range")
        << Hex("7D 02 91 6F")
        << hlcOctet3 + TLines{"      High layer characteristics identification: Reserved for "
                              "audiovisual services"}
        << TEvents{};
    // 0xE0 gives coding standard 3 with interpretation and presentation method 0, which both read
    // as reserved.
    QTest::newRow("hlc reserved octet 3, identification 0x7F")
        << Hex("7D 02 E0 FF")
        << TLines{hlc, "      Coding standard: Standard defined for the network",
                  "      Interpretation: Reserved",
                  "      Presentation method of protocol profile: Reserved",
                  "      High layer characteristics identification: Reserved"}
        << TEvents{};
    // 0x5E asks for an octet 4a that the record does not have, so only the lines up to octet 4 are
    // written.
    QTest::newRow("hlc octet 4a beyond the record")
        << Hex("7D 03 91 5E")
        << hlcOctet3 +
               TLines{"      High layer characteristics identification: Reserved for maintenance"}
        << TEvents{};

    // Fields of a short element come from what follows it in the record.
    QTest::newRow("short cause reads on into the next element")
        << Hex("08 00 18 01 89")
        << TLines{cause,
                  "      Coding standard: CCITT standardized coding",
                  "      Location: Reserved",
                  "      Class: Normal event",
                  "      Cause:  Unallocated (unassigned) number",
                  incomplete,
                  chan,
                  "      Interface identifier present: Interface implicitly identified",
                  "      Interface type: Basic interface",
                  "      Preferred/Exclusive: Exclusive; only the indicated channel is acceptable",
                  "      D-channel indicator: The channel identified is not the D-channel",
                  "      Information channel selection: B1 channel"}
        << TEvents{};
    // The length octet exists but nothing behind it, so the name is the only line, without the
    // incomplete mark.
    QTest::newRow("elements cut before octet 3") << Hex("04 03") << TLines{bc} << TEvents{};
}

// Decodes ElementHeader and the row's element as one record. facility() runs this same body for
// its own table.
void TestD3Access::elements() {
    QFETCH(QByteArray, element);
    QFETCH(TLines, lines);
    QFETCH(TEvents, events);

    TDecoderUnderTest d;
    const TLines written = d.Decode(Hex(ElementHeader) + element);
    // mid() cuts at the end of a shorter list, so a block with missing header lines fails the
    // comparison and does not run past the list.
    QCOMPARE(written.mid(0, ElementHeaderLines.size()), ElementHeaderLines);
    QCOMPARE(written.last(), QByteArray());
    // Rows without lines check only the events.
    if (!lines.isEmpty())
        QCOMPARE(
            written.mid(ElementHeaderLines.size(), written.size() - ElementHeaderLines.size() - 1),
            lines);
    QCOMPARE(d.Events, events);
    // The events have to be the same when no line is built, above all the charges, which are found
    // deep inside the facility walk.
    QCOMPARE(EventsWithoutText(Hex(ElementHeader) + element), events);
}

// ---------------------------------------------------------------------------
// The Facility element: the advice-of-charge walk.

void TestD3Access::facility_data() {
    // The columns carry the same names and types as in elements_data(), because elements() fetches
    // them for both tables.
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<TLines>("lines");
    QTest::addColumn<TEvents>("events");

    // Expected lines of the AOC-D argument with 5 units, up to the charge type. That last line is
    // left to the rows, since it varies; the first nine lines end with "Charged units".
    const TLines aocdForm = {
        "              Universal constructe. Sequence of specific. Currency",
        "                 Universal constructe length: 10",
        "                 Context specific constructed (Recorded Units)",
        "                    Context specific constructed length: 5",
        "                    Universal constucted sequence of recorded units",
        "                       Sequence of recorded units length: 3",
        "                          Integer",
        "                             Integer length: 1",
        "                             Charged units: 5",
        "                    Context specific primitiv",
        "                       Context specific primitiv length: 1",
    };
    const QByteArray aocdOperation = "                     Operational Value AOC-D, Charging Unit";

    // The final octet 00 means subtotal. The charge event carries only call reference and units,
    // so the charge type shows up in the lines alone.
    QTest::newRow("AOC-D subtotal") << Hex(AocD)
                                    << AocInvokeLines(22, 19) + TLines{aocdOperation} + aocdForm +
                                           TLines{"                       Charge type: Subtotal"}
                                    << TEvents{"AOCDCharge cr=5 units=5"};
    QByteArray total = Hex(AocD);
    // Index 23, counted from 0 at the identifier 1C, is the last octet of AocD: the charge type.
    total[23] = 0x01;
    QTest::newRow("AOC-D total") << total
                                 << AocInvokeLines(22, 19) + TLines{aocdOperation} + aocdForm +
                                        TLines{"                       Charge type: Total"}
                                 << TEvents{"AOCDCharge cr=5 units=5"};
    QByteArray unknownType = Hex(AocD);
    // 7 is neither subtotal nor total. Only the text changes; the units were already reported.
    unknownType[23] = 0x07;
    QTest::newRow("AOC-D unknown charge type")
        << unknownType
        << AocInvokeLines(22, 19) + TLines{aocdOperation} + aocdForm +
               TLines{"                       Charge type: Unknown"}
        << TEvents{"AOCDCharge cr=5 units=5"};
    QByteArray otherOperation = Hex(AocD);
    // Index 11 is the operation value, 0x22 in AocD.
    otherOperation[11] = 0x21;
    // The operation is only written down as unknown. What follows still has the AOC-D form, and
    // that form is enough for the walk to raise AOCDCharge.
    QTest::newRow("unknown operation walks on")
        << otherOperation
        << AocInvokeLines(22, 19) + TLines{"                     Unknown data (0x21)"} + aocdForm +
               TLines{"                       Charge type: Subtotal"}
        << TEvents{"AOCDCharge cr=5 units=5"};

    // Operation 0x24 leads into a different nesting: 30 09, 30 07, A1 05, 30 03, and then the
    // INTEGER with the units. The invoke id is 2, hence the third argument of AocInvokeLines.
    QTest::newRow("AOC-E")
        << Hex(AocE)
        << AocInvokeLines(21, 18, 2) +
               TLines{"                     Operational Value AOC-E, Charging Unit",
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 9",
                      "                 Universal constructor charging unit info",
                      "                    Universal constructor length: 7",
                      "                    Universal constucted sequence of recorded units",
                      "                       Sequence of recorded units length: 5",
                      "                    Universal constructor recorded units",
                      "                       Universal constructor length: 3",
                      "                    Universal primitive recorded number of units",
                      "                       Universal primitive length: 1",
                      "                       Charged units: 12"}
        << TEvents{"AOCECharge cr=5 units=12"};
    // The three AOC-E tests are independent: a failed one skips only its lines.
    QTest::newRow("AOC-E with unexpected tags at 17 and 19")
        << Hex("1C 15 91 A1 12 02 02 00 02 02 01 24 30 09 30 07 A2 05 31 03 02 01 0C")
        << AocInvokeLines(21, 18, 2) +
               TLines{"                     Operational Value AOC-E, Charging Unit",
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 9",
                      "                 Universal constructor charging unit info",
                      "                    Universal constructor length: 7",
                      "                    Universal primitive recorded number of units",
                      "                       Universal primitive length: 1",
                      "                       Charged units: 12"}
        << TEvents{"AOCECharge cr=5 units=12"};
    // The tag in front of the units is 04 where 02 is needed. Without it the octet 0C is not a
    // charge, so no event may come; the lines are not compared in this row.
    QTest::newRow("AOC-E without units INTEGER")
        << Hex("1C 15 91 A1 12 02 02 00 02 02 01 24 30 09 30 07 A1 05 30 03 04 01 0C") << TLines{}
        << TEvents{};

    // Charges of long calls: units of two to four octets are read whole.
    QTest::newRow("AOC-D 300 units in two octets")
        << Hex("1C 17 91 A1 14 02 02 00 01 02 01 22 30 0B A1 06 30 04 02 02 01 2C 82 01 01")
        << AocInvokeLines(23, 20) +
               TLines{aocdOperation,
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 11",
                      "                 Context specific constructed (Recorded Units)",
                      "                    Context specific constructed length: 6",
                      "                    Universal constucted sequence of recorded units",
                      "                       Sequence of recorded units length: 4",
                      "                          Integer",
                      "                             Integer length: 2",
                      "                             Charged units: 300",
                      "                    Context specific primitiv",
                      "                       Context specific primitiv length: 1",
                      "                       Charge type: Total"}
        << TEvents{"AOCDCharge cr=5 units=300"};
    // 01 11 70 is 65536 + 4464 = 70000. The two extra octets raise each enclosing length by two
    // against AocE, from 15 to 17 on the outside and from 03 to 05 on the inside.
    QTest::newRow("AOC-E 70000 units in three octets")
        << Hex("1C 17 91 A1 14 02 02 00 02 02 01 24 30 0B 30 09 A1 07 30 05 02 03 01 11 70")
        << TLines{} << TEvents{"AOCECharge cr=5 units=70000"};
    // Four octets fill the unsigned 32-bit units completely; the highest value must come out as
    // 4294967295 and not as a negative number.
    QTest::newRow("AOC-D four octets, all bits")
        << Hex("1C 19 91 A1 16 02 02 00 01 02 01 22 30 0D A1 08 30 06 02 04 FF FF FF FF 82 01 00")
        << TLines{} << TEvents{"AOCDCharge cr=5 units=4294967295"};
    // Five octets do not fit the units, so a length of 5 is handled like a single octet: the 07
    // behind it gives 7 units.
    QTest::newRow("AOC-D units length 5 takes one octet")
        << Hex("1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 30 03 02 05 07 82 01 00")
        << TLines{} << TEvents{"AOCDCharge cr=5 units=7"};
    // The length says two octets but only 01 is left. A value of 1 would be wrong, so neither a
    // units line nor an event appears.
    QTest::newRow("AOC-D two-octet units cut by the record end")
        << Hex("1C 17 91 A1 14 02 02 00 01 02 01 22 30 0B A1 06 30 04 02 02 01")
        << AocInvokeLines(23, 20) +
               TLines{aocdOperation,
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 11",
                      "                 Context specific constructed (Recorded Units)",
                      "                    Context specific constructed length: 6",
                      "                    Universal constucted sequence of recorded units",
                      "                       Sequence of recorded units length: 4",
                      "                          Integer",
                      "                             Integer length: 2"}
        << TEvents{};
    // The units are complete, so the charge is reported even though the charge type is missing.
    // mid(0, 9) keeps the expected lines up to "Charged units: 5".
    QTest::newRow("AOC-D cut after the units")
        << Hex("1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 30 03 02 01 05")
        << AocInvokeLines(22, 19) + TLines{aocdOperation} + aocdForm.mid(0, 9)
        << TEvents{"AOCDCharge cr=5 units=5"};

    // Forms the walk does not follow.
    QTest::newRow("AOC-D free of charge")
        << Hex("1C 0E 91 A1 0B 02 02 00 01 02 01 22 81 00")
        << AocInvokeLines(14, 11) + TLines{aocdOperation, "              Unknown data (0x81)"}
        << TEvents{};
    // 0x31 stands where the sequence tag 0x30 belongs, so the units behind it are not read and no
    // event is raised. The walk still goes on to the charge type's place and reports the 0x83
    // found there.
    QTest::newRow("AOC-D without recorded units sequence")
        << Hex("1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 31 03 02 01 05 83 01 00")
        << AocInvokeLines(22, 19) +
               TLines{aocdOperation,
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 10",
                      "                 Context specific constructed (Recorded Units)",
                      "                    Context specific constructed length: 5",
                      "                    Unknown data (0x31)",
                      "                    Unknown data (0x83)"}
        << TEvents{};
    // 0xA3 is not the 0xA1 that opens the recorded units, and the walk ends with that line.
    QTest::newRow("unknown argument form")
        << Hex("1C 10 91 A1 0D 02 02 00 01 02 01 22 30 02 A3 00")
        << AocInvokeLines(16, 13) +
               TLines{aocdOperation,
                      "              Universal constructe. Sequence of specific. Currency",
                      "                 Universal constructe length: 2",
                      "                 Unknown data (0xA3)"}
        << TEvents{};
    // Anything but 0x91 as the first octet ends the walk at once, so the A1 behind it is not
    // looked at.
    QTest::newRow("other protocol profile")
        << Hex("1C 03 9F A1 00")
        << TLines{"   Information element: Facility", "      Facility length: 3",
                  "         Unknown data (0x9F)"}
        << TEvents{};
    // Only an invoke, 0xA1, is followed; the 0xA2 of a return result is written as unknown.
    QTest::newRow("return result")
        << Hex("1C 03 91 A2 00")
        << TLines{"   Information element: Facility", "      Facility length: 3",
                  "         Suplementary service", "            Unknown data (0xA2)"}
        << TEvents{};
    // The walk reads fixed positions that assume a two-octet id. Here 05 and 02 are taken together
    // as 0x0502 = 1282, the operation value 22 becomes an integer length of 34, 30 stands where
    // the operation should be, and 0A matches no argument form, so no charge is raised.
    QTest::newRow("one-octet invoke id shifts the layout")
        << Hex("1C 15 91 A1 12 02 01 05 02 01 22 30 0A A1 05 30 03 02 01 05 82 01 00")
        << TLines{"   Information element: Facility",
                  "      Facility length: 21",
                  "         Suplementary service",
                  "            Invoke constructed context",
                  "               Invoke constructed context length: 18",
                  "                  Integer",
                  "                     Integer length: 1",
                  "                     Invoke ID: 1282",
                  "                  Integer",
                  "                     Integer length: 34",
                  "                     Unknown data (0x30)",
                  "              Unknown data (0x0A)"}
        << TEvents{};
    // One octet of the id exists, and the id is written only when both do. The first seven invoke
    // lines end with "Integer length: 2".
    QTest::newRow("facility cut in the invoke id")
        << Hex("1C 16 91 A1 13 02 02 00") << AocInvokeLines(22, 19).mid(0, 7) << TEvents{};
    // The identifier alone gives the element's name and nothing else.
    QTest::newRow("facility without length octet")
        << Hex("1C") << TLines{"   Information element: Facility"} << TEvents{};
}

void TestD3Access::facility() {
    // QFETCH takes its values from the row being run, so calling the other test function works on
    // the rows of facility_data().
    elements();
}

void TestD3Access::chargeEventComesBeforeChargeTypeLines() {
    TDecoderUnderTest d;
    const TLines written = d.Decode(Hex(ElementHeader) + Hex(AocD));
    QCOMPARE(d.Events, TEvents{"AOCDCharge cr=5 units=5"});
    // Raised right after the "Charged units" line; the charge type lines follow.
    const qsizetype at = d.LinesAtEvent.first();
    // The stored count is the number of lines at the moment of the event. The decoder was new, so
    // line at - 1 is the last one written before the event and line at the first one after it.
    QCOMPARE(written.at(at - 1).trimmed(), QByteArray("Charged units: 5"));
    QCOMPARE(written.at(at).trimmed(), QByteArray("Context specific primitiv"));
}

// Every shortened form of a realistic record is decoded inside the record
// (the fuzz target checks that with the address sanitizer): each writes a
// prefix of the whole record's lines, except that the last line written
// may be cut shorter, and still ends with the empty line.
void TestD3Access::shortenedRecordsStayInside() {
    // Nearly every kind of element in one record, so that the cuts below fall into each field at
    // least once. The literal pieces join into one hex string, where the leading blank is skipped.
    const QByteArray record =
        Hex("02 01 08 01 05 05 04 03 80 90 A3 18 01 89 6C 06 21 83 31 32 33 34 70 04 C1 31 32 33"
            " 7D 03 91 5E 81 29 06 63 0C 1F 17 3B 00 08 02 80 90") +
        Hex(AocD) + Hex(AocE) + Hex("A1");
    TDecoderUnderTest whole;
    TLines all = whole.Decode(record);
    // The closing empty line is taken off both sides, because a cut block has it earlier than the
    // whole one.
    all.removeLast();

    // Starts with the empty record and stops one octet short of the whole.
    for (qsizetype length = 0; length < record.size(); ++length) {
        TDecoderUnderTest d;
        // A copy of exactly the prefix: nothing readable lies behind it.
        const QByteArray prefix(record.constData(), length);
        TLines lines = d.Decode(prefix);
        QCOMPARE(lines.last(), QByteArray());
        lines.removeLast();
        // Checked first, because the loop and the startsWith below index all by the positions in
        // lines.
        QVERIFY2(lines.size() <= all.size(), qPrintable(QString::number(length)));
        // Leaves out the last line, which may be shorter than its counterpart: a number cut after
        // two digits reads 12 where the whole record has 1234. The indexes are signed, so an empty
        // list simply skips the loop.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lines[i] == all[i], qPrintable(QString::number(length)));
        if (!lines.isEmpty())
            QVERIFY2(all[lines.size() - 1].startsWith(lines.last()),
                     qPrintable(QString::number(length)));
        // The message event needs the message type octet (position 6).
        QCOMPARE(!d.Events.isEmpty() && d.Events.last().startsWith("IncomingCall"), length >= 6);
        // The events of a cut record must not depend on the text either, whichever field the cut
        // falls into.
        QCOMPARE(EventsWithoutText(prefix), d.Events);
    }
}

void TestD3Access::numbersKeepRawBytesInEventsOnly() {
    TDecoderUnderTest d;
    // The calling number holds 0D 0A 31 and the called number 00 22 39, so both have octets that
    // must not reach a trace line unescaped.
    const TLines written = d.Decode(Hex("02 01 08 01 05 05 6C 04 81 0D 0A 31 70 04 81 00 22 39"));
    QVERIFY(written.contains("      Number digits: \\x0D\\x0A1"));
    QVERIFY(written.contains("      Number digits: \\x00\"9"));
    // Holds for the whole block and not only for the two number lines: no control byte and no 0x7F
    // in any of them.
    for (const QByteArray& line : written)
        for (const char c : line)
            QVERIFY(uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F);
    // The handlers got the raw octets; the \x forms seen here were made by Quoted. That is why the
    // quote reads \x22 in the event but stays a plain quote in the trace line.
    QCOMPARE(d.Events, TEvents{"IncomingCall cr=5 called=\"\\x00\\x229\" "
                               "calling=\"\\x0D\\x0A1\""});
}

void TestD3Access::mirrorGetsLinesWhileSet() {
    TDecoderUnderTest d;
    TRecordingSink mirror;
    // A new decoder has no mirror until one is set.
    QCOMPARE(d.Decoder.MirrorLines(), nullptr);
    const TLines before = d.Decode(Hex("02 01 08 01 05 01"));
    d.Decoder.SetMirrorLines(&mirror);
    QCOMPARE(d.Decoder.MirrorLines(), &mirror);
    const TLines during = d.Decode(Hex("02 01 08 01 05 07 29 05 63 0C 1F 17 3B"));
    // The decoder holds only a pointer to the sink. The local mirror is destroyed before d, so it
    // is taken off while both exist.
    d.Decoder.SetMirrorLines(nullptr);
    const TLines after = d.Decode(Hex("02 01 08 01 05 45"));

    // The sink gets exactly the block decoded while it was set, including the closing empty line.
    QCOMPARE(mirror.Lines, during);
    // A mirror adds a second receiver; the history goes on collecting all three blocks.
    QCOMPARE(d.Decoder.TraceLines().Count(), before.size() + during.size() + after.size());
    // The first line of the middle block sits right behind the lines of the first one, so the
    // order is kept as well.
    QCOMPARE(d.Decoder.TraceLines().Line(before.size()), QByteArrayView(during.first()));
}

// Without history the lines go to the mirror only, the same lines a decoder
// with history writes, and nothing is kept.
void TestD3Access::decoderWithoutHistoryKeepsNothing() {
    // Raises both an element event and a message event, so the comparison at the end covers both
    // kinds.
    const QByteArray record = Hex("02 01 08 01 05 05 70 04 81 31 32 33 29 05 63 0C 1F 17 3B");
    TDecoderUnderTest kept;
    const TLines lines = kept.Decode(record);

    TDecoderUnderTest d(TTraceHistory::None);
    TRecordingSink mirror;
    // The record is decoded three times: before, during and after the mirror is set. Only the
    // middle run has anywhere to send its lines.
    d.Decoder.DecodeD3Message(record);
    d.Decoder.SetMirrorLines(&mirror);
    d.Decoder.DecodeD3Message(record);
    d.Decoder.SetMirrorLines(nullptr);
    d.Decoder.DecodeD3Message(record);
    QCOMPARE(mirror.Lines, lines);
    QCOMPARE(d.Decoder.TraceLines().Count(), 0);
    // The events come in all three runs, with or without a receiver for the text.
    QCOMPARE(d.Events, kept.Events + kept.Events + kept.Events);
}

void TestD3Access::sameRecordTwiceGivesEverythingTwice() {
    TDecoderUnderTest d;
    // The Cause element comes before the charge in the record, yet Disconnect is expected last,
    // because message events wait for the end of the elements.
    const QByteArray record = Hex("02 02 08 01 05 45 08 02 80 90") + Hex(AocD);
    const TLines first = d.Decode(record);
    const TLines second = d.Decode(record);
    // Nothing of the first block, such as its cause or its units, may leak into the second.
    QCOMPARE(second, first);
    QCOMPARE(d.Events, (TEvents{"AOCDCharge cr=5 units=5", "Disconnect cr=5 cause=16",
                                "AOCDCharge cr=5 units=5", "Disconnect cr=5 cause=16"}));
}

void TestD3Access::noHandlersStillWritesAllLines() {
    TDecoderUnderTest withHandlers;
    // No handler is bound here, so each raise has to cope with an empty function.
    TD3Access bare(nullptr);
    const QByteArray record =
        Hex("02 01 08 01 05 05 29 06 63 0C 1F 17 3B 00 70 02 81 31") + Hex(AocD) + Hex(AocE);
    const TLines expected = withHandlers.Decode(record);
    // TimeDate, AOCDCharge, AOCECharge and IncomingCall: this confirms that the record reaches
    // four raises that the bare decoder has to pass without a handler.
    QCOMPARE(withHandlers.Events.size(), 4);
    bare.DecodeD3Message(record);
    // The counts are compared first, so that the loop does not read lines the bare decoder lacks.
    QCOMPARE(bare.TraceLines().Count(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(bare.TraceLines().Line(i), QByteArrayView(expected[i]));
}

// A failing handler (the network clock's range error, say) must not cost
// the record's remaining lines or its connect event.
void TestD3Access::handlerErrorComesAfterTheRecord() {
    TDecoderUnderTest d;
    int timeDates = 0;
    // Replaces the handler bound by TDecoderUnderTest, so the date events are counted here and do
    // not appear in Events.
    d.Decoder.SetOnTimeDate([&](QObject*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
        ++timeDates;
        throw ERangeError();
    });
    // The first date has month 0D, which is 13, the second is valid; the handler throws for both.
    // The error must reach the caller, but only once the whole record has been decoded.
    QVERIFY_THROWS_EXCEPTION(
        ERangeError, d.Decoder.DecodeD3Message(Hex(
                         "02 01 08 01 85 07 29 05 63 0D 1F 17 3B 29 05 63 0C 1F 17 3B 18 01 89")));
    // The second date element was still read and its handler called after the first error.
    QCOMPARE(timeDates, 2);
    // The message event is raised in spite of the pending error.
    QCOMPARE(d.Events, TEvents{"Connect cr=5"});
    const TLineList& lines = d.Decoder.TraceLines();
    // The last line but one belongs to the final element, 18 01 89, so decoding went on to the end
    // and closed the block with its empty line.
    QCOMPARE(lines.Line(lines.Count() - 2),
             QByteArrayView("      Information channel selection: B1 channel"));
    QCOMPARE(lines.Line(lines.Count() - 1), QByteArrayView(""));
}

// The side that chose the call reference, from the flag and the direction:
// flag 0 comes from the side that chose it, flag 1 goes to it.
void TestD3Access::callSideDuringTheEvents_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<TCallSide>("side");
    // Direction 01 is the network sending, and flag 0 says that the sender chose the call
    // reference.
    QTest::newRow("network's message, flag 0: the network's call")
        << Hex("02 01 08 01 05 07") << TCallSide::Network;
    // The same call seen from the answer: we send with flag 1, which points back to the network.
    QTest::newRow("our message, flag 1: the network's call")
        << Hex("02 02 08 01 85 07") << TCallSide::Network;
    QTest::newRow("our message, flag 0: our call") << Hex("02 02 08 01 05 07") << TCallSide::User;
    QTest::newRow("network's message, flag 1: our call")
        << Hex("02 01 08 01 85 07") << TCallSide::User;
    // 0x80 is value 0 with the flag set. The side follows from the flag alone, so the value may
    // not be used as a test for a missing call reference.
    QTest::newRow("value 0 with flag 1 still has a side")
        << Hex("02 02 08 01 80 07") << TCallSide::Network;
    // Length 2 with 85 00: the flag is taken from 85, and the 00 behind it has no say.
    QTest::newRow("long call reference: the first octet's flag")
        << Hex("02 01 08 02 85 00 07") << TCallSide::User;
    QTest::newRow("unknown direction") << Hex("02 03 08 01 05 07") << TCallSide::Unknown;
    // With a length of 0 there is no octet to take a flag from.
    QTest::newRow("no call reference") << Hex("02 01 08 00 07") << TCallSide::Unknown;
}

void TestD3Access::callSideDuringTheEvents() {
    QFETCH(QByteArray, record);
    QFETCH(TCallSide, side);
    TD3Access decoder(nullptr);
    QList<TCallSide> seen;
    // Records the side twice in one event, before and after decoding another record inside the
    // handler.
    decoder.SetOnConnect([&](QObject* Sender, int32_t) {
        seen.append(static_cast<TD3Access*>(Sender)->CallSide());
        // A record decoded by a handler has its own side and leaves this one.
        decoder.SetOnConnect({});
        // The nested record is also a CONNECT, so without the unbinding above it would call this
        // handler again. It has direction 03 and no call reference, so its own side is Unknown.
        static_cast<TD3Access*>(Sender)->DecodeD3Message(Hex("02 03 08 00 07"));
        seen.append(static_cast<TD3Access*>(Sender)->CallSide());
    });
    decoder.DecodeD3Message(record);
    // Equal entries show that the outer record's side was put back after the nested one had ended.
    QCOMPARE(seen, (QList<TCallSide>{side, side}));
    // The side is valid only during a record's events; outside of them it reads Unknown.
    QCOMPARE(decoder.CallSide(), TCallSide::Unknown);
}

void TestD3Access::handlerMayReassignItsEvent() {
    TD3Access decoder(nullptr);
    QByteArray seen;
    const QByteArray tag(64, 'x'); // a capture large enough to live on the heap
    // Takes tag by value, so the bytes live inside the handler and can only be read while the
    // handler itself exists.
    decoder.SetOnConnect([&decoder, &seen, tag](QObject*, int32_t) {
        decoder.SetOnConnect({});
        // Runs after the handler has unbound itself. If the decoder called its stored function
        // directly, the captures would already be destroyed here; it has to keep the function
        // alive until the call returns.
        seen = tag;
    });
    decoder.DecodeD3Message(Hex("02 01 08 01 85 07"));
    // The second CONNECT finds no handler and must pass without a call.
    decoder.DecodeD3Message(Hex("02 01 08 01 85 07"));
    QCOMPARE(seen, QByteArray(64, 'x'));
    QVERIFY(!decoder.OnConnect());
}

// The caller's record may change under a handler (a "last record" kept for
// the repeat filter, say); the rest of the record is read as it came.
void TestD3Access::handlerMayChangeTheCallersRecord() {
    TDecoderUnderTest d;
    // The called number stands behind the date element, so it is read only after the handler has
    // replaced the array.
    QByteArray last = Hex("02 01 08 01 05 05 29 05 63 0C 1F 17 3B 70 04 81 31 32 33");
    // Empties the very array that was passed in. The decoder therefore cannot go on reading
    // through the caller's variable but must hold the bytes itself.
    d.Decoder.SetOnTimeDate(
        [&](QObject*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { last = QByteArray(); });
    d.Decoder.DecodeD3Message(last);
    QCOMPARE(last, QByteArray());
    // The digits 123 prove that the rest was read from the original octets. TimeDate is missing
    // because its handler was replaced.
    QCOMPARE(d.Events, TEvents{"IncomingCall cr=5 called=\"123\" calling=\"\""});
}

// ---------------------------------------------------------------------------

void TestD3Access::causeToText_data() {
    QTest::addColumn<int>("cause");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("16") << 16 << QByteArray("Normal call clearing");
    QTest::newRow("31") << 31 << QByteArray("Normal, unspecified");
    QTest::newRow("127") << 127 << QByteArray("Interworking, unspecified");
    // The trace lines put an extra blank before causes 1 to 5; this function returns the text
    // without it.
    QTest::newRow("1 without trace blanks") << 1 << QByteArray("Unallocated (unassigned) number");
    QTest::newRow("90") << 90 << QByteArray("Non-existent");
    QTest::newRow("87") << 87 << QByteArray("User not member of");
    QTest::newRow("98")
        << 98
        << QByteArray("Message not compatible with call state or message type non-existent or "
                      "not implemented");
    QTest::newRow("0") << 0 << QByteArray("Unknown (0x00)");
    // 35 is 0x23, a gap between known causes, and unknown values are written in hex.
    QTest::newRow("35") << 35 << QByteArray("Unknown (0x23)");
    QTest::newRow("126") << 126 << QByteArray("Unknown (0x7E)");
    // The argument is not cut to the seven bits a record can carry: 300 stays 0x12C and does not
    // turn into 44.
    QTest::newRow("300") << 300 << QByteArray("Unknown (0x12C)");
    // A negative value is shown as its unsigned 32-bit pattern, so -1 gives eight digits F.
    QTest::newRow("-1") << -1 << QByteArray("Unknown (0xFFFFFFFF)");
}

void TestD3Access::causeToText() {
    QFETCH(int, cause);
    QFETCH(QByteArray, text);
    // Called on the class: the text depends on the number alone, and no decoder is needed.
    QCOMPARE(TD3Access::CauseToText(cause), text);
}

// Runs without a GUI application. The include below brings in the meta-object code that moc
// generates for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(TestD3Access)
#include "tst_D3Access.moc"
