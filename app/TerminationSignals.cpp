#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: [0] read by the main thread, [1] written by the handler.
int signalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int Signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(Signal);
    // Only async-signal-safe work here. A full pipe already holds a pending
    // quit, so losing this byte is harmless.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void SetDisposition(void (*Handler)(int)) {
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : QuitSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> OnSignal, QObject* Parent)
    : QObject(Parent), FOnSignal(std::move(OnSignal)) {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignals::PipeReadable);
    SetDisposition(OnQuitSignal);
}

TTerminationSignals::~TTerminationSignals() {
    if (!FNotifier)
        return;
    SetDisposition(SIG_DFL);
    delete FNotifier;
    for (int& fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
}

void TTerminationSignals::PipeReadable() {
    unsigned char bytes[16];
    ssize_t count;
    int last = 0;
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[count - 1];
    if (last == 0)
        return;
    if (FOnSignal)
        FOnSignal(last);
    else
        QCoreApplication::quit();
}

void QuitOnTerminationSignals(std::function<void()> OnSignal) {
    std::function<void(int)> handler;
    if (OnSignal)
        handler = [OnSignal = std::move(OnSignal)](int) { OnSignal(); };
    new TTerminationSignals(std::move(handler), QCoreApplication::instance());
}

} // namespace platform
