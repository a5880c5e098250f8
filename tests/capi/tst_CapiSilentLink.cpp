// A controller that goes silent without closing anything (power lost, the
// network gone): the trace add-on must notice within about a minute and
// come back once the link is there again. The test runs in a network
// namespace of its own, whose loopback it takes down while linesim and the
// add-on stay connected through it. Where it may not make one, it shows
// the keepalive settings on the controller's connection instead and skips.
#include "CapiAddOn.h"
#include "ControllerSockets.h"
#include "LineSimProcess.h"
#include "MessageBox.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>

namespace {

// Why this process has no network namespace of its own; empty when it has.
QString NamespaceProblem;

bool SetLoopback(const char* State) {
    return QProcess::execute(QStringLiteral("ip"),
                             {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                              QString::fromLatin1(State)}) == 0;
}

// Called on the main thread before any other thread of ours: the threads
// started later, and the programs started from here, share the namespace.
void EnterOwnNetworkNamespace() {
    if (::unshare(CLONE_NEWNET) != 0)
        NamespaceProblem = QStringLiteral("unshare(CLONE_NEWNET): %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

QString Record(int N) {
    return QStringLiteral("02010801") + QStringLiteral("%1").arg(N, 2, 16, QLatin1Char('0')) +
           QStringLiteral("62");
}

} // namespace

class TestCapiSilentLink : public QObject {
    Q_OBJECT

private slots:
    void silentControllerIsFoundAndRegained();
};

void TestCapiSilentLink::silentControllerIsFoundAndRegained() {
    TLineSimProcess line;
    const QString path = line.Home() + QStringLiteral("/silent.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("08:00:00 record %1\n08:00:01 record %2\n"
                                  "08:00:02 wait trace\n"
                                  "08:00:03 record %3\n08:00:04 record %4\n")
                       .arg(Record(1), Record(2), Record(3), Record(4))
                       .toLatin1());
    }
    QVERIFY(line.Start(
        {QStringLiteral("--scenario"), path, QStringLiteral("--speed"), QStringLiteral("0")}));
    qputenv("HOME", line.Home().toLocal8Bit());
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
        qWarning("unexpected box: %s", qPrintable(r.text));
        return platform::MessageResult::Ok;
    });

    QStringList seen;
    TAVMCapiAddOn addOn(nullptr);
    addOn.SetOnD3Message([&seen](QObject*, const QByteArray& D3Data) {
        seen << QStringLiteral("record ") + QString::fromLatin1(D3Data.toHex());
    });
    addOn.SetOnLinkState([&seen](QObject*, bool Connected) {
        seen << (Connected ? QStringLiteral("connected") : QStringLiteral("lost"));
    });
    const QStringList before{"record " + Record(1), "record " + Record(2)};
    QTRY_COMPARE(seen, before);

    // What finds the silent controller: keepalive on its connection.
    const TControllerSockets sockets = TControllerSockets::Read(line.Port());
    QCOMPARE(sockets.KeepAlive, QList<int>{sockets.Busiest});
    const QString settings = TControllerSockets::Settings(sockets.Busiest);
    qInfo("controller connection: %s", qPrintable(settings));
    QCOMPARE(settings, ExpectedKeepAlive);
    if (!NamespaceProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here (%1): "
                                        "the link cannot be taken down")
                             .arg(NamespaceProblem)));

    // The link goes dark: nothing is closed, nothing arrives any more.
    QVERIFY(SetLoopback("down"));
    QElapsedTimer dark;
    dark.start();
    QTRY_COMPARE_WITH_TIMEOUT(seen, (before + QStringList{"lost"}), 120'000);
    const qint64 noticed = dark.elapsed();
    qInfo("the silent controller was noticed after %.1f s", double(noticed) / 1000);
    QVERIFY2(noticed < 70'000, qPrintable(QString::number(noticed)));

    // The link is back: registered again, the trace on again, the records
    // held back by linesim arrive.
    QVERIFY(SetLoopback("up"));
    QTRY_COMPARE_WITH_TIMEOUT(
        seen,
        (before + QStringList{"lost", "connected", "record " + Record(3), "record " + Record(4)}),
        60'000);
}

int main(int argc, char* argv[]) {
    EnterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    if (NamespaceProblem.isEmpty() && !SetLoopback("up"))
        NamespaceProblem = QStringLiteral("'ip link set lo up' failed in the new namespace");
    TestCapiSilentLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CapiSilentLink.moc"
