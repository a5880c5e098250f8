// The trace add-on losing and regaining its controller, through the real
// libcapi20 and linesim on 127.0.0.1. libcapi20 reads ~/.capi20rc once per
// process, so every case serves the line on the same port: each linesim
// started here is a controller that comes back where the last one was.
#include "CapiAddOn.h"
#include "ControllerSockets.h"
#include "FreePort.h"
#include "LineSimProcess.h"
#include "MessageBox.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// A FACILITY from the network with call reference N and no elements.
QString Record(int N) {
    return QStringLiteral("02010801") + QStringLiteral("%1").arg(N, 2, 16, QLatin1Char('0')) +
           QStringLiteral("62");
}

// A scenario of raw records numbered First..Last, one a second.
QByteArray Records(int First, int Last, int Second = 0) {
    QByteArray text;
    for (int n = First; n <= Last; ++n)
        text += QStringLiteral("08:00:%1 record %2\n")
                    .arg(Second++, 2, 10, QLatin1Char('0'))
                    .arg(Record(n))
                    .toLatin1();
    return text;
}

QStringList Seen(int First, int Last) {
    QStringList r;
    for (int n = First; n <= Last; ++n)
        r << QStringLiteral("record ") + Record(n);
    return r;
}

} // namespace

class TestCapiReconnect : public QObject {
    Q_OBJECT
    TLineSimProcess FLine;
    quint16 FPort = 0;
    QStringList FSeen;

    // A scenario file in the private HOME.
    QString Scenario(const QByteArray& Text) {
        const QString path = FLine.Home() + QStringLiteral("/scenario.txt");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(Text);
        return path;
    }
    bool StartLine(const QByteArray& Text, const QStringList& More = {}) {
        const bool ok = FLine.Start(QStringList{QStringLiteral("--scenario"), Scenario(Text),
                                                QStringLiteral("--speed"), QStringLiteral("0")} +
                                        More,
                                    FPort);
        if (!ok)
            qWarning("linesim did not start: %s", FLine.StandardError().constData());
        return ok;
    }
    // linesim plays Text and an add-on watched by this test receives the
    // records Expected; null if they do not come.
    std::unique_ptr<TAVMCapiAddOn> Tracing(const QByteArray& Text, const QStringList& Expected) {
        if (!StartLine(Text))
            return nullptr;
        auto addOn = std::make_unique<TAVMCapiAddOn>(nullptr);
        Watch(*addOn);
        if (!QTest::qWaitFor([&] { return FSeen == Expected; }, 10000))
            return nullptr;
        return addOn;
    }
    // Notes records and link changes in the order the owner sees them.
    void Watch(TAVMCapiAddOn& AddOn) {
        AddOn.SetOnD3Message([this](QObject*, const QByteArray& D3Data) {
            FSeen << QStringLiteral("record ") + QString::fromLatin1(D3Data.toHex());
        });
        AddOn.SetOnLinkState([this](QObject*, bool Connected) {
            FSeen << (Connected ? QStringLiteral("connected") : QStringLiteral("lost"));
        });
    }

private slots:
    void initTestCase() {
        // A port that is free now; every linesim of this test serves on it,
        // for the whole run. It lies below the kernel's range of ephemeral
        // ports, so that no other program's connection or listener on port 0
        // (the other tests run beside this one) is given it meanwhile.
        FPort = testports::FreePortBelowEphemeral();
        QVERIFY(FPort != 0);
        QVERIFY(FLine.WriteCapiRc(FPort));
        // libcapi20 reads ~/.capi20rc on its first use, in this process.
        qputenv("HOME", FLine.Home().toLocal8Bit());
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return platform::MessageResult::Ok;
        });
    }
    void init() { FSeen.clear(); }
    void cleanup() { FLine.Stop(); }

    // First, while libcapi20 has never reached a controller in this process.
    void startsBeforeTheController();
    void reconnectsAfterTheLineDrops_data();
    void reconnectsAfterTheLineDrops();
    void reconnectsToALineStartedAgain();
    void keepaliveOnTheControllerConnection();
    void nearZeroCpuWhileDisconnected();
};

