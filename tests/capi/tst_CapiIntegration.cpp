// The trace add-on through the real libcapi20 and linesim on 127.0.0.1.
#include "CapiAddOn.h"
#include "LineSimProcess.h"
#include "MessageBox.h"
#include "Scenario.h"

#include <QtTest>

class TestCapiIntegration : public QObject {
    Q_OBJECT
    TLineSimProcess FLine;

private slots:
    // linesim is started first because its home directory is needed for HOME. No add-on may be
    // created before HOME is set, or libcapi20 would read the configuration of the real user.
    void initTestCase() {
        QVERIFY(FLine.Start({QStringLiteral("--scenario"), QStringLiteral(VIGILON_SAMPLE_DAY),
                             QStringLiteral("--speed"), QStringLiteral("0")}));
        // libcapi20 reads ~/.capi20rc on its first use, in this process.
        qputenv("HOME", FLine.Home().toLocal8Bit());
        // An unexpected box is logged and answered with Ok, so the run goes on instead of waiting
        // for a click.
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return platform::MessageResult::Ok;
        });
    }

    void sampleDayArrivesWholeInOrder() {
        QFile file(QStringLiteral(VIGILON_SAMPLE_DAY));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        // The expected records come from the same file that linesim plays, read by the scenario
        // parser, so a changed sample needs no change here.
        const auto scenario = linesim::TScenario::Parse(file.readAll(), file.fileName(), error);
        QVERIFY2(scenario, qPrintable(error));
        QList<QByteArray> expected;
        for (const auto& e : scenario->Events())
            if (e.Kind == linesim::TLineEvent::TKind::Trace)
                expected << e.Record;

        QList<QByteArray> received;
        bool allOnMainThread = true;
        auto* addOn = new TAVMCapiAddOn(nullptr);
        // No event loop runs between the construction and this call, so records that arrive early
        // stay queued and are not dropped for want of a handler.
        addOn->SetOnD3Message([&](QObject* Sender, const QByteArray& D3Data) {
            allOnMainThread =
                allOnMainThread && QThread::currentThread() == qApp->thread() && Sender == addOn;
            received << D3Data;
        });
        // linesim being finished does not mean that all records were handed over; the QTRY below
        // runs the event loop for the rest.
        QVERIFY(FLine.WaitFinished(20000));
        QTRY_COMPARE(received.size(), expected.size());
        QVERIFY(allOnMainThread);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(received[i], expected[i]);
        // Deleted here and not at the end of the scope, because the trace-off and release checked
        // below are sent by the destructor.
        delete addOn;

        // linesim saw the trace switched on, then off, then the release.
        auto names = [this] {
            QStringList r;
            for (const auto& m : FLine.Received())
                r << QString::fromLatin1(m.Name);
            return r;
        };
        const QStringList all{"REGISTER", "MANUFACTURER_REQ", "MANUFACTURER_REQ", "RELEASE"};
        QTRY_VERIFY_WITH_TIMEOUT(names() == all, 5000);
        QVERIFY2(names() == all, FLine.StandardError().constData());
        const auto messages = FLine.Received();
        // Offset 24 is where the request's own data starts: 04 02 for the trace-on, 01 00 for the
        // trace-off. The names compared above guarantee that both messages exist.
        QCOMPARE(messages[1].Message.mid(24, 5), QByteArray::fromHex("0402030000"));
        QCOMPARE(messages[2].Message.mid(24, 2), QByteArray::fromHex("0100"));
    }

    void cleanupTestCase() { FLine.Stop(); }
};

QTEST_GUILESS_MAIN(TestCapiIntegration)
#include "tst_CapiIntegration.moc"
