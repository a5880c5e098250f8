#pragma once

#include <cstdint>

// The state of one B channel, one byte per line. The monitor keeps it in its
// line records and hands the byte to the tray LEDs as it is; a byte outside
// this list (none is made by the monitor) shows green.
enum TLineState : uint8_t {
    lsIdle = 0,         // no call
    lsDialling = 1,     // outgoing call being set up
    lsRinging = 2,      // incoming call offered
    lsConnectedOut = 3, // outgoing call connected
    lsConnectedIn = 4,  // incoming call connected
};
