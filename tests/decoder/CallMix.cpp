/*
 * Builds a repeatable stream of ISDN trace records for simulated calls. A linear congruential
 * generator steps its 32-bit seed once per call, and bits of the seed choose call reference,
 * direction and charging; Call then lays out that call's messages from set-up to release complete.
 * ForEachCallMixRecord passes them on one by one until Count is reached, and CallMix collects the
 * same stream into a list.
 */
#include "CallMix.h"

namespace {

QByteArray Hex(const char* Text) {
    return QByteArray::fromHex(Text);
}

// Pads with zeros on the left and then keeps the last digits: with a Count of 6, 42 gives 000042
// and 1234567 gives 234567.
QByteArray Digits(uint32_t Value, int Count) {
    QByteArray digits = QByteArray::number(Value).rightJustified(Count, '0');
    return digits.right(Count);
}

// The records of one call with call reference Cr; Incoming chooses the
// direction of set-up, Charged adds AOC-D and AOC-E.
QList<QByteArray> Call(uint8_t Cr, bool Incoming, bool Charged, uint32_t Seed) {
    const char from = 1, to = 2;
    const char net = Incoming ? from : to;  // direction of the caller's messages
    const char user = Incoming ? to : from; // direction of the answers
    const char callerFlag = 0, answerFlag = char(0x80);
    const auto header = [&](char Direction, char Flag, uint8_t Type) {
        return QByteArray(1, 2) + QByteArray(1, Direction) + Hex("08 01") +
               QByteArray(1, char(Flag | Cr)) + QByteArray(1, char(Type));
    };
    // The product wraps modulo 2^32 and has at most ten digits, so the eleven-digit calling number
    // starts with 0.
    const QByteArray calling = Digits(Seed * 2654435761u, 11);
    const QByteArray called = Digits(Seed, 6);

    QList<QByteArray> records;
    QByteArray setup = header(net, callerFlag, 0x05) + Hex("04 03 80 90 A3 18 01 89");
    setup += Hex("6C") + char(calling.size() + 2) + Hex("21 83") + calling;
    setup += Hex("70") + char(called.size() + 1) + Hex("81") + called;
    setup += Hex("7D 02 91 81");
    records << setup;
    records << header(user, answerFlag, 0x01);
    records << header(user, answerFlag, 0x07);
    records << header(net, callerFlag, 0x0F) + Hex("29 05 1A 03 0E 0A 1E");
    if (Charged) {
        for (int units = 1; units <= 3; ++units) {
            // Charges come from the network, whose flag is the caller's when it set up the call
            // and the answering one otherwise.
            QByteArray aocd = header(from, Incoming ? callerFlag : answerFlag, 0x62) +
                              Hex("1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 30 03 02 01");
            aocd += char(units) + Hex("82 01 00");
            records << aocd;
        }
    }
    records << header(user, answerFlag, 0x45) + Hex("08 02 80 90");
    QByteArray release = header(net, callerFlag, 0x4D);
    if (Charged)
        release += Hex("1C 15 91 A1 12 02 02 00 02 02 01 24 30 09 30 07 A1 05 30 03 02 01 04");
    records << release;
    records << header(user, answerFlag, 0x5A);
    return records;
}

} // namespace

void ForEachCallMixRecord(qsizetype Count, const std::function<void(const QByteArray&)>& OnRecord) {
    uint32_t seed = 12345;
    qsizetype done = 0;
    while (done < Count) {
        seed = seed * 1103515245u + 12345u;
        // The range 1 to 127 leaves bit 8 of the octet free for the flag.
        const auto cr = uint8_t(1 + (seed >> 16) % 127);
        const bool incoming = (seed >> 8) % 3 != 0;
        const bool charged = !incoming || (seed >> 4) % 5 == 0;
        for (const QByteArray& record : Call(cr, incoming, charged, seed)) {
            // The last call may be cut in the middle, so exactly Count records are handed over.
            if (done == Count)
                break;
            OnRecord(record);
            ++done;
        }
    }
}

QList<QByteArray> CallMix(qsizetype Count) {
    QList<QByteArray> records;
    records.reserve(Count);
    ForEachCallMixRecord(Count, [&](const QByteArray& Record) { records.append(Record); });
    return records;
}
