#include "CapiDriver.h"

#define __NO_CAPIUTILS__
#include <capi20.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

// libcapi20 binding. The library blocks in capi20_get_message until a whole
// message has come, so a wait only returns once one is there; we wait in
// short slices so that a release on another thread ends a blocked wait.
// The fritzbox remote driver copies a fixed 2173 bytes out of every message
// it sends, whatever the message's length, so each message is first placed
// in a zeroed buffer of the library's send size.
//
// A remote driver's connection that the controller closed stays readable
// for ever: every wait returns at once and every fetch fails with "queue
// empty". After a failed fetch we look at the socket ourselves; at its end
// (or with an error on it, such as a keepalive that went unanswered) the
// registration is lost, and every later call for it answers IllAppNr.
namespace platform {
namespace {

// The library's send buffer (128 + 2048) and its smallest receive buffer.
constexpr size_t SendBufferSize = 128 + 2048;
constexpr size_t ReceiveBufferSize = 2048;
constexpr int WaitSliceMicroseconds = 200'000;
// How long a release waits for a wait or fetch on another thread to let go
// of the registration: a wait sees it within one slice.
constexpr auto ReleaseGrace = std::chrono::milliseconds(400);

// Runs Call with SIGPIPE held back on this thread. The remote drivers
// write to a TCP socket (registration, put, release): a write to a
// connection that the controller has ended must fail, not raise SIGPIPE,
// whatever the program does with the signal. The signal such a write
// raises is thread-directed, so it is taken off this thread again.
template <typename TCall> unsigned WithoutSigpipe(TCall Call) {
    sigset_t pipe;
    sigset_t previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const unsigned result = Call();
    if (!sigismember(&previous, SIGPIPE)) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

// True when the controller's connection of ApplID has ended: its socket
// is at its end or holds an error. A descriptor that is no socket (a local
// controller) never counts as ended here.
bool ConnectionEnded(unsigned ApplID) {
    const int fd = capi20_fileno(ApplID);
    if (fd < 0)
        return false;
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0)
        return true;
    if (peeked > 0)
        return false;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTSOCK;
}

class TLibCapi20Driver final : public ICapiDriver {
public:
    uint32_t Register(uint32_t /*MessageBufferSize*/, uint32_t MaxLogicalConnection,
                      uint32_t MaxBDataBlocks, uint32_t MaxBDataLen, uint32_t& ApplID) override {
        unsigned id = 0;
        const unsigned result = WithoutSigpipe([&] {
            return capi20_register(MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen, &id);
        });
        ApplID = result == 0 ? id : 0;
        if (result == 0) {
            (void)EnableKeepAlive(capi20_fileno(id));
            std::lock_guard lock(FMutex);
            FApps[id] = std::make_shared<TApp>();
        }
        return result;
    }

    uint32_t Release(uint32_t ApplID) override {
        std::shared_ptr<TApp> app;
        {
            std::lock_guard lock(FMutex);
            auto it = FApps.find(ApplID);
            if (it == FApps.end())
                return capi_info::IllAppNr;
            app = it->second;
            app->released = true;
            FApps.erase(it);
        }
        // Let a wait or fetch in progress on another thread see the release
        // before the library closes the connection under it. Every later
        // call finds the registration gone.
        const auto deadline = std::chrono::steady_clock::now() + ReleaseGrace;
        while (app->busy > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return WithoutSigpipe([ApplID] { return capi20_release(ApplID); });
    }

    uint32_t PutMessage(uint32_t ApplID, std::span<const uint8_t> Message) override {
        const size_t length = CapiU16(Message, CapiOffLength);
        if (Message.size() < CapiHeaderSize || length < CapiHeaderSize || length > Message.size())
            return capi_info::IllCmdOrMsgTooSmall;
        if (length > SendBufferSize)
            return capi_info::MsgOSResourceErr;
        const TUse use = Use(ApplID);
        if (!use)
            return capi_info::IllAppNr;
        std::array<uint8_t, SendBufferSize> buffer{};
        std::memcpy(buffer.data(), Message.data(), length);
        return WithoutSigpipe([&] { return capi20_put_message(ApplID, buffer.data()); });
    }

    uint32_t GetMessage(uint32_t ApplID, std::span<const uint8_t>& Message) override {
        Message = {};
        const TUse use = Use(ApplID);
        if (!use)
            return capi_info::IllAppNr;
        unsigned char* buffer = nullptr;
        const unsigned result = capi20_get_message(ApplID, &buffer);
        if (result != 0 || buffer == nullptr) {
            if (result == capi_info::IllAppNr || ConnectionEnded(ApplID)) {
                use.App->lost = true;
                return capi_info::IllAppNr;
            }
            return result != 0 ? result : capi_info::ReceiveQueueEmpty;
        }
        // The header's length comes from the peer: never trust it beyond the
        // library's receive buffer.
        const size_t length = std::min<size_t>(buffer[0] | (buffer[1] << 8), ReceiveBufferSize);
        Message = std::span<const uint8_t>(buffer, length);
        return 0;
    }

    uint32_t WaitForSignal(uint32_t ApplID) override {
        const TUse use = Use(ApplID);
        if (!use)
            return capi_info::IllAppNr;
        for (;;) {
            if (use.App->released || use.App->lost)
                return capi_info::IllAppNr;
            timeval slice{0, WaitSliceMicroseconds};
            const unsigned result = capi20_waitformessage(ApplID, &slice);
            if (result != capi_info::ReceiveQueueEmpty)
                return result;
        }
    }

private:
    struct TApp {
        std::atomic<bool> released{false};
        std::atomic<bool> lost{false}; // the controller's connection ended
        std::atomic<int> busy{0};
    };

    // The registration, counted busy until the guard goes; none once it
    // is being released.
    struct TUse {
        std::shared_ptr<TApp> App;
        ~TUse() {
            if (App)
                --App->busy;
        }
        explicit operator bool() const { return App != nullptr; }
    };
    TUse Use(uint32_t ApplID) {
        std::lock_guard lock(FMutex);
        auto it = FApps.find(ApplID);
        if (it == FApps.end() || it->second->released || it->second->lost)
            return {};
        ++it->second->busy;
        return {it->second};
    }

    std::mutex FMutex;
    std::map<uint32_t, std::shared_ptr<TApp>> FApps;
};

} // namespace

std::shared_ptr<ICapiDriver> LibCapi20Driver() {
    return std::make_shared<TLibCapi20Driver>();
}

} // namespace platform
