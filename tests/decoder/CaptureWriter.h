#pragma once

// Writing pcap captures for the tests and the benchmark of vigilon-decode.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

template <typename T> void PutLittleEndian(QByteArray& Out, T Value) {
    const T little = qToLittleEndian(Value);
    Out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// The pcap file header: format 2.4 with microsecond times, snapshot length
// 65535.
inline void PutPcapHeader(QByteArray& Out, uint32_t LinkType) {
    PutLittleEndian<uint32_t>(Out, 0xA1B2C3D4);
    PutLittleEndian<uint16_t>(Out, 2);
    PutLittleEndian<uint16_t>(Out, 4);
    PutLittleEndian<int32_t>(Out, 0);
    PutLittleEndian<uint32_t>(Out, 0);
    PutLittleEndian<uint32_t>(Out, 65535);
    PutLittleEndian<uint32_t>(Out, LinkType);
}

// One packet, captured whole, Microseconds after 1970.
inline void PutPcapPacket(QByteArray& Out, uint64_t Microseconds, const QByteArray& Packet) {
    PutLittleEndian<uint32_t>(Out, uint32_t(Microseconds / 1000000));
    PutLittleEndian<uint32_t>(Out, uint32_t(Microseconds % 1000000));
    PutLittleEndian<uint32_t>(Out, uint32_t(Packet.size()));
    PutLittleEndian<uint32_t>(Out, uint32_t(Packet.size()));
    Out += Packet;
}
