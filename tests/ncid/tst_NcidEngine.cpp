// The NCID server as the engine runs it: started from [NCID] Listen
// (loopback for a bare port, none without the key), started anew by
// ApplySettings only when the key changed, an address that cannot be
// listened on reported; the calls of the call core reach a client with the
// names of the name tables, and the journal's rows come back as its call log.

#include "CallCore.h"
#include "DateTimeClock.h"
#include "MonitorEngine.h"
#include "NcidServer.h"
#include "NcidTestClient.h"
#include "SystemClock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ncid_test;

namespace {

// The source is a router's call monitor that is not there: no CAPI, and
// the calls come straight to the core.
const QByteArray Source =
    "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=1\r\n";

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

} // namespace

class TestNcidEngine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listensWhereSet_data();
    void listensWhereSet();
    void applySettingsStartsAnewOnlyOnAChange();
    void callsReachClients();

private:
    std::unique_ptr<TMonitorEngine> Engine(const QByteArray& Ini);
    testclock::TDateTimeClock FClock{QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5))};
    platform::ISystemClock* FOldClock = nullptr;
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestNcidEngine::init() {
    FOldClock = platform::SetSystemClock(&FClock);
    FDir = std::make_unique<QTemporaryDir>();
}

void TestNcidEngine::cleanup() {
    platform::SetSystemClock(FOldClock);
    FDir.reset();
}

std::unique_ptr<TMonitorEngine> TestNcidEngine::Engine(const QByteArray& Ini) {
    WriteFile(FDir->filePath(QStringLiteral("Vigilon.ini")), Ini);
    TEngineSetup setup;
    setup.SettingsFolder = FDir->path();
    return std::make_unique<TMonitorEngine>(setup);
}

void TestNcidEngine::listensWhereSet_data() {
    QTest::addColumn<QByteArray>("Listen");
    QTest::addColumn<QString>("Address"); // empty: no server
    QTest::addColumn<QString>("Error");   // the start of the error reported
    QTest::newRow("no section: no server") << QByteArray() << QString() << QString();
    QTest::newRow("empty: no server")
        << QByteArray("[NCID]\r\nListen=\r\n") << QString() << QString();
    QTest::newRow("a bare port is loopback")
        << QByteArray("[NCID]\r\nListen=0\r\n") << QStringLiteral("127.0.0.1") << QString();
    QTest::newRow("loopback") << QByteArray("[NCID]\r\nListen=127.0.0.1:0\r\n")
                              << QStringLiteral("127.0.0.1") << QString();
    QTest::newRow("no address")
        << QByteArray("[NCID]\r\nListen=nowhere:1\r\n") << QString()
        << QStringLiteral("The NCID server cannot listen on nowhere:1: not an address");
    QTest::newRow("an address of another machine")
        << QByteArray("[NCID]\r\nListen=192.0.2.1:3333\r\n") << QString()
        << QStringLiteral("The NCID server cannot listen on 192.0.2.1:3333: ");
}

void TestNcidEngine::listensWhereSet() {
    QFETCH(QByteArray, Listen);
    QFETCH(QString, Address);
    QFETCH(QString, Error);
    auto engine = Engine(Source + Listen);
    QSignalSpy errors(engine.get(), &TMonitorEngine::ErrorReported);
    engine->Start();
    QCOMPARE(engine->NcidServer() != nullptr, !Address.isEmpty());
    if (engine->NcidServer())
        QCOMPARE(engine->NcidServer()->Address(), QHostAddress(Address));
    if (Error.isEmpty()) {
        QTest::qWait(0);
        QCOMPARE(errors.size(), 0);
        return;
    }
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY2(errors[0][0].toString().startsWith(Error), qPrintable(errors[0][0].toString()));
}

