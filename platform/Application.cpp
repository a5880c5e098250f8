#include "Application.h"

#include "Exception.h"
#include "MessageBox.h"
#include "WidgetMessageBox.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: [0] read by the GUI thread, [1] written by the handler.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending quit; losing this byte is harmless.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), FTitle(applicationName()) {
    InstallWidgetMessageBox();

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    FSignalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, &TApplication::SignalPipeReadable);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
}

TApplication::~TApplication() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
    delete FSignalNotifier;
    FSignalNotifier = nullptr;
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TApplication::SignalPipeReadable() {
    unsigned char bytes[16];
    ssize_t count;
    int last = 0;
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[count - 1];
    if (last != 0) {
        FQuitSignal = last;
        quit();
    }
}

void TApplication::ShowException(const QString& Message) {
    ShowMessageBox({Message, FTitle, MessageButtons::Ok, MessageIcon::Error});
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const Exception& error) {
        ShowException(error.Message());
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    }
    return false;
}

} // namespace platform
