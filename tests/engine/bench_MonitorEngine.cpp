// Benchmark of the engine itself: D-channel records of whole calls handed to
// it as the trace hands them, with every part that listens on (the main log,
// the caller list and the journal written, name tables, three listeners of
// the call events: one on the engine's thread, two on threads of their own).
// Prints the call events a second through the engine. Not run by ctest.
//
//   bench_engine [CALLS]     (default 20000)

#include "CallCore.h"
#include "Journal.h"
#include "MonitorEngine.h"
#include "VigilonTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

using namespace vigilon_test;

namespace {

class TCounter : public QObject {
public:
    std::atomic<qint64> Events{0};
    void Take(const TCallEvent&) { ++Events; }
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("Vigilon.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
              "AutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
              "AutoSaveConnectionSummary=1\r\n"
              "[Number-mapping]\r\n0301234=Office\r\n[MSN-mapping]\r\n5550=Home\r\n");
    ini.close();
    TEngineSetup setup;
    setup.SettingsFolder = dir.path();
    setup.CapiDriver = std::make_shared<TNoCapiDriver>();
    TMonitorEngine engine(setup);
    engine.Start();
    TCounter here;
    TCounter first;
    TCounter second;
    QThread firstThread;
    QThread secondThread;
    first.moveToThread(&firstThread);
    second.moveToThread(&secondThread);
    firstThread.start();
    secondThread.start();
    for (TCounter* counter : {&here, &first, &second})
        QObject::connect(&engine, &TMonitorEngine::CallEventPublished, counter,
                         [counter](const TCallEvent& Event) { counter->Take(Event); });

    QList<QByteArray> records;
    for (int i = 0; i < 127; ++i) {
        const auto ref = uint8_t(i);
        records << Record(1, ref, SETUP, {Called("5550"), Calling("0301234")})
                << Record(2, ref, CONNECT) << Record(1, ref, FACILITY, {AocD(2)})
                << Record(1, ref, DISCONNECT, {Cause(16)}) << Record(2, ref, RELEASE, {AocE(3)})
                << Record(1, ref, RELEASE_COMPLETE);
    }
    QElapsedTimer took;
    took.start();
    for (int call = 0; call < calls; ++call) {
        const int base = (call % 127) * 6;
        for (int r = 0; r < 6; ++r)
            engine.TraceRecord(records.at(base + r));
        if (call % 64 == 0)
            QCoreApplication::processEvents(); // the saves and the listeners' turns
    }
    const qint64 fed = took.elapsed();
    while (first.Events < here.Events || second.Events < here.Events)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    engine.SaveNow();
    const double seconds = double(took.elapsed()) / 1000.0;
    std::printf("%d calls (%lld call events) through the engine in %.2f s (fed in %.2f s): "
                "%.0f events a second, %.0f calls a second, every listener served\n",
                calls, static_cast<long long>(here.Events.load()), seconds, double(fed) / 1000.0,
                double(here.Events.load()) / seconds, calls / seconds);
    firstThread.quit();
    secondThread.quit();
    firstThread.wait();
    secondThread.wait();
    return 0;
}
