#pragma once

#include "CapiDriver.h"

#include <memory>

namespace capi {

// The process-wide driver, chosen at its first use from libcapi20's
// configuration (as the library itself reads it once per process): a REMOTE
// fritzbox line, a router's controller, is served by our own client
// (CapiRemoteDriver.h); a local controller, and the rcapi transport, whose
// protocol we do not speak, stay with libcapi20.
std::shared_ptr<platform::ICapiDriver> DefaultCapiDriver();

} // namespace capi
