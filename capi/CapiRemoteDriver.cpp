#include "CapiRemoteDriver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace capi {

// The message layout is the platform's.
using namespace platform;

namespace {

using TClock = std::chrono::steady_clock;

// The remote driver's own command: registration and release.
constexpr uint8_t CmdRemoteControl = 0x20;
constexpr uint8_t FrameType = 0x80;
constexpr size_t FrameHeaderSize = 3;
// The registration's answer: a type byte, a length byte, then a message
// with the new ApplID at offset 2 and the info value at offset 16.
constexpr size_t RegisterAnswerSize = 18;
constexpr size_t RegisterOffInfo = 16;
// How long a release waits for the controller to close its side.
constexpr auto ReleaseLinger = std::chrono::milliseconds(200);
// Messages that may wait for the worker while the first request waits for
// its confirmation; more is a controller that floods us.
constexpr size_t MaxQueuedMessages = 4096;

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return Text;
}

// Milliseconds to the deadline, rounded up: a poll that times out ends at
// or after it.
int Remaining(TClock::time_point Deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    return int(std::clamp<long long>(left, 0, 1'000'000));
}

std::string ProgramName() {
    char name[256] = {};
    std::ifstream comm("/proc/self/comm");
    if (comm.getline(name, sizeof name) && name[0] != '\0')
        return name;
    return "capi";
}

void Put16(std::vector<uint8_t>& m, uint16_t v) {
    m.push_back(uint8_t(v & 0xFF));
    m.push_back(uint8_t(v >> 8));
}

// A frame: 0x80, the length, then a message of the remote control command
// (registration, release) with its parameters.
std::vector<uint8_t> ControlFrame(uint16_t ApplID, std::initializer_list<uint8_t> Parameters) {
    const auto length = uint16_t(CapiHeaderSize + 2 + Parameters.size());
    std::vector<uint8_t> f{FrameType};
    Put16(f, length);
    Put16(f, length);
    Put16(f, ApplID);
    f.push_back(CmdRemoteControl);
    f.push_back(CapiSubReq);
    Put16(f, 1);
    f.push_back(0x02);
    f.push_back(0x00);
    f.insert(f.end(), Parameters);
    return f;
}

// One registration: its connection and what has been read from it.
struct TApp {
    TApp(int AFd, int AWake, uint16_t AApplID) : Fd(AFd), Wake(AWake), ApplID(AApplID) {}
    ~TApp() {
        ::close(Fd);
        ::close(Wake);
    }
    TApp(const TApp&) = delete;
    TApp& operator=(const TApp&) = delete;

    const int Fd;
    const int Wake; // an eventfd written at the release
    const uint16_t ApplID;

    std::mutex ReadMutex;  // one reader of the socket at a time
    std::mutex WriteMutex; // one writer at a time

    std::mutex Mutex; // guards the fields below
    bool Released = false;
    bool Lost = false;
    bool OpeningSent = false; // the first request went out
    std::vector<uint8_t> Input;
    std::deque<std::vector<uint8_t>> Queue;
    std::vector<uint8_t> Current; // the message GetMessage handed out last
};