void TestNcidEngine::applySettingsStartsAnewOnlyOnAChange() {
    auto engine = Engine(Source);
    engine->Start();
    QVERIFY(!engine->NcidServer());
    const QString ini = FDir->filePath(QStringLiteral("Vigilon.ini"));
    WriteFile(ini, Source + "[NCID]\r\nListen=127.0.0.1:0\r\n");
    engine->ApplySettings();
    TNcidServer* first = engine->NcidServer();
    QVERIFY(first);
    TNcidTestClient client(first->Port());
    QVERIFY(client.WaitStartup());
    // Unchanged: the same server, its client stays.
    engine->ApplySettings();
    QCOMPARE(engine->NcidServer(), first);
    QCOMPARE(first->Clients(), 1);
    // A port in use elsewhere: reported, no server.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    WriteFile(ini, Source + "[NCID]\r\nListen=127.0.0.1:" + QByteArray::number(taken.serverPort()) +
                       "\r\n");
    QSignalSpy errors(engine.get(), &TMonitorEngine::ErrorReported);
    engine->ApplySettings();
    QVERIFY(!engine->NcidServer());
    QVERIFY(QTest::qWaitFor([&] { return client.Closed; }));
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(errors[0][0].toString().contains(QStringLiteral("cannot listen on 127.0.0.1:")));
    // The key gone: none.
    WriteFile(ini, Source);
    engine->ApplySettings();
    QVERIFY(!engine->NcidServer());
}

void TestNcidEngine::callsReachClients() {
    auto engine = Engine(Source + "[Logging]\r\nAutoSaveConnectionSummary=1\r\n"
                                  "[Number-mapping]\r\n0301234567=Alice\r\n"
                                  "[MSN-mapping]\r\n5551=Office\r\n"
                                  "[NCID]\r\nListen=0\r\n");
    engine->Start();
    QVERIFY(engine->NcidServer());
    TNcidTestClient client(engine->NcidServer()->Port());
    QVERIFY(client.WaitStartup());
    // The journal is on and has no file yet.
    QVERIFY(client.Lines.contains("253 No call log"));
    TCallCore* core = engine->Core();
    core->IncomingCall(7, "5551", "0301234567", TCallSide::Network);
    FClock.Time = FClock.Time.addSecs(10);
    core->Connect(7);
    FClock.Time = FClock.Time.addSecs(65);
    core->CallEnded(7);
    const QList<QByteArray> expected = {
        "CID: *DATE*12172026*TIME*0930*LINE*Office*NMBR*0301234567*MESG*NONE*NAME*Alice*",
        "CIDINFO: *LINE*Office*RING*1*TIME*09:30:05*",
        "CIDINFO: *LINE*Office*RING*0*TIME*09:30:15*",
        "CIDINFO: *LINE*Office*RING*-2*TIME*09:31:20*",
        "END: *HTYPE*BYE*DATE*12172026*TIME*0931*SCALL*12/17/2026 09:30:05*ECALL*12/17/2026 "
        "09:31:20*CTYPE*IN*LINE*Office*NMBR*0301234567*NAME*Alice*"};
    QVERIFY(QTest::qWaitFor([&] { return client.Events().size() >= expected.size(); }));
    QCOMPARE(client.Events(), expected);
    // A client that comes later gets the call in its call log.
    TNcidTestClient later(engine->NcidServer()->Port());
    QVERIFY(later.WaitStartup());
    QCOMPARE(later.Lines.mid(2),
             (QList<QByteArray>{"CIDLOG: *DATE*12172026*TIME*0930*LINE*Office*NMBR*0301234567*"
                                "MESG*NONE*NAME*Alice*",
                                "ENDLOG: *HTYPE*BYE*DATE*12172026*TIME*0931*SCALL*12/17/2026 "
                                "09:30:05*ECALL*12/17/2026 09:31:20*CTYPE*IN*LINE*Office*NMBR*"
                                "0301234567*NAME*Alice*",
                                "250 End of call log", StartupEnd}));
    // The end of the run closes the clients.
    engine->Stop();
    QVERIFY(QTest::qWaitFor([&] { return client.Closed && later.Closed; }));
}

QTEST_GUILESS_MAIN(TestNcidEngine)
#include "tst_NcidEngine.moc"
