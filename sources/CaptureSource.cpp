#include "CaptureSource.h"

#include "Backoff.h"
#include "CommandWords.h"
#include "HandOver.h"
#include "SystemClock.h"
#include "TextBytes.h"
#include "TraceInput.h"
#include "Worker.h"

#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

namespace sources {

QByteArray ReceiptTime() {
    platform::TSystemTime now;
    platform::GetLocalTime(now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", unsigned(now.Hour) % 100,
                  unsigned(now.Minute) % 100, unsigned(now.Second) % 100,
                  unsigned(now.Milliseconds) % 1000);
    return text;
}

namespace {

// How often a regular file at its end is looked at again.
constexpr int FollowIntervalMs = 250;
// How long an ended command gets between SIGTERM and SIGKILL.
constexpr int CommandEndMs = 1000;
// How long the stop waits for the worker.
constexpr int StopWaitMs = CommandEndMs + 4000;
// The shortest time between two notes of frames passed over.
constexpr auto PassedOverReport = std::chrono::seconds(1);
// Items that may wait for the GUI thread; beyond them records are dropped
// and counted.
constexpr size_t MaxWaitingItems = 10'000;
// The most of a file's first bytes kept to find its capture header in.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

QByteArray ErrorText(int Error) {
    return QByteArray(std::strerror(Error));
}

} // namespace

// What the worker hands to the component.
struct TCaptureItem {
    enum class TKind { Record, DebugLine, Link } Kind = TKind::Record;
    QByteArray Bytes;
    TLinkEvent Link = TLinkEvent::Lost;
};

// The worker: its thread, its stop and the hand-over to the component.
class TCaptureWorker {
public:
    using TItem = TCaptureItem;

    TCaptureWorker(TCaptureSource* AReceiver, QString File, QString Command, int First, int Limit)
        : FItems(
              AReceiver, MaxWaitingItems, [AReceiver](TItem& Item) { AReceiver->HandOver(Item); },
              [](int64_t Dropped) {
                  return TItem{TItem::TKind::DebugLine,
                               ReceiptTime() + " Capture: " + QByteArray::number(Dropped) +
                                   " records and lines dropped: they came faster than they were "
                                   "handled",
                               TLinkEvent::Lost};
              }),
          FFile(std::move(File)), FCommand(std::move(Command)), FBackoff(First, Limit),
          FStopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~TCaptureWorker() {
        if (FStopFd >= 0)
            ::close(FStopFd);
    }

    void Start(std::shared_ptr<TCaptureWorker> Self) {
        FThread.Start([Self] { Self->Run(); });
    }

    void Stop() {
        FItems.Close();
        const uint64_t one = 1;
        if (FStopFd >= 0)
            (void)!::write(FStopFd, &one, sizeof one);
        // Every wait of the worker sees the stop; ending a command takes it
        // at most CommandEndMs. A worker stuck beyond the bound (a read of a
        // file on a hung mount) keeps itself and goes to TWorker's keeper.
        (void)FThread.Stop(StopWaitMs);
    }

