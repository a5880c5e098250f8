#include "Backoff.h"
#include "Worker.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

class TestWorker : public QObject {
    Q_OBJECT
private slots:
    void stopJoinsABodyThatEnds();
    void stopIsBoundedWhenTheBodyIsStuckInABlockingCall();
    void reconnectBackoffGrowsAndResets_data();
    void reconnectBackoffGrowsAndResets();
    void failureBackoffGrowsAndResets();
};

void TestWorker::stopJoinsABodyThatEnds() {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};
    TWorker worker;
    worker.Start([&] {
        while (!stop)
            ++rounds;
        ended = true;
    });
    QVERIFY(worker.Started());
    QTRY_VERIFY(rounds > 0);
    stop = true;
    QVERIFY(worker.Stop(5000));
    QVERIFY(!worker.Started());
    QVERIFY(ended); // true only once the body has returned
    QCOMPARE(TWorker::StuckThreads(), 0);
}

void TestWorker::stopIsBoundedWhenTheBodyIsStuckInABlockingCall() {
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    std::atomic<bool> inRead{false};
    std::atomic<bool> returned{false};
    {
        TWorker worker;
        // A read that nothing ends but its data: the body never sees a stop.
        worker.Start([&inRead, &returned, fd = fds[0]] {
            char byte = 0;
            inRead = true;
            (void)!::read(fd, &byte, 1);
            returned = true;
        });
        QTRY_VERIFY(inRead);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!worker.Stop(100));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!worker.Started());
    } // the worker is gone; its thread is the keeper's
    QCOMPARE(TWorker::StuckThreads(), 1);
    QVERIFY(!returned);
    // The call returns: the keeper joins the thread.
    QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
    QTRY_VERIFY(returned);
    QTRY_COMPARE(TWorker::StuckThreads(), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

void TestWorker::reconnectBackoffGrowsAndResets_data() {
    QTest::addColumn<int>("First");
    QTest::addColumn<int>("Limit");
    QTest::addColumn<QList<int>>("Pauses");
    QTest::newRow("the production row: 1 s doubling up to a minute")
        << 1000 << 60'000 << QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    QTest::newRow("a short row, the limit not a power of two")
        << 20 << 100 << QList<int>{20, 40, 80, 100, 100};
    QTest::newRow("first at the limit") << 500 << 500 << QList<int>{500, 500, 500};
}

void TestWorker::reconnectBackoffGrowsAndResets() {
    QFETCH(int, First);
    QFETCH(int, Limit);
    QFETCH(QList<int>, Pauses);
    TReconnectBackoff backoff(First, Limit);
    for (int round = 0; round < 2; ++round) {
        QList<int> pauses;
        for (qsizetype i = 0; i < Pauses.size(); ++i)
            pauses << backoff.Next();
        QCOMPARE(pauses, Pauses);
        backoff.Reset(); // the next row starts from the first pause again
    }
}

void TestWorker::failureBackoffGrowsAndResets() {
    TFailureBackoff backoff;
    for (int round = 0; round < 2; ++round) {
        QList<int> pauses;
        for (int i = 0; i < 9; ++i)
            pauses << backoff.Failed();
        QCOMPARE(pauses, (QList<int>{0, 20, 40, 80, 160, 320, 640, 1000, 1000}));
        backoff.Succeeded();
    }
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_Worker.moc"
