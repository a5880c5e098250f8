#pragma once

#include "CapiDriver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Our own client of the CAPI-over-TCP transport that a router's controller
// serves (the one libcapi20's "fritzbox" remote driver speaks), so that what
// the network sends is read by code that bounds it:
//
// - Every frame is 0x80, a 16-bit little-endian length and one CAPI message
//   (with a B-channel data block after it, where the message carries one).
//   A frame of another type, one shorter than a CAPI header or longer than
//   MaxCapiFrameLength, or one whose message claims more than the frame
//   holds is a protocol error: the connection is dropped, the fault reported
//   once, and the registration answers capi_info::IllAppNr, which the
//   receive worker takes as a lost link (and registers again with its
//   back-off).
// - One TCP connection per registration, with keepalive (EnableKeepAlive)
//   from the moment the socket exists, before it connects.
// - Every answer we wait for has a bound (TRemoteCapiOptions::AnswerMilliseconds):
//   the connect and the answer to the registration, and the confirmation
//   of the first request on a registration (the trace-on, the LISTEN_REQ):
//   PutMessage of that request returns only once the controller has
//   confirmed it. An answer that does not come in time counts as a lost
//   connection.
// - Release wakes every wait on the registration at once.
namespace capi {

using platform::ICapiDriver;
namespace capi_info = platform::capi_info;

// The longest frame a controller may send: a CAPI message with a data block
// of 2048 bytes (the largest libcapi20 handles).
inline constexpr size_t MaxCapiFrameLength = 128 + 2048;

// The longest we wait for an answer of the controller.
inline constexpr int CapiAnswerLimitMilliseconds = 10'000;

// A REMOTE line of libcapi20's configuration.
struct TCapiRemote {
    std::string Driver; // "fritzbox", "rcapi", ...
    std::string Host;
    int Port = 0;
};

// The REMOTE line of a configuration text: the last one, as libcapi20 reads
// them; nullopt when there is none or it is incomplete.
std::optional<TCapiRemote> ParseCapiRemote(std::string_view Text);

// The REMOTE line of the configuration file libcapi20 reads: $HOME/.capi20rc
// when that file can be opened, otherwise /etc/capi20.conf.
std::optional<TCapiRemote> ReadCapiRemote();

struct TRemoteCapiOptions {
    std::string Host;
    int Port = 0;
    // The bound on every answer; at most CapiAnswerLimitMilliseconds.
    int AnswerMilliseconds = CapiAnswerLimitMilliseconds;
    // Writes one report of a fault of the controller (a protocol error, an
    // answer that did not come); the default writes one line on standard
    // error, prefixed with the program's name. The same report is made once
    // until a registration has come up again.
    std::function<void(const std::string& Text)> Report;
};

// The bound the programs use: CapiAnswerLimitMilliseconds, or less when the
// environment variable VIGILON_CAPI_ANSWER_MS asks for less (tests do, so
// that a controller that stays silent costs them less than 10 s each).
int CapiAnswerMilliseconds();

std::shared_ptr<ICapiDriver> MakeRemoteCapiDriver(TRemoteCapiOptions Options);

} // namespace capi
