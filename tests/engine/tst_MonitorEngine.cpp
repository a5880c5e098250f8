// The engine without any window: trace records handed to it as the CAPI
// add-on hands them, a fake system clock, a settings folder of the test's
// own and no controller. The call logic (which line a call takes, which call
// an event belongs to, the charges) is checked in what the engine reports:
// its call events, the main log and the lines. Then its listeners (one of
// them slow, on a thread of its own), and the end of a run and a change of
// source, which finish every open call once.

#include "CallCore.h"
#include "Journal.h"
#include "LineState.h"
#include "MonitorEngine.h"
#include "SystemClock.h"
#include "TestFiles.h"
#include "VigilonTestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace vigilon_test;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

const QByteArray NameTables = "[Number-mapping]\r\n0301234=Office\r\n0409876=Shop\r\n"
                              "[MSN-mapping]\r\n5550=Home\r\n5551=Fax\r\n"
                              "[Charge]\r\nChargeFactor=12\r\n";

// A call event as one line: kind, line, the numbers and names, the result.
QString Described(const TCallEvent& Event) {
    const TJournalRow& row = Event.Row;
    QString text = QString::fromLatin1(TCallEvent::KindName(Event.Kind));
    if (Event.Kind == TCallEvent::LinkLost || Event.Kind == TCallEvent::LinkRestored)
        return text + QLatin1Char(' ') + row.Source;
    text += QStringLiteral(" %1 [%2] %3 %4/%5 %6/%7")
                .arg(Event.CallReference)
                .arg(row.Line)
                .arg(row.Incoming ? QStringLiteral("in") : QStringLiteral("out"))
                .arg(row.OwnNumber, row.OwnName, row.RemoteNumber, row.RemoteName);
    if (row.Units)
        text += QStringLiteral(" units %1").arg(*row.Units);
    if (Event.Kind == TCallEvent::End)
        text += QLatin1Char(' ') + row.Result;
    return text;
}

// The engine of one test, and everything it reports, in order.
struct TEngineRig {
    QTemporaryDir Dir;
    platform::TFakeSystemClock Clock;
    std::unique_ptr<TMonitorEngine> Engine;
    QStringList Trace;

    explicit TEngineRig(const QByteArray& Ini) {
        testfiles::WriteBytes(Dir.filePath(QStringLiteral("Vigilon.ini")), Ini);
        Clock.Now = {2026, 12, 3, 16, 10, 0, 0, 0};
        platform::SetSystemClock(&Clock);
        TEngineSetup setup;
        setup.SettingsFolder = Dir.path();
        setup.CapiDriver = std::make_shared<TNoCapiDriver>();
        Engine = std::make_unique<TMonitorEngine>(setup);
        QObject::connect(Engine.get(), &TMonitorEngine::CallEventPublished,
                         [this](const TCallEvent& Event) { Trace.append(Described(Event)); });
        QObject::connect(Engine->Core(), &TCallCore::LogLineAdded, [this](const QByteArray& Line) {
            Trace.append(QStringLiteral("log ") + QString::fromLocal8Bit(Line));
        });
        QObject::connect(Engine->Core(), &TCallCore::LineStatesChanged, [this] {
            Trace.append(QStringLiteral("lines %1 %2")
                             .arg(Engine->Core()->Line(1).State)
                             .arg(Engine->Core()->Line(2).State));
        });
        Engine->Start();
        // The journal's release wait ends at once: rows come with the release.
        Engine->Journal()->Registry()->SetReleaseWait(0);
    }
    ~TEngineRig() {
        Engine.reset();
        platform::SetSystemClock(nullptr);
    }
};

} // namespace

class TestMonitorEngine : public QObject {
    Q_OBJECT

private slots:
    void callsThroughTheEngine_data();
    void callsThroughTheEngine();
    void threeListenersOneSlow();
    void endOfRunFinishesEveryOpenCallOnce();
    void changeOfSourceFinishesOpenCallsOnce();
};

