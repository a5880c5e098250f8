#include "LapdCaptureWriter.h"

#include <QtEndian>

namespace {

template <typename T> void PutLittle(QByteArray& Out, T Value) {
    const T little = qToLittleEndian(Value);
    Out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

template <typename T> void PutBig(QByteArray& Out, T Value) {
    const T big = qToBigEndian(Value);
    Out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

// The TEI of the terminal that the frames name.
constexpr uint8_t Tei = 64;

} // namespace

QByteArray TLapdCaptureWriter::FileHeader() {
    QByteArray out;
    PutLittle<uint32_t>(out, 0xA1B2C3D4);
    PutLittle<uint16_t>(out, 2);
    PutLittle<uint16_t>(out, 4);
    PutLittle<int32_t>(out, 0);
    PutLittle<uint32_t>(out, 0);
    PutLittle<uint32_t>(out, 65535);
    PutLittle<uint32_t>(out, LinkTypeLinuxLapd);
    return out;
}

QByteArray TLapdCaptureWriter::Frame(const QByteArray& Record, uint64_t Microseconds) {
    if (Record.size() < 2)
        return {};
    const bool fromNetwork = uint8_t(Record[1]) == 1;
    QByteArray packet;
    // LINUX_LAPD pseudo-header, big-endian: packet type (0 received by the
    // capturing side, 4 sent by it), address type, address length, address
    // (first octet 0: the capturing side is the user side), protocol.
    PutBig<uint16_t>(packet, fromNetwork ? 0 : 4);
    PutBig<uint16_t>(packet, 0);
    PutBig<uint16_t>(packet, 8);
    packet.append(8, '\0');
    PutBig<uint16_t>(packet, 0x0030); // ETH_P_LAPD
    // Q.921 address: SAPI 0 with C/R 1 for a command of the network and 0
    // for one of the user; TEI with EA 1. Then an I frame's control field:
    // N(S) and N(R), each shifted up by one.
    packet.append(char(fromNetwork ? 0x02 : 0x00));
    packet.append(char(Tei << 1 | 1));
    uint8_t& sent = fromNetwork ? FNetworkSent : FUserSent;
    const uint8_t received = fromNetwork ? FUserSent : FNetworkSent;
    packet.append(char(sent << 1));
    packet.append(char(received << 1));
    sent = uint8_t((sent + 1) % 128);
    packet.append(Record.constData() + 2, Record.size() - 2);

    QByteArray out;
    PutLittle<uint32_t>(out, uint32_t(Microseconds / 1000000));
    PutLittle<uint32_t>(out, uint32_t(Microseconds % 1000000));
    PutLittle<uint32_t>(out, uint32_t(packet.size()));
    PutLittle<uint32_t>(out, uint32_t(packet.size()));
    return out + packet;
}
