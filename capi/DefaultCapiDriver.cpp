#include "DefaultCapiDriver.h"

#include "CapiRemoteDriver.h"

namespace capi {

std::shared_ptr<platform::ICapiDriver> DefaultCapiDriver() {
    static std::shared_ptr<platform::ICapiDriver> driver =
        []() -> std::shared_ptr<platform::ICapiDriver> {
        if (const auto remote = ReadCapiRemote(); remote && remote->Driver == "fritzbox")
            return MakeRemoteCapiDriver({remote->Host, remote->Port, CapiAnswerMilliseconds(), {}});
        return platform::LibCapi20Driver();
    }();
    return driver;
}

} // namespace capi
