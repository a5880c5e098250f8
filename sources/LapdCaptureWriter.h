#pragma once

#include <QByteArray>

#include <cstdint>

// Writes trace records as a pcap capture of link type LINUX_LAPD (177), the
// way dahdi_pcap writes the D channel: the file header once, then one
// LAPD I frame per record, seen from the user side of the line. A record is
// link level, direction (1 from the network, 2 towards it), then the Q.931
// message; the message travels as the frame's information field.
class TLapdCaptureWriter {
public:
    // The link type of the frames written.
    static constexpr uint32_t LinkTypeLinuxLapd = 177;

    // The pcap file header (format 2.4, microseconds, little-endian).
    static QByteArray FileHeader();

    // One frame for Record, captured Microseconds after 1970. A record
    // shorter than its two leading octets gives an empty result.
    QByteArray Frame(const QByteArray& Record, uint64_t Microseconds);

private:
    // Send sequence numbers of the I frames, per direction (mod 128).
    uint8_t FNetworkSent = 0;
    uint8_t FUserSent = 0;
};