void TestCapiReconnect::startsBeforeTheController() {
    QElapsedTimer sinceStart;
    sinceStart.start();
    TAVMCapiAddOn addOn(nullptr);
    Watch(addOn);
    // Nothing listens: one "lost" for the owner, no box.
    QTRY_COMPARE(FSeen, QStringList{"lost"});
    // The controller appears 3 s after the start.
    QTRY_VERIFY_WITH_TIMEOUT(sinceStart.hasExpired(3000), 5000);
    QVERIFY(StartLine(Records(1, 3)));
    QTRY_COMPARE_WITH_TIMEOUT(FSeen, (QStringList{"lost", "connected"} + Seen(1, 3)), 20000);
}

void TestCapiReconnect::reconnectsAfterTheLineDrops_data() {
    QTest::addColumn<QByteArray>("Drop");
    QTest::newRow("connections closed") << QByteArray("drop");
    QTest::newRow("connections closed, new ones refused for 2 s") << QByteArray("drop refuse=2");
}

void TestCapiReconnect::reconnectsAfterTheLineDrops() {
    QFETCH(QByteArray, Drop);
    // Records 1 and 2, the drop, and once the trace is on again 3 and 4.
    QVERIFY(StartLine(Records(1, 2) + "08:00:02 " + Drop + "\n08:00:02 wait trace\n" +
                      Records(3, 4, 3)));
    TAVMCapiAddOn addOn(nullptr);
    Watch(addOn);
    QTRY_COMPARE_WITH_TIMEOUT(FSeen.size(), 6, 20000);
    QCOMPARE(FSeen, (Seen(1, 2) + QStringList{"lost", "connected"} + Seen(3, 4)));
    // Registered twice, the trace switched on each time.
    QStringList names;
    for (const auto& m : FLine.Received())
        names << QString::fromLatin1(m.Name);
    QCOMPARE(names, (QStringList{"REGISTER", "MANUFACTURER_REQ", "REGISTER", "MANUFACTURER_REQ"}));
    for (const auto& m : FLine.Received())
        if (m.Name == "MANUFACTURER_REQ")
            QCOMPARE(m.Message.mid(24, 5), QByteArray::fromHex("0402030000"));
    if (Drop.contains("refuse"))
        QVERIFY(FLine.WaitLog("accepting connections again", 1000));
}

void TestCapiReconnect::reconnectsToALineStartedAgain() {
    const auto addOn = Tracing(Records(1, 2), Seen(1, 2));
    QVERIFY2(addOn, qPrintable(FSeen.join(' ')));
    FLine.Kill();
    QTRY_COMPARE(FSeen, (Seen(1, 2) + QStringList{"lost"}));
    // Started again on the same port, as a router after its restart.
    QVERIFY(StartLine(Records(3, 5)));
    QTRY_COMPARE_WITH_TIMEOUT(FSeen, (Seen(1, 2) + QStringList{"lost", "connected"} + Seen(3, 5)),
                              20000);
}

void TestCapiReconnect::keepaliveOnTheControllerConnection() {
    const auto addOn = Tracing(Records(1, 1), Seen(1, 1));
    QVERIFY2(addOn, qPrintable(FSeen.join(' ')));
    const TControllerSockets sockets = TControllerSockets::Read(FPort);
    QVERIFY(!sockets.All.isEmpty());
    // On the registration's connection, and on that one only.
    QCOMPARE(sockets.KeepAlive, QList<int>{sockets.Busiest});
    const QString settings = TControllerSockets::Settings(sockets.Busiest);
    qInfo("controller connection: %s", qPrintable(settings));
    QCOMPARE(settings, ExpectedKeepAlive);
    QCOMPARE(KeepAliveLimitSeconds, 40);
}

void TestCapiReconnect::nearZeroCpuWhileDisconnected() {
    const auto addOn = Tracing(Records(1, 1), Seen(1, 1));
    QVERIFY2(addOn, qPrintable(FSeen.join(' ')));
    FLine.Kill();
    QTRY_COMPARE(FSeen, (Seen(1, 1) + QStringList{"lost"}));
    // Eight seconds without a controller: the worker tries again after 1, 2
    // and 4 s and otherwise sleeps.
    const double before = ProcessCpuSeconds();
    QTest::qWait(8000);
    const double used = ProcessCpuSeconds() - before;
    qInfo("CPU used in 8 s without a controller: %.3f s", used);
    QVERIFY(before >= 0);
    QVERIFY2(used < 0.4, qPrintable(QString::number(used)));
    QCOMPARE(FSeen, (Seen(1, 1) + QStringList{"lost"}));
}

QTEST_GUILESS_MAIN(TestCapiReconnect)
#include "tst_CapiReconnect.moc"
