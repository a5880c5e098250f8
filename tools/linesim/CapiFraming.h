#pragma once

#include "CapiMessage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// How CAPI travels between libcapi20's "fritzbox" remote driver and the
// line: every frame is 0x80, a 16-bit little-endian length and one CAPI
// message. Registration, release and the profile are messages with the
// driver's own command 0x20 whose parameter length sits at offset 10 (9 =
// register, 3 = release, 5 = get profile); they are answered with a two-byte
// header (type, length) and a message. One TCP connection carries one
// application. This file knows the bytes only: no sockets, no state.
namespace linesim {

constexpr uint8_t FrameType = 0x80;

// The remote driver's own command (register/release/profile).
constexpr uint8_t CmdRemoteControl = 0x20;

// Remote control parameter lengths (offset 10).
constexpr uint8_t ControlRegister = 9;
constexpr uint8_t ControlRelease = 3;
constexpr uint8_t ControlProfile = 5;

// CAPI info values.
constexpr uint16_t InfoOk = 0x0000;
constexpr uint16_t InfoIllegalIdentifier = 0x2002; // illegal controller / PLCI
constexpr uint16_t InfoIllegalParameter = 0x2007;  // illegal message parameter coding

// Largest frame accepted from an application: the library's send buffer.
constexpr int MaxFrameLength = 128 + 2048;

// Little-endian fields of a message, read and appended.
uint16_t U16(const QByteArray& Message, int At);
uint32_t U32(const QByteArray& Message, int At);
// The messages are built as Vigilon and Alertor build theirs (CapiMessage.h):
// platform::CapiMessageHeader, AddCapiU16, AddCapiU32, AddCapiStruct and
// FixCapiLength.

// The message in a frame of its own: 0x80, 16-bit length, message.
QByteArray Frame(const QByteArray& Message);
// The answer to a remote control message: 0x80, one length byte, message.
QByteArray ControlReply(const QByteArray& Message);

// Takes the next frame from Input at Used. True with Message set and Used
// moved past the frame; true with Message empty while the frame is not whole
// yet; false with Error set when the bytes there are no frame (a wrong type,
// a length below a message header or above MaxFrameLength).
bool TakeFrame(const QByteArray& Input, int& Used, QByteArray& Message, QString& Error);

// The name of a message for the record file ("CONNECT_RESP", "REGISTER",
// "CMD_41_80" for one without a name).
QByteArray MessageName(const QByteArray& Message);

} // namespace linesim