class TRemoteCapiDriver final : public ICapiDriver {
public:
    explicit TRemoteCapiDriver(TRemoteCapiOptions Options) : FOptions(std::move(Options)) {
        FOptions.AnswerMilliseconds =
            std::clamp(FOptions.AnswerMilliseconds, 1, CapiAnswerLimitMilliseconds);
        if (!FOptions.Report)
            FOptions.Report = [name = ProgramName()](const std::string& Text) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), Text.c_str());
                std::fflush(stderr);
            };
    }

    uint32_t Register(uint32_t /*MessageBufferSize*/, uint32_t MaxLogicalConnection,
                      uint32_t MaxBDataBlocks, uint32_t MaxBDataLen, uint32_t& ApplID) override {
        ApplID = 0;
        const auto deadline = TClock::now() + Answer();
        const int fd = Connect(deadline);
        if (fd < 0)
            return capi_info::RegNotInstalled;
        // The registration as libcapi20 sends it: buffer pointer, message
        // buffer size, then the three values.
        const std::vector<uint8_t> frame =
            ControlFrame(0, {0x09, 0x00, 0x00, 0x06, uint8_t(MaxLogicalConnection & 0xFF),
                             uint8_t(MaxLogicalConnection >> 8), uint8_t(MaxBDataBlocks & 0xFF),
                             uint8_t(MaxBDataBlocks >> 8), uint8_t(MaxBDataLen & 0xFF),
                             uint8_t(MaxBDataLen >> 8)});
        const auto fail = [fd](uint32_t Result) {
            ::close(fd);
            return Result;
        };
        if (!SendAll(fd, -1, frame.data(), frame.size(), deadline))
            return fail(NoAnswer(deadline));
        std::array<uint8_t, 2> head{};
        if (!ReceiveAll(fd, head.data(), head.size(), deadline))
            return fail(NoAnswer(deadline));
        std::vector<uint8_t> answer(head[1]);
        if (head[1] < RegisterAnswerSize)
            return fail(Fault("answered the registration with " + std::to_string(head[1]) +
                              " bytes (a CAPI message needs at least " +
                              std::to_string(RegisterAnswerSize) + ")"));
        if (!ReceiveAll(fd, answer.data(), answer.size(), deadline))
            return fail(NoAnswer(deadline));
        const std::span<const uint8_t> a(answer);
        const uint16_t info = CapiU16(a, RegisterOffInfo);
        const uint16_t id = CapiU16(a, CapiOffApplID);
        if (info != 0)
            return fail(info);
        if (id == 0)
            return fail(Fault("answered the registration with ApplID 0"));
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return fail(capi_info::MsgOSResourceErr);
        auto app = std::make_shared<TApp>(fd, wake, id);
        std::lock_guard lock(FMutex);
        if (FApps.count(id) != 0)
            return capi_info::MsgOSResourceErr; // app closes the connection
        FApps[id] = std::move(app);
        ApplID = id;
        return capi_info::NoError;
    }

    uint32_t Release(uint32_t ApplID) override {
        std::shared_ptr<TApp> app;
        {
            std::lock_guard lock(FMutex);
            auto it = FApps.find(ApplID);
            if (it == FApps.end())
                return capi_info::IllAppNr;
            app = std::move(it->second);
            FApps.erase(it);
        }
        bool lost = false;
        {
            std::lock_guard lock(app->Mutex);
            app->Released = true;
            lost = app->Lost;
        }
        const uint64_t one = 1;
        (void)!::write(app->Wake, &one, sizeof one);
        if (!lost) {
            // The release, then our side closed; the controller's answer
            // and its end of the connection are waited for briefly.
            const auto deadline = TClock::now() + ReleaseLinger;
            const std::vector<uint8_t> frame = ControlFrame(app->ApplID, {0x03, 0x01, 0x00, 0x00});
            {
                std::lock_guard write(app->WriteMutex);
                (void)SendAll(app->Fd, -1, frame.data(), frame.size(), deadline);
                ::shutdown(app->Fd, SHUT_WR);
            }
            std::lock_guard read(app->ReadMutex);
            std::array<uint8_t, 256> sink{};
            while (Readable(app->Fd, -1, deadline) &&
                   ::recv(app->Fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
            }
        }
        ::shutdown(app->Fd, SHUT_RDWR);
        return capi_info::NoError;
    }

    uint32_t PutMessage(uint32_t ApplID, std::span<const uint8_t> Message) override {
        const size_t length = CapiU16(Message, CapiOffLength);
        if (Message.size() < CapiHeaderSize || length < CapiHeaderSize || length > Message.size())
            return capi_info::IllCmdOrMsgTooSmall;
        if (length > MaxCapiFrameLength)
            return capi_info::MsgOSResourceErr;
        const std::shared_ptr<TApp> app = Find(ApplID);
        if (!app)
            return capi_info::IllAppNr;
        // The first request on a registration opens it: its confirmation is
        // waited for.
        bool opening = false;
        {
            std::lock_guard lock(app->Mutex);
            if (app->Released || app->Lost)
                return capi_info::IllAppNr;
            if (!app->OpeningSent && Message[CapiOffSubcommand] == CapiSubReq)
                opening = app->OpeningSent = true;
        }
        std::vector<uint8_t> frame{FrameType, uint8_t(length & 0xFF), uint8_t(length >> 8)};
        frame.insert(frame.end(), Message.begin(), Message.begin() + ptrdiff_t(length));
        const auto deadline = TClock::now() + Answer();
        {
            std::lock_guard write(app->WriteMutex);
            if (!SendAll(app->Fd, app->Wake, frame.data(), frame.size(), deadline)) {
                if (Released(*app))
                    return capi_info::IllAppNr;
                if (TClock::now() >= deadline)
                    Report("did not take a message within " + Seconds() + "; connection dropped");
                return Lose(*app);
            }
        }
        if (!opening)
            return capi_info::NoError;
        return AwaitConfirmation(*app, Message[CapiOffCommand],
                                 CapiU16(Message, CapiOffMessageNumber), deadline);
    }

    uint32_t GetMessage(uint32_t ApplID, std::span<const uint8_t>& Message) override {
        Message = {};
        const std::shared_ptr<TApp> app = Find(ApplID);
        if (!app)
            return capi_info::IllAppNr;
        if (Empty(*app)) {
            const uint32_t read = ReadMore(*app, TClock::now());
            if (read != 0 && read != capi_info::ReceiveQueueEmpty)
                return read;
        }
        std::lock_guard lock(app->Mutex);
        if (app->Queue.empty())
            return app->Released || app->Lost ? capi_info::IllAppNr : capi_info::ReceiveQueueEmpty;
        app->Current = std::move(app->Queue.front());
        app->Queue.pop_front();
        // The message is ours whatever ApplID the controller wrote in it.
        PutCapiU16(app->Current, CapiOffApplID, app->ApplID);
        // An indication is the controller at work, not only answering: a
        // fault after it is worth a report again. A controller that fails
        // right after it confirmed the first request is reported once.
        if (app->Current[CapiOffSubcommand] == CapiSubInd) {
            std::lock_guard reports(FMutex);
            FReported.clear();
        }
        Message =
            std::span<const uint8_t>(app->Current.data(), CapiU16(app->Current, CapiOffLength));
        return capi_info::NoError;
    }

    uint32_t WaitForSignal(uint32_t ApplID) override {
        const std::shared_ptr<TApp> app = Find(ApplID);
        if (!app)
            return capi_info::IllAppNr;
        for (;;) {
            if (!Empty(*app))
                return capi_info::NoError;
            const uint32_t read = ReadMore(*app, TClock::time_point::max());
            if (read != 0 && read != capi_info::ReceiveQueueEmpty)
                return read;
        }
    }

private:
    std::chrono::milliseconds Answer() const {
        return std::chrono::milliseconds(FOptions.AnswerMilliseconds);
    }
    std::string Seconds() const {
        std::ostringstream s;
        s << double(FOptions.AnswerMilliseconds) / 1000 << " s";
        return s.str();
    }
    std::string Where() const {
        return "the ISDN controller at " + FOptions.Host + ":" + std::to_string(FOptions.Port);
    }

    // Reports a fault once until a registration has delivered an indication.
    void Report(const std::string& What) {
        const std::string text = Where() + " " + What;
        {
            std::lock_guard lock(FMutex);
            if (!FReported.insert(text).second)
                return;
        }
        FOptions.Report(text);
    }
    uint32_t Fault(const std::string& What) {
        Report(What + "; connection dropped");
        return capi_info::MsgOSResourceErr;
    }
    // A failed exchange before the deadline is a closed connection (an
    // outage, not reported); after it, an answer that did not come.
    uint32_t NoAnswer(TClock::time_point Deadline) {
        if (TClock::now() >= Deadline)
            Report("did not answer the registration within " + Seconds());
        return capi_info::RegNotInstalled;
    }

    std::shared_ptr<TApp> Find(uint32_t ApplID) {
        std::lock_guard lock(FMutex);
        auto it = FApps.find(ApplID);
        return it == FApps.end() ? nullptr : it->second;
    }

    static bool Released(TApp& App) {
        std::lock_guard lock(App.Mutex);
        return App.Released;
    }

    static bool Empty(TApp& App) {
        std::lock_guard lock(App.Mutex);
        return App.Queue.empty();
    }

    // The connection ends: every later call answers IllAppNr.
    static uint32_t Lose(TApp& App) {
        {
            std::lock_guard lock(App.Mutex);
            App.Lost = true;
        }
        ::shutdown(App.Fd, SHUT_RDWR);
        return capi_info::IllAppNr;
    }

    // A socket connected to the controller with keepalive on, or -1.
    int Connect(TClock::time_point Deadline) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(FOptions.Port);
        if (::getaddrinfo(FOptions.Host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            return -1;
        int fd = -1;
        for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          a->ai_protocol);
            if (fd < 0)
                continue;
            (void)EnableKeepAlive(fd);
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
                break;
            int error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int polled = 0;
                do
                    polled = ::poll(&p, 1, Remaining(Deadline));
                while (polled < 0 && errno == EINTR);
                socklen_t size = sizeof error;
                if (polled > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0)
                    break;
                if (polled == 0)
                    Report("did not take the connection within " + Seconds());
            }
            ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(found);
        return fd;
    }

    // Waits until Fd is readable (true) or Wake is written or the deadline
    // has passed (false).
    static bool Readable(int Fd, int Wake, TClock::time_point Deadline) {
        return Ready(Fd, POLLIN, Wake, Deadline);
    }
    static bool Ready(int Fd, short Events, int Wake, TClock::time_point Deadline) {
        for (;;) {
            pollfd p[2] = {{Fd, Events, 0}, {Wake, POLLIN, 0}};
            const int timeout = Deadline == TClock::time_point::max() ? -1 : Remaining(Deadline);
            const int polled = ::poll(p, Wake >= 0 ? 2 : 1, timeout);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0 || (Wake >= 0 && p[1].revents != 0))
                return false;
            return p[0].revents != 0;
        }
    }

    static bool SendAll(int Fd, int Wake, const uint8_t* Data, size_t Size,
                        TClock::time_point Deadline) {
        while (Size > 0) {
            const ssize_t sent = ::send(Fd, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                Data += sent;
                Size -= size_t(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                Ready(Fd, POLLOUT, Wake, Deadline))
                continue;
            return false;
        }
        return true;
    }

    static bool ReceiveAll(int Fd, uint8_t* Data, size_t Size, TClock::time_point Deadline) {
        while (Size > 0) {
            if (!Readable(Fd, -1, Deadline))
                return false;
            const ssize_t got = ::recv(Fd, Data, Size, MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return false;
            }
            Data += got;
            Size -= size_t(got);
        }
        return true;
    }

    // Reads what the socket holds (waiting until Deadline for something)
    // and queues the whole frames in it; reads nothing while a message is
    // queued unless EvenWhenQueued. 0 or ReceiveQueueEmpty while the
    // connection holds; IllAppNr once it has ended (closed, released, a
    // protocol error).
    uint32_t ReadMore(TApp& App, TClock::time_point Deadline, bool EvenWhenQueued = false) {
        std::lock_guard read(App.ReadMutex);
        {
            std::lock_guard lock(App.Mutex);
            if (App.Released || App.Lost)
                return capi_info::IllAppNr;
            if (!App.Queue.empty() && !EvenWhenQueued)
                return capi_info::NoError;
        }
        if (!Readable(App.Fd, App.Wake, Deadline)) {
            std::lock_guard lock(App.Mutex);
            return App.Released || App.Lost ? capi_info::IllAppNr : capi_info::ReceiveQueueEmpty;
        }
        std::array<uint8_t, 4096> chunk{};
        const ssize_t got = ::recv(App.Fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return capi_info::ReceiveQueueEmpty;
        if (got <= 0) {
            if (got < 0 && errno == ETIMEDOUT && !Released(App))
                Report("stopped answering (keepalive); connection dropped");
            return Released(App) ? capi_info::IllAppNr : Lose(App);
        }
        std::string fault;
        {
            std::lock_guard lock(App.Mutex);
            App.Input.insert(App.Input.end(), chunk.begin(), chunk.begin() + got);
            fault = Frames(App);
        }
        if (!fault.empty()) {
            Report(fault + "; connection dropped");
            return Lose(App);
        }
        return capi_info::NoError;
    }

    // Moves the whole frames of App.Input to App.Queue (App.Mutex held);
    // the protocol error met, empty for none.
    static std::string Frames(TApp& App) {
        size_t used = 0;
        std::string fault;
        const std::span<const uint8_t> in(App.Input);
        while (in.size() - used >= FrameHeaderSize) {
            const auto frame = in.subspan(used);
            if (frame[0] != FrameType) {
                char type[8];
                std::snprintf(type, sizeof type, "0x%02X", frame[0]);
                fault = std::string("sent a frame of type ") + type;
                break;
            }
            const size_t length = CapiU16(frame, 1);
            if (length < CapiHeaderSize || length > MaxCapiFrameLength) {
                fault = "sent a frame of " + std::to_string(length) +
                        " bytes (a CAPI message takes " + std::to_string(CapiHeaderSize) + " to " +
                        std::to_string(MaxCapiFrameLength) + ")";
                break;
            }
            if (frame.size() < FrameHeaderSize + length)
                break;
            const auto message = frame.subspan(FrameHeaderSize, length);
            const size_t claimed = CapiU16(message, CapiOffLength);
            if (claimed < CapiHeaderSize || claimed > length) {
                fault = "sent a message of " + std::to_string(claimed) + " bytes in a frame of " +
                        std::to_string(length);
                break;
            }
            if (App.Queue.size() >= MaxQueuedMessages) {
                fault = "sent more than " + std::to_string(MaxQueuedMessages) +
                        " messages before it confirmed the first request";
                break;
            }
            App.Queue.emplace_back(message.begin(), message.end());
            used += FrameHeaderSize + length;
        }
        App.Input.erase(App.Input.begin(), App.Input.begin() + ptrdiff_t(used));
        return fault;
    }

    // Reads until the confirmation of the request Command / Number has come
    // (it stays queued for the worker), the deadline passes or the
    // connection ends.
    uint32_t AwaitConfirmation(TApp& App, uint8_t Command, uint16_t Number,
                               TClock::time_point Deadline) {
        size_t seen = 0;
        uint32_t read = capi_info::NoError;
        for (;;) {
            {
                std::lock_guard lock(App.Mutex);
                for (; seen < App.Queue.size(); ++seen) {
                    const std::span<const uint8_t> m(App.Queue[seen]);
                    if (m[CapiOffCommand] == Command && m[CapiOffSubcommand] == CapiSubConf &&
                        CapiU16(m, CapiOffMessageNumber) == Number)
                        return capi_info::NoError;
                }
            }
            // A confirmation that came just before the connection ended
            // still counts: the registration was opened, then lost.
            if (read != 0 && read != capi_info::ReceiveQueueEmpty)
                return read;
            if (TClock::now() >= Deadline) {
                Report("did not confirm the first request within " + Seconds() +
                       "; connection dropped");
                return Lose(App);
            }
            read = ReadMore(App, Deadline, true);
        }
    }

    TRemoteCapiOptions FOptions;
    std::mutex FMutex;
    std::map<uint32_t, std::shared_ptr<TApp>> FApps;
    std::set<std::string> FReported;
};

} // namespace

