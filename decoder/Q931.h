#pragma once

#include <cstdint>

// Q.931 message types (the message type octet) that this system decodes,
// simulates or checks. The decoder's text table names them; the line
// simulator and the tests build their messages from the same constants.
namespace q931 {
inline constexpr uint8_t Alerting = 0x01;
inline constexpr uint8_t CallProceeding = 0x02; // no text of its own in the decoder
inline constexpr uint8_t Setup = 0x05;
inline constexpr uint8_t Connect = 0x07;
inline constexpr uint8_t SetupAcknowledge = 0x0D;
inline constexpr uint8_t ConnectAcknowledge = 0x0F;
inline constexpr uint8_t Disconnect = 0x45;
inline constexpr uint8_t Release = 0x4D;
inline constexpr uint8_t ReleaseComplete = 0x5A;
inline constexpr uint8_t Facility = 0x62;
} // namespace q931
