#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <span>

// The CAPI 2.0 message layout shared by the programs that talk CAPI (the
// monitor, alertor) and the line simulator that answers them, and the one
// way they build the messages they send.
//
// All CAPI messages are little-endian and start with the 8-byte header:
// total length (16 bits), ApplID (16 bits), command, subcommand, message
// number (16 bits).
namespace platform {

// Little-endian field access for CAPI messages. Reads beyond the message
// answer 0; callers check the length first where the difference matters.
inline uint8_t CapiU8(std::span<const uint8_t> m, size_t at) {
    return at < m.size() ? m[at] : 0;
}
inline uint16_t CapiU16(std::span<const uint8_t> m, size_t at) {
    return static_cast<uint16_t>(CapiU8(m, at) | (CapiU8(m, at + 1) << 8));
}
inline uint32_t CapiU32(std::span<const uint8_t> m, size_t at) {
    return static_cast<uint32_t>(CapiU16(m, at)) |
           (static_cast<uint32_t>(CapiU16(m, at + 2)) << 16);
}
inline void PutCapiU16(std::span<uint8_t> m, size_t at, uint16_t v) {
    m[at] = static_cast<uint8_t>(v & 0xFF);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutCapiU32(std::span<uint8_t> m, size_t at, uint32_t v) {
    PutCapiU16(m, at, static_cast<uint16_t>(v & 0xFFFF));
    PutCapiU16(m, at + 2, static_cast<uint16_t>(v >> 16));
}

// A message held in a char buffer (QByteArray, std::string), seen as bytes.
template <typename Buffer> std::span<const uint8_t> CapiBytes(const Buffer& m) {
    return {reinterpret_cast<const uint8_t*>(m.data()), size_t(m.size())};
}
template <typename Buffer> std::span<uint8_t> CapiWritable(Buffer& m) {
    return {reinterpret_cast<uint8_t*>(m.data()), size_t(m.size())};
}

// Header offsets.
inline constexpr size_t CapiHeaderSize = 8;
inline constexpr size_t CapiOffLength = 0;
inline constexpr size_t CapiOffApplID = 2;
inline constexpr size_t CapiOffCommand = 4;
inline constexpr size_t CapiOffSubcommand = 5;
inline constexpr size_t CapiOffMessageNumber = 6;

// Commands.
inline constexpr uint8_t CapiCmdAlert = 0x01;
inline constexpr uint8_t CapiCmdConnect = 0x02;
inline constexpr uint8_t CapiCmdConnectActive = 0x03;
inline constexpr uint8_t CapiCmdDisconnect = 0x04;
inline constexpr uint8_t CapiCmdListen = 0x05;
inline constexpr uint8_t CapiCmdInfo = 0x08;
inline constexpr uint8_t CapiCmdFacility = 0x80;
inline constexpr uint8_t CapiCmdManufacturer = 0xFF;

// Subcommands.
inline constexpr uint8_t CapiSubReq = 0x80;
inline constexpr uint8_t CapiSubConf = 0x81;
inline constexpr uint8_t CapiSubInd = 0x82;
inline constexpr uint8_t CapiSubResp = 0x83;

// Building a message: the header, then each parameter appended in order,
// then its length written into its first two bytes.
inline void AddCapiU16(QByteArray& Message, uint16_t Value) {
    Message.append(char(Value & 0xFF));
    Message.append(char(Value >> 8));
}
inline void AddCapiU32(QByteArray& Message, uint32_t Value) {
    AddCapiU16(Message, uint16_t(Value & 0xFFFF));
    AddCapiU16(Message, uint16_t(Value >> 16));
}
// A CAPI struct: its length byte, then its contents (at most 254 bytes).
inline void AddCapiStruct(QByteArray& Message, QByteArrayView Contents) {
    Message.append(char(uint8_t(Contents.size())));
    Message.append(Contents);
}
// The 8-byte message header; FixCapiLength sets the length at the end.
inline QByteArray CapiMessageHeader(uint16_t ApplID, uint8_t Command, uint8_t Subcommand,
                                    uint16_t MessageNumber) {
    QByteArray m;
    AddCapiU16(m, 0);
    AddCapiU16(m, ApplID);
    m.append(char(Command));
    m.append(char(Subcommand));
    AddCapiU16(m, MessageNumber);
    return m;
}
// Writes the message's own length into its first two bytes.
inline void FixCapiLength(QByteArray& Message) {
    PutCapiU16(CapiWritable(Message), CapiOffLength, uint16_t(Message.size()));
}

} // namespace platform
