#pragma once

#include "CapiMessage.h"
#include "KeepAlive.h"

#include <cstdint>
#include <memory>
#include <span>

// The binding to a CAPI 2.0 driver: the five operations both programs use.
// The default driver is libcapi20 (a local controller or a router's controller
// over TCP, as ~/.capi20rc or /etc/capi20.conf say); tests put a scripted
// driver in its place. Every operation returns a CAPI info value, 0 = success.
// The message layout itself is in CapiMessage.h.
namespace platform {

// CAPI info values that the drivers of ours produce themselves.
namespace capi_info {
inline constexpr uint32_t NoError = 0x0000;
inline constexpr uint32_t RegNotInstalled = 0x1009;
inline constexpr uint32_t IllAppNr = 0x1101;
inline constexpr uint32_t IllCmdOrMsgTooSmall = 0x1102;
inline constexpr uint32_t ReceiveQueueEmpty = 0x1104;
inline constexpr uint32_t MsgOSResourceErr = 0x1108;
} // namespace capi_info

class ICapiDriver {
public:
    virtual ~ICapiDriver() = default;

    // CAPI_REGISTER. MessageBufferSize is passed on where the driver knows it
    // (libcapi20 has no such parameter).
    virtual uint32_t Register(uint32_t MessageBufferSize, uint32_t MaxLogicalConnection,
                              uint32_t MaxBDataBlocks, uint32_t MaxBDataLen, uint32_t& ApplID) = 0;

    // CAPI_RELEASE. A WaitForSignal of the same ApplID that is blocked on
    // another thread returns (with an error) once the registration is gone.
    virtual uint32_t Release(uint32_t ApplID) = 0;

    // Every operation on an ApplID whose registration the driver no longer
    // holds (released, or its connection to the controller closed) answers
    // capi_info::IllAppNr; a receive loop takes that as the end of its link.

    // CAPI_PUT_MESSAGE. Message holds the whole message; its header's total
    // length must not exceed Message.size(). The caller may reuse the bytes
    // as soon as the call returns.
    virtual uint32_t PutMessage(uint32_t ApplID, std::span<const uint8_t> Message) = 0;

    // CAPI_GET_MESSAGE. On success Message covers the received message and
    // never more than the driver's buffer holds: at most the header's total
    // length, possibly less for a message that claims more than it brought.
    // The bytes stay valid until the next GetMessage of the same ApplID.
    virtual uint32_t GetMessage(uint32_t ApplID, std::span<const uint8_t>& Message) = 0;

    // CAPI_WAIT_FOR_SIGNAL: blocks until a message waits for ApplID, or the
    // registration has gone, or the driver fails.
    virtual uint32_t WaitForSignal(uint32_t ApplID) = 0;
};

// The driver of libcapi20, the system's CAPI library (the program's
// driver is chosen by capi::DefaultCapiDriver, DefaultCapiDriver.h).
//
// The libcapi20 driver: a registration whose connection to
// the controller is a TCP socket (the remote drivers) gets TCP keepalive,
// so that a controller that vanished without closing the connection (power
// lost, network gone) is found within KeepAliveLimitSeconds; a closed
// connection is found at the next wake-up. Both make the registration
// answer capi_info::IllAppNr.
std::shared_ptr<ICapiDriver> LibCapi20Driver();

} // namespace platform
