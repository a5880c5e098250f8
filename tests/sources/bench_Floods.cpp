// Benchmark of floods from outside (not a test): memory and time for
//  - a router's call monitor that sends N RING lines with distinct call ids
//    over a TCP connection on 127.0.0.1, into the call core as the monitor
//    wires it, then one ordinary call;
//  - a growing capture file to which N frames that fail the address check
//    are appended, then one good frame.
// Prints the growth of the resident memory from before the flood to its
// highest point, the time the flood took, and how long after the flood's
// last byte was written the call after it was seen.
//
//   bench_Floods [N]    (default 1000000)

#include "CallCore.h"
#include "CallMonitorSource.h"
#include "CaptureSource.h"
#include "ConfigRead.h"
#include "LapdCaptureWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Resident memory in KB.
long ResidentKb() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the resident memory while the event loop runs.
struct TPeak {
    long Before = ResidentKb();
    long Highest = Before;
    QTimer Timer;
    TPeak() {
        QObject::connect(&Timer, &QTimer::timeout, [this] { Note(); });
        Timer.start(20);
    }
    void Note() { Highest = std::max(Highest, ResidentKb()); }
    double GrowthMb() {
        Note();
        return double(Highest - Before) / 1024;
    }
};

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct TFigures {
    double GrowthMb = 0;
    double FloodSeconds = 0;
    double NextCallSeconds = -1; // -1: not seen
};

TFigures CallMonitorFlood(TCallCore& Core, qint64 Count) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1");

    std::atomic<TClock::rep> floodStart{0};
    std::atomic<TClock::rep> floodEnd{0};
    std::atomic<int> routerPeer{-1};
    std::thread router([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        routerPeer = peer;
        const auto sendAll = [peer](const QByteArray& Bytes) {
            for (qsizetype sent = 0; sent < Bytes.size();) {
                const ssize_t n = ::send(peer, Bytes.constData() + sent,
                                         size_t(Bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += n;
            }
        };
        floodStart = TClock::now().time_since_epoch().count();
        QByteArray chunk;
        for (qint64 i = 1; i <= Count; ++i) {
            chunk += "16.12.26 08:15:03;RING;" + QByteArray::number(1'000'000'000 + i) + ";030" +
                     QByteArray::number(i) + ";5551001;SIP0;\n";
            if (chunk.size() > 64 * 1024 || i == Count)
                sendAll(std::exchange(chunk, {}));
        }
        floodEnd = TClock::now().time_since_epoch().count();
        sendAll("16.12.26 09:00:00;RING;7;0400000000;5551002;SIP0;\n"
                "16.12.26 09:00:05;DISCONNECT;7;0;\n");
        char byte;
        (void)::recv(peer, &byte, 1, 0); // until the source closes
        ::close(peer);
    });

    TFigures figures;
    TPeak peak;
    sources::TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"),
                                       ntohs(address.sin_port));
    qint64 debugLines = 0;
    qint64 calls = 0;
    source.SetOnDebugLine([&](QObject*, const QByteArray&) { ++debugLines; });
    source.SetOnLinkEvent([&](QObject*, sources::TLinkEvent E) {
        std::printf("  link event %d after %lld calls\n", int(E), static_cast<long long>(calls));
    });
    source.SetOnIncomingCall(
        [&](QObject*, int32_t R, const QByteArray& Called, const QByteArray& Calling) {
            Core.IncomingCall(R, Called, Calling);
            ++calls;
            if (Calling == "0400000000") {
                const auto end = TClock::time_point(TClock::duration(floodEnd.load()));
                figures.NextCallSeconds = Seconds(TClock::now() - end);
                figures.FloodSeconds =
                    Seconds(end - TClock::time_point(TClock::duration(floodStart.load())));
                QCoreApplication::quit();
            }
        });
    source.SetOnCallCutOff([&](QObject*, int32_t R) { Core.CallCutOff(R); });
    source.SetOnCallEnded([&](QObject*, int32_t R) { Core.CallEnded(R); });
    QTimer::singleShot(600'000, QCoreApplication::instance(), &QCoreApplication::quit);
    source.Start();
    QCoreApplication::exec();
    figures.GrowthMb = peak.GrowthMb();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // The router waits for the source to close; its end is made here.
    if (const int peer = routerPeer.load(); peer >= 0)
        ::shutdown(peer, SHUT_RDWR);
    router.join();
    std::printf("  (%lld calls, %lld debug lines, %lld calls open at the end)\n",
                static_cast<long long>(calls), static_cast<long long>(debugLines),
                static_cast<long long>(source.OpenCalls()));
    return figures;
}

TFigures CaptureFlood(const QString& Folder, qint64 Count) {
    const QString path = Folder + QStringLiteral("/flood.pcap");
    TLapdCaptureWriter writer;
    const QByteArray setup = QByteArray::fromHex("02010801070504038090A3");
    QByteArray bad = writer.Frame(setup, 1'000'000);
    bad[32] = char(bad[32] | 0x01); // address octet 1 with its EA bit set
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the capture");
    file.write(TLapdCaptureWriter::FileHeader());
    file.flush();

    TFigures figures;
    sources::TCaptureSource source(nullptr, path, QString());
    qint64 debugLines = 0;
    bool waiting = false;
    TClock::time_point floodStart;
    TClock::time_point floodEnd;
    source.SetOnDebugLine([&](QObject*, const QByteArray& Line) {
        ++debugLines;
        if (Line.contains("waiting for new frames"))
            waiting = true;
    });
    source.SetOnD3Message([&](QObject*, const QByteArray&) {
        figures.NextCallSeconds = Seconds(TClock::now() - floodEnd);
        QCoreApplication::quit();
    });
    source.Start();
    while (!waiting)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    TPeak peak;
    floodStart = TClock::now();
    const QByteArray block = bad.repeated(10'000);
    for (qint64 i = 0; i < Count; i += 10'000) {
        file.write(i + 10'000 <= Count ? block : bad.repeated(Count - i));
        file.flush();
        QCoreApplication::processEvents();
    }
    floodEnd = TClock::now();
    figures.FloodSeconds = Seconds(floodEnd - floodStart);
    file.write(writer.Frame(setup, 2'000'000));
    file.flush();
    QTimer::singleShot(600'000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    figures.GrowthMb = peak.GrowthMb();
    source.Stop();
    std::printf("  (%lld debug lines)\n", static_cast<long long>(debugLines));
    return figures;
}

void Print(const char* What, qint64 Count, const TFigures& F) {
    std::printf("%-34s %10lld %12.1f %10.2f %14.3f\n", What, static_cast<long long>(Count),
                F.GrowthMb, F.FloodSeconds, F.NextCallSeconds);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 count = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1'000'000;
    QTemporaryDir dir;

    // The call core without files (nothing saved automatically), names
    // answered from memory.
    TConfigRead settings(nullptr);
    settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
    settings.SetBaseFolder(dir.path());
    TNameLookups names{[](const QByteArray& n, bool) { return n; },
                       [](const QByteArray& n, bool) { return n; }};
    TCallCore core(&settings, names);
    core.ReadConfig();

    const TFigures monitor = CallMonitorFlood(core, count);
    const TFigures capture = CaptureFlood(dir.path(), count);
    std::printf("%-34s %10s %12s %10s %14s\n", "flood", "count", "memory +MB", "flood s",
                "next call s");
    Print("call monitor, distinct RING ids", count, monitor);
    Print("capture file, bad frames", count, capture);
    return monitor.NextCallSeconds >= 0 && capture.NextCallSeconds >= 0 ? 0 : 1;
}
