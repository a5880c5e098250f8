#include "HandOver.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An item: its number, or a note of how many were dropped before it.
struct TNumber {
    int Value = 0;
    int64_t DroppedBefore = -1; // -1: no note
};

// The receiver: counts the queued wake-ups it is sent.
class TReceiver : public QObject {
public:
    int WakeUps = 0;
    bool event(QEvent* Event) override {
        if (Event->type() == QEvent::MetaCall)
            ++WakeUps;
        return QObject::event(Event);
    }
};

// What the receiver has been handed, as text: "3" for an item, "-2" for a
// note of two dropped.
struct TDelivered {
    QList<int> Items;
    QThread* Thread = nullptr;
    bool OnOneThread = true;
    void Add(const TNumber& Item) {
        if (Thread == nullptr)
            Thread = QThread::currentThread();
        OnOneThread = OnOneThread && Thread == QThread::currentThread();
        Items << (Item.DroppedBefore >= 0 ? -int(Item.DroppedBefore) : Item.Value);
    }
};

THandOver<TNumber>::TDroppedNote Note() {
    return [](int64_t Dropped) { return TNumber{0, Dropped}; };
}

} // namespace

class TestHandOver : public QObject {
    Q_OBJECT
private slots:
    void burstFromAnotherThreadArrivesWholeAndInOrder();
    void oneWakeUpPerBatch();
    void itemPostedWhileABatchIsDeliveredIsNotLeftBehind();
    void nestedLoopInADeliveryDeliversTheRest();
    void boundDropsAndCounts_data();
    void boundDropsAndCounts();
    void deliverWaitingHandsOverWhatWasPosted();
    void closeDropsWhatWaitsAndRefusesMore();
};