void TestMonitorEngine::callsThroughTheEngine_data() {
    QTest::addColumn<QList<QByteArray>>("Records");
    QTest::addColumn<QStringList>("Expected");
    const auto setupIn = [](uint8_t Ref, const QByteArray& MSN, const QByteArray& Caller) {
        return Caller.isEmpty() ? Record(1, Ref, SETUP, {Called(MSN)})
                                : Record(1, Ref, SETUP, {Called(MSN), Calling(Caller)});
    };
    QTest::newRow("answered incoming call with its charges")
        << QList<QByteArray>{setupIn(5, "5550", "0301234"),
                             Record(2, 5, CONNECT),
                             Record(1, 5, FACILITY, {AocD(3)}),
                             Record(1, 5, FACILITY, {AocD(5)}),
                             Record(1, 5, DISCONNECT, {Cause(16)}),
                             Record(2, 5, RELEASE, {AocE(6)}),
                             Record(1, 5, RELEASE_COMPLETE)}
        << QStringList{"log 10:00:00 [1] Incoming call for Home",
                       "log 10:00:00 [1]   From Office",
                       "lines 2 0",
                       "ring 5 [1] in 5550/Home 0301234/Office",
                       "connect 5 [1] in 5550/Home 0301234/Office",
                       "log 10:00:00 [1] Connected",
                       "lines 4 0",
                       "charge 5 [1] in 5550/Home 0301234/Office units 3",
                       "charge 5 [1] in 5550/Home 0301234/Office units 5",
                       "log 10:00:00 [1] Disconnected",
                       "log 10:00:00 [1]   Duration: 00:00:00",
                       "log 10:00:00 [1]   Charge: 0,60 DM",
                       "log 10:00:00 [1]   Cause: Normal call clearing",
                       "lines 0 0",
                       "charge 5 [1] in 5550/Home 0301234/Office units 6",
                       "end 5 [1] in 5550/Home 0301234/Office units 6 answered"};
    QTest::newRow("line 1 is taken first whenever it is free")
        << QList<QByteArray>{setupIn(1, "5550", "0301234"),
                             Record(2, 2, SETUP, {Called("0409876"), Calling("5551")}),
                             Record(1, 1, DISCONNECT, {Cause(16)}), Record(1, 1, RELEASE_COMPLETE),
                             setupIn(3, "5551", "0409876")}
        << QStringList{"log 10:00:00 [1] Incoming call for Home",
                       "log 10:00:00 [1]   From Office",
                       "lines 2 0",
                       "ring 1 [1] in 5550/Home 0301234/Office",
                       "call 2 [2] out 5551/Fax 0409876/Shop",
                       "log 10:00:00 [2] Calling Shop",
                       "log 10:00:00 [2]   Using Fax",
                       "lines 2 1",
                       "log 10:00:00 [1] Disconnected",
                       "log 10:00:00 [1]   Cause: Normal call clearing",
                       "lines 0 1",
                       "end 1 [1] in 5550/Home 0301234/Office missed",
                       "log 10:00:00 [1] Incoming call for Fax",
                       "log 10:00:00 [1]   From Shop",
                       "lines 2 1",
                       "ring 3 [1] in 5551/Fax 0409876/Shop"};
    QTest::newRow("a third call while both lines are busy takes none")
        << QList<QByteArray>{setupIn(1, "5550", "0301234"), setupIn(2, "5550", "0301234"),
                             setupIn(3, "5551", "0409876"), Record(1, 3, DISCONNECT, {Cause(16)}),
                             Record(1, 3, RELEASE_COMPLETE)}
        << QStringList{"log 10:00:00 [1] Incoming call for Home",
                       "log 10:00:00 [1]   From Office",
                       "lines 2 0",
                       "ring 1 [1] in 5550/Home 0301234/Office",
                       "log 10:00:00 [2] Incoming call for Home",
                       "log 10:00:00 [2]   From Office",
                       "lines 2 2",
                       "ring 2 [2] in 5550/Home 0301234/Office",
                       "ring 3 [0] in 5551/Fax 0409876/Shop",
                       "end 3 [0] in 5551/Fax 0409876/Shop missed"};
    // The network's call 1 and ours are two calls; the flag of the call
    // reference octet tells them apart.
    QByteArray ours = Record(2, 0, SETUP, {Called("0409876"), Calling("5551")});
    ours[4] = char(0x01); // our call 1: its flag says we chose it
    QByteArray ourConnect = Record(1, 0, CONNECT);
    ourConnect[4] = char(0x81); // the network answers our call 1
    QByteArray ourDisconnect = Record(2, 0, DISCONNECT, {Cause(16)});
    ourDisconnect[4] = char(0x01); // we clear our call 1
    QTest::newRow("the same call reference chosen by either side: two calls")
        << QList<QByteArray>{setupIn(1, "5550", "0301234"), ours, ourConnect, ourDisconnect}
        << QStringList{"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                       "lines 2 0", "ring 1 [1] in 5550/Home 0301234/Office",
                       "call 1 [2] out 5551/Fax 0409876/Shop", "log 10:00:00 [2] Calling Shop",
                       "log 10:00:00 [2]   Using Fax", "lines 2 1",
                       "connect 1 [2] out 5551/Fax 0409876/Shop", "log 10:00:00 [2] Connected",
                       "lines 2 3", "log 10:00:00 [2] Disconnected",
                       "log 10:00:00 [2]   Duration: 00:00:00",
                       "log 10:00:00 [2]   Cause: Normal call clearing", "lines 2 0",
                       // The network's call 1 goes on.
                       "end 1 [2] out 5551/Fax 0409876/Shop answered"};
    QTest::newRow("a record repeated by the trace is decoded once")
        << QList<QByteArray>{setupIn(9, "5551", {}), setupIn(9, "5551", {}),
                             Record(1, 9, DISCONNECT, {Cause(31)}),
                             Record(1, 9, DISCONNECT, {Cause(31)})}
        << QStringList{"log 10:00:00 [1] Incoming call for Fax",
                       "lines 2 0",
                       "ring 9 [1] in 5551/Fax /",
                       "log 10:00:00 [1] Disconnected",
                       "log 10:00:00 [1]   Cause: Normal, unspecified",
                       "lines 0 0",
                       "end 9 [1] in 5551/Fax / missed"};
}

