// Load check of the trace path, not a test: linesim plays 100,000 trace
// records at full speed through libcapi20 to a TAVMCapiAddOn. Every record
// must reach OnD3Message whole and in order; prints records per second and
// the peak resident memory (VmHWM) of this process and of linesim.
//
//   bench_capi_load [COUNT]
#include "CapiAddOn.h"
#include "LineSimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// Record i: a FACILITY-like D3 message carrying i in four bytes and a
// filler whose length varies from 0 to 199 bytes.
QByteArray RecordFor(uint32_t i) {
    QByteArray r = QByteArray::fromHex("0201080101ff");
    for (int b = 0; b < 4; ++b)
        r += char((i >> (8 * b)) & 0xFF);
    r += QByteArray(int(i % 200), char('a' + i % 26));
    return r;
}

QByteArray PeakMemory(const QString& Pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified();
    return "?";
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const uint32_t count = argc > 1 ? QByteArray(argv[1]).toUInt() : 100'000;

    TLineSimProcess line;
    {
        QFile scenario(line.Home() + QStringLiteral("/load.txt"));
        if (!scenario.open(QIODevice::WriteOnly))
            return 1;
        for (uint32_t i = 0; i < count; ++i)
            scenario.write("00:00:00 record " + RecordFor(i).toHex() + '\n');
    }
    if (!line.Start({QStringLiteral("--scenario"), line.Home() + QStringLiteral("/load.txt"),
                     QStringLiteral("--speed"), QStringLiteral("0")})) {
        std::fprintf(stderr, "linesim did not start\n");
        return 1;
    }
    qputenv("HOME", line.Home().toLocal8Bit());

    uint32_t received = 0, wrong = 0;
    QElapsedTimer clock;
    QElapsedTimer sinceLast;
    sinceLast.start();
    auto* addOn = new TAVMCapiAddOn(nullptr);
    clock.start();
    addOn->SetOnD3Message([&](QObject*, const QByteArray& D3Data) {
        if (D3Data != RecordFor(received))
            ++wrong;
        ++received;
        sinceLast.restart();
        if (received == count)
            app.quit();
    });
    // Give up when nothing has come for 10 s.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
        if (sinceLast.elapsed() > 10'000)
            app.quit();
    });
    watchdog.start(500);
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const QByteArray linesimPeak = PeakMemory(QString::number(line.Process().Pid()));
    delete addOn;
    line.Stop();

    std::printf("records sent:          %u\n", count);
    std::printf("records received:      %u (lost %u)\n", received,
                count - std::min(received, count));
    std::printf("wrong or out of order: %u\n", wrong);
    std::printf("elapsed:               %.3f s\n", seconds);
    std::printf("records per second:    %.0f\n", double(received) / seconds);
    std::printf("peak memory (VmHWM):   %s (this process), %s (linesim)\n",
                PeakMemory(QStringLiteral("self")).constData(), linesimPeak.constData());
    return received == count && wrong == 0 ? 0 : 1;
}
