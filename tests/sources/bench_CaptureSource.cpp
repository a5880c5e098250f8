// Benchmark of the capture source (not a test): a capture of the call mix,
// written by a command to its standard output ("cat FILE"), read by the
// capture source on its worker thread, handed to the GUI thread and decoded
// into the call core, as the monitor does it. Prints the frames per second
// from the start of the command to the last record handled, and whether
// every frame arrived.
//
//   bench_CaptureSource [frames]    (default 200000)

#include "CallCore.h"
#include "CallMix.h"
#include "CaptureSource.h"
#include "ConfigRead.h"
#include "D3Access.h"
#include "LapdCaptureWriter.h"
#include "TraceInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qsizetype frames = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200000;
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("mix.pcap"));
    {
        QFile file(capture);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the capture");
        TLapdCaptureWriter writer;
        file.write(TLapdCaptureWriter::FileHeader());
        ForEachCallMixRecord(
            frames, [&](const QByteArray& record) { file.write(writer.Frame(record, 1'000'000)); });
    }

    // The records the capture holds: the Q.931 messages of its frames.
    qsizetype expected = 0;
    {
        QFile file(capture);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the capture");
        TInputStream input(file.handle(), {});
        ReadTrace(
            input, [&](const QByteArray&) { ++expected; }, [](const TInputProblem&) {});
    }

    // The call core without files (nothing saved automatically), names
    // answered from memory.
    TConfigRead settings(nullptr);
    settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
    settings.SetBaseFolder(dir.path());
    TNameLookups names{[](const QByteArray& n, bool) { return n; },
                       [](const QByteArray& n, bool) { return n; }};
    TCallCore core(&settings, names);
    core.ReadConfig();
    TD3Access decoder(nullptr, TTraceHistory::None);
    decoder.SetOnIncomingCall([&](QObject*, int32_t r, const QByteArray& a, const QByteArray& b) {
        core.IncomingCall(r, a, b);
    });
    decoder.SetOnOutgoingCall([&](QObject*, int32_t r, const QByteArray& a, const QByteArray& b) {
        core.OutgoingCall(r, a, b);
    });
    decoder.SetOnConnect([&](QObject*, int32_t r) { core.Connect(r); });
    decoder.SetOnDisconnect([&](QObject*, int32_t r, int32_t c) { core.Disconnect(r, c); });
    decoder.SetOnAOCDCharge([&](QObject*, int32_t r, uint32_t u) { core.AOCDCharge(r, u); });
    decoder.SetOnAOCECharge([&](QObject*, int32_t, uint32_t) {}); // no total to overflow

    sources::TCaptureSource source(nullptr, QString(), QStringLiteral("cat ") + capture);
    qsizetype handled = 0;
    qsizetype errors = 0;
    QElapsedTimer timer;
    source.SetOnD3Message([&](QObject*, const QByteArray& record) {
        if (handled == expected)
            return; // the command's next run
        // An error a handler raises is passed on by the decoder once the
        // record is complete; it is counted, and the next record comes.
        try {
            decoder.DecodeD3Message(record);
        } catch (...) {
            ++errors;
        }
        if (++handled == expected)
            QCoreApplication::quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    timer.start();
    source.Start();
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    source.Stop();
    std::printf("%12s %12s %14s %10s %16s\n", "messages", "handled", "frames/s", "lost",
                "handler errors");
    std::printf("%12lld %12lld %14.0f %10lld %16lld\n", static_cast<long long>(expected),
                static_cast<long long>(handled), double(handled) / seconds,
                static_cast<long long>(expected - handled), static_cast<long long>(errors));
    return handled == expected ? 0 : 1;
}