void TestMonitorEngine::callsThroughTheEngine() {
    QFETCH(QList<QByteArray>, Records);
    QFETCH(QStringList, Expected);
    TEngineRig rig(NameTables);
    for (const QByteArray& record : Records)
        rig.Engine->TraceRecord(record);
    // Rows that wait for their release come with the next turn of events.
    QCoreApplication::processEvents();
    if (qEnvironmentVariableIsSet("SHOW_TRACE"))
        qInfo().noquote() << rig.Trace.join(QLatin1Char('\n'));
    QCOMPARE(rig.Trace, Expected);
}

// A listener on a thread of its own that takes its time over each event.
class TListener : public QObject {
public:
    explicit TListener(int DelayMs) : FDelayMs(DelayMs) {}
    void Take(const TCallEvent& Event) {
        if (FDelayMs > 0)
            QThread::msleep(ulong(FDelayMs));
        const QMutexLocker lock(&FMutex);
        FSeen.append(Described(Event));
    }
    QStringList Seen() const {
        const QMutexLocker lock(&FMutex);
        return FSeen;
    }

private:
    int FDelayMs;
    mutable QMutex FMutex;
    QStringList FSeen;
};

// Three listeners: one on the engine's thread, a fast and a slow one on
// threads of their own. Each gets every event in the engine's order, and the
// slow one holds up neither the engine nor the others.
void TestMonitorEngine::threeListenersOneSlow() {
    TEngineRig rig({});
    TListener here(0);
    TListener fast(0);
    TListener slow(5);
    QThread fastThread;
    QThread slowThread;
    fast.moveToThread(&fastThread);
    slow.moveToThread(&slowThread);
    fastThread.start();
    slowThread.start();
    for (TListener* listener : {&here, &fast, &slow})
        QObject::connect(rig.Engine.get(), &TMonitorEngine::CallEventPublished, listener,
                         [listener](const TCallEvent& Event) { listener->Take(Event); });
    constexpr int Calls = 100;
    for (int i = 0; i < Calls; ++i) {
        const auto ref = uint8_t(1 + i % 100);
        rig.Engine->TraceRecord(Record(1, ref, SETUP, {Called("5550"), Calling("0301234")}));
        rig.Engine->TraceRecord(Record(2, ref, CONNECT));
        rig.Engine->TraceRecord(Record(1, ref, DISCONNECT, {Cause(16)}));
        rig.Engine->TraceRecord(Record(1, ref, RELEASE_COMPLETE));
    }
    // Ring, connect and end of every call.
    const qsizetype events = 3 * Calls;
    QCOMPARE(here.Seen().size(), events);
    // The engine is through before the slow listener (5 ms an event) is.
    QVERIFY2(slow.Seen().size() < events, QByteArray::number(slow.Seen().size()).constData());
    QTRY_COMPARE_WITH_TIMEOUT(fast.Seen().size(), events, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(slow.Seen().size(), events, 20000);
    QCOMPARE(fast.Seen(), here.Seen());
    QCOMPARE(slow.Seen(), here.Seen());
    QCOMPARE(here.Seen().at(0), QStringLiteral("ring 1 [1] in 5550/5550 0301234/0301234"));
    QCOMPARE(here.Seen().at(2), QStringLiteral("end 1 [1] in 5550/5550 0301234/0301234 answered"));
    fastThread.quit();
    slowThread.quit();
    fastThread.wait();
    slowThread.wait();
}

// The end of the run: an open call and a call that waits for its release get
// their rows, once, and so do their listeners.
void TestMonitorEngine::endOfRunFinishesEveryOpenCallOnce() {
    TEngineRig rig(NameTables + "[Logging]\r\nAutoSaveConnectionSummary=1\r\n");
    rig.Engine->Journal()->Registry()->SetReleaseWait(60000);
    rig.Engine->TraceRecord(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
    rig.Engine->TraceRecord(Record(2, 1, CONNECT));
    rig.Engine->TraceRecord(Record(2, 2, SETUP, {Called("0409876"), Calling("5551")}));
    rig.Engine->TraceRecord(Record(2, 2, DISCONNECT, {Cause(16)}));
    rig.Trace.clear();
    QVERIFY(rig.Engine->Stop().isEmpty());
    QVERIFY(rig.Engine->Stop().isEmpty());
    // In the order the calls ended: the cleared one first.
    QCOMPARE(rig.Trace, (QStringList{"end 2 [2] out 5551/Fax 0409876/Shop not answered",
                                     "end 1 [1] in 5550/Home 0301234/Office cut off"}));
    const QByteArray journal = testfiles::ReadBytes(rig.Dir.filePath(QStringLiteral("calls.csv")));
    QCOMPARE(journal.count("\r\n"), 3);
    QVERIFY(journal.contains(",cut off,"));
}

// Another source (or the same again): the calls of the one before end with
// it, once; the next call with the same reference is a call of its own.
void TestMonitorEngine::changeOfSourceFinishesOpenCallsOnce() {
    TEngineRig rig(NameTables);
    rig.Engine->TraceRecord(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
    rig.Engine->TraceRecord(Record(2, 1, CONNECT));
    rig.Trace.clear();
    TSourceSettings capture;
    capture.Kind = TSourceSettings::Capture;
    capture.CaptureFile = rig.Dir.filePath(QStringLiteral("no-such-capture"));
    rig.Engine->StartSource(capture);
    rig.Engine->StartSource(TSourceSettings{});
    QCOMPARE(rig.Trace,
             (QStringList{"end 1 [1] in 5550/Home 0301234/Office cut off",
                          "log 10:00:00 [1] End of call not seen: link lost", "lines 0 0"}));
    rig.Trace.clear();
    rig.Engine->TraceRecord(Record(1, 1, SETUP, {Called("5551"), Calling("0409876")}));
    QCOMPARE(rig.Trace.last(), QStringLiteral("ring 1 [1] in 5551/Fax 0409876/Shop"));
    QCOMPARE(rig.Engine->Core()->Line(1).State, lsRinging);
}

QTEST_GUILESS_MAIN(TestMonitorEngine)
#include "tst_MonitorEngine.moc"