std::optional<TCapiRemote> ParseCapiRemote(std::string_view Text) {
    std::optional<TCapiRemote> remote;
    std::istringstream lines{std::string(Text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#' || Lower(keyword) != "remote")
            continue;
        TCapiRemote r;
        std::string port;
        if (!(words >> r.Driver >> r.Host >> port))
            continue;
        r.Driver = Lower(r.Driver);
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        if (end == port.c_str() || number <= 0 || number > 65535)
            continue;
        r.Port = int(number);
        remote = r;
    }
    return remote;
}

std::optional<TCapiRemote> ReadCapiRemote() {
    std::ifstream file;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        file.open(std::string(home) + "/.capi20rc");
    if (!file.is_open())
        file.open("/etc/capi20.conf");
    if (!file.is_open())
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return ParseCapiRemote(text.str());
}

int CapiAnswerMilliseconds() {
    if (const char* asked = std::getenv("VIGILON_CAPI_ANSWER_MS"); asked != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(asked, &end, 10);
        if (end != asked && *end == '\0' && value > 0)
            return int(std::min<long>(value, CapiAnswerLimitMilliseconds));
    }
    return CapiAnswerLimitMilliseconds;
}

std::shared_ptr<ICapiDriver> MakeRemoteCapiDriver(TRemoteCapiOptions Options) {
    return std::make_shared<TRemoteCapiDriver>(std::move(Options));
}

} // namespace capi