    qint64 CommandProcessId() const {
        std::lock_guard lock(FMutex);
        return FPid;
    }

private:
    void Post(TItem Item) {
        const bool keep = Item.Kind == TItem::TKind::Link;
        (void)FItems.Post(std::move(Item), keep);
    }
    // A frame or line passed over: the first in a second is said at once,
    // the ones after it counted and said together once the second is over.
    // Under a flood most are only counted: the text is made when it is said.
    void PassedOver(const TInputProblem& Problem) {
        const auto now = std::chrono::steady_clock::now();
        if (FPassedOver == 0 && now - FPassedOverNote >= PassedOverReport) {
            PostLine(PassedOverText(Problem) + " (passed over)");
            FPassedOverNote = now;
            return;
        }
        ++FPassedOver;
        FLastPassedOver = Problem;
        FlushPassedOver();
    }
    static QByteArray PassedOverText(const TInputProblem& Problem) {
        return (Problem.Where == TInputProblem::TWhere::Frame ? "frame " : "line ") +
               QByteArray::number(Problem.Number) + ": " + Problem.Reason;
    }
    // Says what was counted once the second is over.
    void FlushPassedOver() {
        const auto now = std::chrono::steady_clock::now();
        if (FPassedOver == 0 || now - FPassedOverNote < PassedOverReport)
            return;
        PostLine(QByteArray::number(FPassedOver) +
                 " more frames or lines passed over within a second, the last: " +
                 PassedOverText(FLastPassedOver) + " (passed over)");
        FPassedOver = 0;
        FPassedOverNote = now;
    }
    // Milliseconds until the count is due to be said; -1 when none waits.
    int PassedOverDueMs() const {
        if (FPassedOver == 0)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            FPassedOverNote + PassedOverReport - std::chrono::steady_clock::now());
        return int(std::clamp<int64_t>(left.count(), 0, 1000));
    }
    void PostLine(const QByteArray& Text) {
        Post({TItem::TKind::DebugLine, ReceiptTime() + " Capture: " + Text, TLinkEvent::Lost});
    }
    void PostLink(TLinkEvent Event) { Post({TItem::TKind::Link, {}, Event}); }
    // A problem of the whole input, once until the link has come up again.
    void ReportOnce(const QByteArray& Text) {
        if (FReported.insert(Text).second)
            PostLine(Text);
    }