void TestHandOver::burstFromAnotherThreadArrivesWholeAndInOrder() {
    constexpr int Count = 200'000;
    // A plain receiver: the events Qt posts from the producer's thread are
    // not looked at here (their hand-over is Qt's own, unseen by
    // ThreadSanitizer); oneWakeUpPerBatch counts them.
    QObject receiver;
    TDelivered delivered;
    THandOver<TNumber> handOver(&receiver, Count, [&](TNumber& Item) { delivered.Add(Item); });
    // The producer posts while the receiver delivers: every item posted
    // between a wake-up's start and its end must still arrive.
    std::atomic<int> refused{0};
    std::thread producer([&] {
        for (int i = 1; i <= Count; ++i) {
            if (!handOver.Post({i}))
                ++refused;
            if (i % 1000 == 0)
                std::this_thread::yield();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(delivered.Items.size(), Count, 20'000);
    producer.join();
    QCOMPARE(refused.load(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(delivered.Items.size(), Count);
    bool inOrder = true;
    for (int i = 0; i < Count; ++i)
        inOrder = inOrder && delivered.Items[i] == i + 1;
    QVERIFY(inOrder);
    QVERIFY(delivered.OnOneThread);
    QCOMPARE(delivered.Thread, receiver.thread());
}

void TestHandOver::oneWakeUpPerBatch() {
    TReceiver receiver;
    TDelivered delivered;
    THandOver<TNumber> handOver(&receiver, 100, [&](TNumber& Item) { delivered.Add(Item); });
    for (int i = 1; i <= 50; ++i)
        QVERIFY(handOver.Post({i}));
    QCOMPARE(delivered.Items.size(), 0); // delivered by the loop, never by Post
    QCoreApplication::processEvents();
    QCOMPARE(delivered.Items.size(), 50);
    QCoreApplication::processEvents();
    // The batch's own wake-up and at most the one kept for its rest.
    QVERIFY2(receiver.WakeUps <= 2, qPrintable(QString::number(receiver.WakeUps)));
    const int afterFirst = receiver.WakeUps;
    QVERIFY(handOver.Post({51}));
    QCoreApplication::processEvents();
    QCOMPARE(receiver.WakeUps, afterFirst + 1);
    QCOMPARE(delivered.Items.last(), 51);
}

void TestHandOver::itemPostedWhileABatchIsDeliveredIsNotLeftBehind() {
    TReceiver receiver;
    TDelivered delivered;
    THandOver<TNumber>* self = nullptr;
    // Delivering item 2 of the batch posts item 10, as a producer thread
    // would between the wake-up's start and its end.
    THandOver<TNumber> handOver(&receiver, 100, [&](TNumber& Item) {
        delivered.Add(Item);
        if (Item.Value == 2)
            QVERIFY(self->Post({10}));
    });
    self = &handOver;
    for (int i = 1; i <= 3; ++i)
        QVERIFY(handOver.Post({i}));
    QTRY_COMPARE(delivered.Items, (QList<int>{1, 2, 3, 10}));
    QCOMPARE(handOver.Waiting(), size_t(0));
}

void TestHandOver::nestedLoopInADeliveryDeliversTheRest() {
    TReceiver receiver;
    TDelivered delivered;
    QList<int> seenInsideTheLoop;
    // Item 1 opens a loop (as a modal box would) that ends only when the
    // two items after it have come, or after 5 s.
    THandOver<TNumber> handOver(&receiver, 100, [&](TNumber& Item) {
        delivered.Add(Item);
        if (Item.Value != 1)
            return;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (delivered.Items.size() >= 3)
                loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        seenInsideTheLoop = delivered.Items;
    });
    for (int i = 1; i <= 3; ++i)
        QVERIFY(handOver.Post({i}));
    QTRY_COMPARE(delivered.Items, (QList<int>{1, 2, 3}));
    QCOMPARE(seenInsideTheLoop, (QList<int>{1, 2, 3}));
}

void TestHandOver::boundDropsAndCounts_data() {
    // Posts: a number is an item, a number + 100 an item that is kept, 0
    // lets the receiver deliver what waits.
    QTest::addColumn<QList<int>>("Posts");
    QTest::addColumn<QList<int>>("Delivered");
    QTest::newRow("within the bound") << QList<int>{1, 2, 3, 0} << QList<int>{1, 2, 3};
    QTest::newRow("beyond it: dropped, said before the next that finds room")
        << QList<int>{1, 2, 3, 4, 5, 0, 6, 0} << QList<int>{1, 2, 3, -2, 6};
    QTest::newRow("kept items go in beyond the bound")
        << QList<int>{1, 2, 3, 104, 5, 0, 6, 0} << QList<int>{1, 2, 3, 104, -1, 6};
    QTest::newRow("the count starts again after its note")
        << QList<int>{1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9, 0} << QList<int>{1, 2, 3, -1, 5, 6, -2, 9};
}

void TestHandOver::boundDropsAndCounts() {
    QFETCH(QList<int>, Posts);
    QFETCH(QList<int>, Delivered);
    TReceiver receiver;
    TDelivered delivered;
    THandOver<TNumber> handOver(
        &receiver, 3, [&](TNumber& Item) { delivered.Add(Item); }, Note());
    for (int post : Posts) {
        if (post == 0)
            QCoreApplication::processEvents();
        else
            (void)handOver.Post({post}, post > 100);
    }
    QCOMPARE(delivered.Items, Delivered);
}

void TestHandOver::deliverWaitingHandsOverWhatWasPosted() {
    TReceiver receiver;
    TDelivered delivered;
    THandOver<TNumber> handOver(&receiver, 1000, [&](TNumber& Item) { delivered.Add(Item); });
    // A worker that posts and ends before the loop runs again: its items
    // are delivered at the stop, whole and in order.
    std::thread worker([&] {
        for (int i = 1; i <= 500; ++i)
            (void)handOver.Post({i});
    });
    worker.join();
    handOver.DeliverWaiting();
    QCOMPARE(delivered.Items.size(), 500);
    QCOMPARE(delivered.Items.first(), 1);
    QCOMPARE(delivered.Items.last(), 500);
    handOver.Close();
    // The wake-up that was queued finds nothing more.
    QCoreApplication::processEvents();
    QCOMPARE(delivered.Items.size(), 500);
}

void TestHandOver::closeDropsWhatWaitsAndRefusesMore() {
    TReceiver receiver;
    TDelivered delivered;
    THandOver<TNumber> handOver(&receiver, 10, [&](TNumber& Item) { delivered.Add(Item); });
    QVERIFY(handOver.Post({1}));
    handOver.Close();
    QVERIFY(!handOver.Post({2}));
    QVERIFY(!handOver.Post({3}, true));
    QCoreApplication::processEvents();
    QCOMPARE(delivered.Items, QList<int>{});
    QCOMPARE(handOver.Waiting(), size_t(0));
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_HandOver.moc"
