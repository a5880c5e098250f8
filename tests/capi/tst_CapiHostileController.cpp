// What a controller that misbehaves does to the trace add-on, through our
// own client of the remote CAPI transport: each fault ends in a lost link
// (reported once where it is the controller's fault), a retry, and the
// records of a sane controller (linesim, started on the same port) once it
// answers.
#include "CapiAddOn.h"
#include "CapiRemoteDriver.h"
#include "FakeController.h"
#include "LineSimProcess.h"
#include "MessageBox.h"

#include <QtTest>

#include <mutex>

namespace {

QString Record(int N) {
    return QStringLiteral("02010801") + QStringLiteral("%1").arg(N, 2, 16, QLatin1Char('0')) +
           QStringLiteral("62");
}

// The reports of the client, from its worker.
class TReports {
public:
    std::function<void(const std::string&)> Hook() {
        return [this](const std::string& Text) {
            std::lock_guard lock(FMutex);
            FTexts << QString::fromStdString(Text);
        };
    }
    QStringList Texts() const {
        std::lock_guard lock(FMutex);
        return QStringList(FTexts.cbegin(), FTexts.cend());
    }

private:
    mutable std::mutex FMutex;
    QStringList FTexts;
};

} // namespace

class TestCapiHostileController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return platform::MessageResult::Ok;
        });
    }
    void configurationLine_data();
    void configurationLine();
    void endsInALostLinkAndARetry_data();
    void endsInALostLinkAndARetry();
};

void TestCapiHostileController::configurationLine_data() {
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QString>("Remote"); // driver host port, empty for none
    QTest::newRow("fritzbox") << QByteArray("REMOTE fritzbox 127.0.0.1 5031\n")
                              << QStringLiteral("fritzbox 127.0.0.1 5031");
    QTest::newRow("case and blanks, comments, last line wins")
        << QByteArray("# REMOTE fritzbox a 1\n  remote FritzBox fritz.box 5031\n"
                      "TRACELEVEL 0\nREMOTE fritzbox 10.0.0.1 5032\n")
        << QStringLiteral("fritzbox 10.0.0.1 5032");
    QTest::newRow("rcapi") << QByteArray("REMOTE rcapi host 2662")
                           << QStringLiteral("rcapi host 2662");
    QTest::newRow("no port") << QByteArray("REMOTE fritzbox 127.0.0.1\n") << QString();
    QTest::newRow("port out of range") << QByteArray("REMOTE fritzbox h 70000\n") << QString();
    QTest::newRow("none") << QByteArray("TRACELEVEL 3\n") << QString();
}

void TestCapiHostileController::configurationLine() {
    QFETCH(QByteArray, Text);
    QFETCH(QString, Remote);
    const auto r = capi::ParseCapiRemote(Text.toStdString());
    QCOMPARE(r ? QStringLiteral("%1 %2 %3")
                     .arg(QString::fromStdString(r->Driver), QString::fromStdString(r->Host))
                     .arg(r->Port)
               : QString(),
             Remote);
}

void TestCapiHostileController::endsInALostLinkAndARetry_data() {
    QTest::addColumn<int>("Behaviour");
    QTest::addColumn<QString>("Report"); // what the one report says, empty for none
    using B = TFakeController::TBehaviour;
    QTest::newRow("oversized frame 80 FF FF + 80 KB")
        << int(B::OversizedFrame) << QStringLiteral("sent a frame of 65535 bytes");
    QTest::newRow("random bytes") << int(B::RandomBytes)
                                  << QStringLiteral("sent a frame of type 0x5A");
    QTest::newRow("never answers the registration")
        << int(B::SilentRegister) << QStringLiteral("did not answer the registration within");
    QTest::newRow("never confirms the trace-on")
        << int(B::SilentOpening) << QStringLiteral("did not confirm the first request within");
    QTest::newRow("closes in mid-frame") << int(B::ClosesMidFrame) << QString();
}

void TestCapiHostileController::endsInALostLinkAndARetry() {
    QFETCH(int, Behaviour);
    QFETCH(QString, Report);
    TFakeController fake{TFakeController::TBehaviour(Behaviour)};
    const quint16 port = fake.Port();
    QVERIFY(port != 0);
    TReports reports;
    // Half a second for every answer instead of ten.
    auto driver = capi::MakeRemoteCapiDriver({"127.0.0.1", port, 500, reports.Hook()});

    QStringList seen;
    TAVMCapiAddOn addOn(nullptr, driver);
    addOn.SetOnD3Message([&seen](QObject*, const QByteArray& D3Data) {
        seen << QStringLiteral("record ") + QString::fromLatin1(D3Data.toHex());
    });
    addOn.SetOnLinkState([&seen](QObject*, bool Connected) {
        seen << (Connected ? QStringLiteral("connected") : QStringLiteral("lost"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("lost")), 10000);
    QVERIFY(fake.Played());
    QVERIFY2(seen == QStringList{"lost"}, qPrintable(seen.join(QLatin1Char(' '))));
    fake.Close();

    // A sane controller on the same port: the add-on registers again.
    TLineSimProcess line;
    const QString path = line.Home() + QStringLiteral("/records.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("08:00:00 record %1\n08:00:01 record %2\n")
                       .arg(Record(1), Record(2))
                       .toLatin1());
    }
    QVERIFY(line.Start(
        {QStringLiteral("--scenario"), path, QStringLiteral("--speed"), QStringLiteral("0")},
        port));
    QTRY_COMPARE_WITH_TIMEOUT(
        seen, (QStringList{"lost", "connected", "record " + Record(1), "record " + Record(2)}),
        20000);
    QCOMPARE(fake.Connections(), 1);

    // The controller's fault is reported once; a closed connection is an
    // outage like any other and shown by the link alone.
    const QStringList texts = reports.Texts();
    if (Report.isEmpty()) {
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join('\n')));
    } else {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(
            texts[0].startsWith(QStringLiteral("the ISDN controller at 127.0.0.1:%1 ").arg(port)) &&
                texts[0].contains(Report),
            qPrintable(texts[0]));
    }
}

QTEST_GUILESS_MAIN(TestCapiHostileController)
#include "tst_CapiHostileController.moc"