    bool Stopping() const {
        pollfd stop{FStopFd, POLLIN, 0};
        return ::poll(&stop, 1, 0) > 0;
    }
    // Waits Milliseconds (-1: for ever) for Fd to be readable or the stop;
    // true when Fd is readable (or at its end) and no stop came.
    bool WaitReadable(int Fd, int Milliseconds) {
        pollfd fds[2] = {{FStopFd, POLLIN, 0}, {Fd, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, Fd >= 0 ? 2 : 1, Milliseconds);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || (fds[0].revents & POLLIN))
                return false;
            return true;
        }
    }
    void Pause(int Milliseconds) { (void)WaitReadable(-1, Milliseconds); }
    // Waits for Fd to be readable, saying a count of frames passed over
    // when it is due; false at the stop.
    bool WaitForInput(int Fd) {
        for (;;) {
            const int due = PassedOverDueMs();
            if (WaitReadable(Fd, due))
                return true;
            if (Stopping() || due < 0)
                return false;
            FlushPassedOver();
        }
    }

    void Run() {
        bool first = true;
        while (!Stopping()) {
            FDelivered = false;
            Attempt();
            if (Stopping())
                break;
            if (FDelivered) {
                // Delivering() told Restored if the link was down.
                FBackoff.Reset();
                FDown = true;
                PostLink(TLinkEvent::Lost);
            } else if (first) {
                FDown = true;
                PostLink(TLinkEvent::StartFailed);
            }
            first = false;
            Pause(FBackoff.Next());
        }
    }

    // Called when an opening has shown itself a capture: at its first record,
    // or once a capture header with one of the two link types has been read.
    void Up() {
        if (FDelivered)
            return;
        FDelivered = true;
        FReported.clear();
        if (FDown) {
            FDown = false;
            PostLink(TLinkEvent::Restored);
        }
    }

    // One opening of the input, read until it ends, fails or the stop.
    void Attempt() {
        if (!FCommand.isEmpty())
            AttemptCommand();
        else
            AttemptFile();
    }

    // The past of a regular file is what it held at the very first attempt;
    // a file opened later (it appeared after the start, or is opened again
    // after a fault) is read from its start.
    void AttemptFile() {
        const QByteArray path = FFile.toLocal8Bit();
        if (path.isEmpty()) {
            ReportOnce("no capture file or command is set");
            return;
        }
        bool skipPast = !std::exchange(FPastDecided, true);
        for (;;) {
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                ReportOnce("cannot open " + EscapeControlBytes(path) + ": " + ErrorText(errno));
                return;
            }
            struct stat status {};
            const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
            FReopen = false;
            // After a frame that could not be read: on at the end the file
            // had then, behind the header it began with.
            const std::optional<TResume> resume = std::exchange(FResume, std::nullopt);
            if (regular && resume && resume->Inode == status.st_ino &&
                resume->Device == status.st_dev && status.st_size >= resume->Offset &&
                ::lseek(fd, resume->Offset, SEEK_SET) == resume->Offset)
                Read(fd, true, false, path, resume->Offset, resume->Header);
            else
                Read(fd, regular, regular && skipPast, path);
            ::close(fd);
            skipPast = false;
            if (Stopping())
                return;
            // A file truncated or replaced under its name: its new content
            // is what was written since.
            if (!FReopen && !FResume)
                return;
        }
    }

    void AttemptCommand() {
        QString wordsError;
        const QStringList words = platform::SplitCommandWords(FCommand, &wordsError);
        if (words.isEmpty()) {
            ReportOnce(wordsError.isEmpty() ? QByteArray("the capture command is empty")
                                            : "the capture command: " + wordsError.toUtf8());
            return;
        }
        std::vector<QByteArray> args;
        for (const QString& word : words)
            args.push_back(word.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ReportOnce("cannot make a pipe: " + ErrorText(errno));
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            sigaddset(&defaults, s);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETPGROUP);
        pid_t pid = 0;
        const int spawned =
            ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            ReportOnce("cannot start " + EscapeControlBytes(args.front()) + ": " +
                       ErrorText(spawned));
            return;
        }
        {
            std::lock_guard lock(FMutex);
            FPid = pid;
        }
        (void)::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        Read(pipeFds[0], false, false, args.front());
        FResume.reset();
        ::close(pipeFds[0]);
        EndCommand(pid);
        {
            std::lock_guard lock(FMutex);
            FPid = 0;
        }
    }

    // Ends the command's process group: SIGTERM, then SIGKILL after a while.
    void EndCommand(pid_t Pid) {
        int status = 0;
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            ::kill(-Pid, SIGTERM); // what it left behind in its group
            return;
        }
        ::kill(-Pid, SIGTERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(CommandEndMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(Pid, &status, WNOHANG) == Pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-Pid, SIGKILL);
        (void)::waitpid(Pid, &status, 0);
    }

    // Reads one opening of the capture. Follow: a regular file, whose end
    // is waited at; SkipPast: its records up to the first wait are the past,
    // passed over without a word. Start: the offset Fd reads from; Header:
    // the bytes read before it (a capture header when Start is not 0).
    void Read(int Fd, bool Follow, bool SkipPast, const QByteArray& Name, int64_t Start = 0,
              const QByteArray& Header = {}) {
        bool caughtUp = !SkipPast;
        int64_t offset = Start;
        qsizetype headerServed = 0;
        QByteArray head = Header; // the first bytes of the file
        TInputStream input([&](char* Data, qsizetype Size) -> qsizetype {
            if (headerServed < Header.size()) {
                const qsizetype n = std::min(Size, Header.size() - headerServed);
                std::memcpy(Data, Header.constData() + headerServed, size_t(n));
                headerServed += n;
                return n;
            }
            for (;;) {
                // A pipe without a writer reads as ended: wait for one first.
                if (!Follow && !WaitForInput(Fd))
                    return 0;
                if (Stopping())
                    return 0;
                const ssize_t n = ::read(Fd, Data, size_t(Size));
                if (n > 0) {
                    if (Start == 0 && head.size() < MaxHeadBytes)
                        head.append(Data, std::min<qsizetype>(n, MaxHeadBytes - head.size()));
                    offset += n;
                    return n;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno != EAGAIN)
                    return -1;
                if (!Follow) {
                    if (n == 0)
                        return 0; // the writer is gone
                    if (!WaitForInput(Fd))
                        return 0;
                    continue;
                }
                if (!caughtUp) {
                    caughtUp = true;
                    PostLine("at the end of " + EscapeControlBytes(Name) +
                             ", waiting for new frames");
                }
                FlushPassedOver();
                if (Moved(Fd, offset, Name)) {
                    FReopen = true;
                    return 0;
                }
                Pause(FollowIntervalMs);
            }
        });
        ReadTrace(
            input,
            [&](const QByteArray& Record) {
                Up();
                if (caughtUp)
                    Post({TItem::TKind::Record, Record, TLinkEvent::Lost});
            },
            [&](const TInputProblem& Problem) {
                if (Stopping() || FReopen)
                    return;
                if (Problem.Where != TInputProblem::TWhere::Input) {
                    // What the past held costs nothing.
                    if (caughtUp)
                        PassedOver(Problem);
                    return;
                }
                const qsizetype headerLength = CaptureHeaderLength(head);
                struct stat status {};
                if (Follow && headerLength > 0 && ::fstat(Fd, &status) == 0 &&
                    status.st_size >= offset) {
                    // The stream cannot be framed past this point: go on
                    // with what is appended after the file's present end.
                    FResume = TResume{status.st_size, status.st_ino, status.st_dev,
                                      head.left(headerLength)};
                    // Once: this damage is never read again.
                    PostLine(Problem.Reason + " (reading goes on at the end of " +
                             EscapeControlBytes(Name) + ")");
                    return;
                }
                ReportOnce(Problem.Reason + " (read again from the start)");
            },
            [&] { Up(); });
        FlushPassedOver();
        if (input.Error() != 0 && !Stopping())
            ReportOnce("cannot read " + EscapeControlBytes(Name) + ": " + ErrorText(input.Error()));
    }

    // Whether the regular file read at Offset was truncated or replaced.
    static bool Moved(int Fd, int64_t Offset, const QByteArray& Path) {
        struct stat open {};
        struct stat named {};
        if (::fstat(Fd, &open) != 0)
            return true;
        if (open.st_size < Offset)
            return true;
        if (::stat(Path.constData(), &named) != 0)
            return false; // gone from its name: keep following what is open
        return named.st_ino != open.st_ino || named.st_dev != open.st_dev;
    }

    // Where to go on in a regular file after a frame that could not be read.
    struct TResume {
        int64_t Offset = 0;
        ino_t Inode = 0;
        dev_t Device = 0;
        QByteArray Header;
    };

    THandOver<TItem> FItems;
    mutable std::mutex FMutex; // FPid
    pid_t FPid = 0;

    // The worker thread's own.
    const QString FFile;
    const QString FCommand;
    TReconnectBackoff FBackoff;
    const int FStopFd;
    TWorker FThread;
    bool FDelivered = false;
    bool FDown = false;
    bool FReopen = false;
    bool FPastDecided = false; // the first attempt has been made
    std::optional<TResume> FResume;
    std::set<QByteArray> FReported;
    int64_t FPassedOver = 0; // frames passed over and not said yet
    TInputProblem FLastPassedOver{};
    std::chrono::steady_clock::time_point FPassedOverNote; // the last note
};

TCaptureSource::TCaptureSource(QObject* AOwner, const QString& File, const QString& Command,
                               int FirstBackoffMs, int LimitBackoffMs)
    : QObject(AOwner), FWorker(std::make_shared<TCaptureWorker>(this, File, Command, FirstBackoffMs,
                                                                LimitBackoffMs)) {}

TCaptureSource::~TCaptureSource() {
    Stop();
}

void TCaptureSource::Start() {
    FWorker->Start(FWorker);
}

void TCaptureSource::Stop() {
    FWorker->Stop();
}

qint64 TCaptureSource::CommandProcessId() const {
    return FWorker->CommandProcessId();
}

void TCaptureSource::HandOver(const TCaptureItem& Item) {
    const TCaptureItem* item = &Item;
    switch (item->Kind) {
    case TCaptureItem::TKind::Record:
        if (FOnD3Message)
            FOnD3Message(this, item->Bytes);
        break;
    case TCaptureItem::TKind::DebugLine:
        if (FOnDebugLine)
            FOnDebugLine(this, item->Bytes);
        break;
    case TCaptureItem::TKind::Link:
        if (FOnLinkEvent)
            FOnLinkEvent(this, item->Link);
        break;
    }
}

} // namespace sources
