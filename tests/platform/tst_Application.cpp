#include "Application.h"
#include "ErrorHandler.h"
#include "Exception.h"
#include "MessageBox.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <numeric>
#include <stdexcept>

using namespace platform;

namespace {

// An object whose event handler runs a given action (which may throw).
class Thrower : public QObject {
public:
    std::function<void()> action;
    int delivered = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++delivered;
            action();
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void escapingExceptionIsShownAndProgramGoesOn_data();
    void escapingExceptionIsShownAndProgramGoesOn();
    void handledErrorIsShownWhereItHappens_data();
    void handledErrorIsShownWhereItHappens();
    void quitSignalEndsMessageLoop_data();
    void quitSignalEndsMessageLoop();
    void errorsWhileABoxIsOpenWaitAndEventsGoOnInOrder();

private:
    TApplication* app() { return static_cast<TApplication*>(qApp); }
    QList<MessageBoxRequest> FBoxes;
    MessageBoxHandler FStartHandler;
};

void TestApplication::initTestCase() {
    app()->SetTitle(QStringLiteral("Morvane Vigilon"));
    FStartHandler = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
        FBoxes.append(r);
        return MessageResult::Ok;
    });
    // The application put its widget box in place of the standard-error default.
    QVERIFY(bool(FStartHandler));
}

void TestApplication::cleanupTestCase() {
    SetMessageBoxHandler(FStartHandler);
}

void TestApplication::init() {
    FBoxes.clear();
}

void TestApplication::escapingExceptionIsShownAndProgramGoesOn_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("event handler, write error") << "event"
                                                << "Unable to write to /nonexistent/Vigilon.log";
    QTest::newRow("timer handler, range error") << "timer"
                                                << "Range check error";
    QTest::newRow("command, overflow") << "command"
                                       << "Integer overflow";
    QTest::newRow("queued call, std::exception") << "queued"
                                                 << "bad value \xc3\xa4";
}

void TestApplication::escapingExceptionIsShownAndProgramGoesOn() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    Thrower target;
    bool ranAfter = false;
    if (kind == QLatin1String("event")) {
        target.action = [] { throw EWriteError(QStringLiteral("/nonexistent/Vigilon.log")); };
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    } else if (kind == QLatin1String("timer")) {
        QTimer::singleShot(0, &target, [] { throw ERangeError(); });
    } else if (kind == QLatin1String("command")) {
        QPushButton button(QStringLiteral("Reset"));
        connect(&button, &QPushButton::clicked, &target, [] { throw EIntOverflow(); });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
    } else {
        QMetaObject::invokeMethod(
            &target, [] { throw std::runtime_error("bad value \xc3\xa4"); }, Qt::QueuedConnection);
    }
    // A later event is still delivered: the loop went on after the error.
    QTimer::singleShot(20, &target, [&] { ranAfter = true; });
    QTRY_VERIFY(ranAfter);

    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].text, expected);
    QCOMPARE(FBoxes[0].caption, QStringLiteral("Morvane Vigilon"));
    QCOMPARE(FBoxes[0].buttons, MessageButtons::Ok);
    QCOMPARE(FBoxes[0].icon, MessageIcon::Error);
}

// The one error path: a timer handler that runs its work through
// HandleErrors shows the error itself, in the same box as the last net, and
// nothing reaches notify.
void TestApplication::handledErrorIsShownWhereItHappens_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("overflow") << 0 << "Integer overflow";
    QTest::newRow("std::exception") << 1 << "bad value \xc3\xa4";
    QTest::newRow("anything else") << 2 << "Unknown error";
}

void TestApplication::handledErrorIsShownWhereItHappens() {
    QFETCH(int, kind);
    QFETCH(QString, expected);
    const int escapedBefore = app()->EscapedErrorCount();
    QList<bool> results;
    QTimer::singleShot(0, app(), [&] {
        results.append(HandleErrors([kind] {
            if (kind == 0)
                throw EIntOverflow();
            if (kind == 1)
                throw std::runtime_error("bad value \xc3\xa4");
            throw 42;
        }));
        results.append(HandleErrors([] {}));
    });
    QTRY_COMPARE(results, (QList<bool>{false, true}));
    QCOMPARE(app()->EscapedErrorCount(), escapedBefore);
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].text, expected);
    QCOMPARE(FBoxes[0].caption, QStringLiteral("Morvane Vigilon"));
    QCOMPARE(FBoxes[0].buttons, MessageButtons::Ok);
    QCOMPARE(FBoxes[0].icon, MessageIcon::Error);
}

void TestApplication::quitSignalEndsMessageLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestApplication::quitSignalEndsMessageLoop() {
    QFETCH(int, signal);
    bool aboutToQuit = false;
    auto connection = connect(app(), &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(99);
    });
    guard.start(5000);
    QTimer::singleShot(0, [signal] { ::raise(signal); });

    const int result = QCoreApplication::exec();
    disconnect(connection);
    QVERIFY(!timedOut);
    QCOMPARE(result, 0);
    QVERIFY(aboutToQuit);
    QCOMPARE(app()->QuitSignal(), signal);
}

// A flood of failing events while the first error box is open (a modal box
// runs the event loop): every event is handled, in order; no box opens inside
// another; the same error is shown once more afterwards, with its count.
void TestApplication::errorsWhileABoxIsOpenWaitAndEventsGoOnInOrder() {
    const QString path = QStringLiteral("/read-only/Vigilon.ini");
    Thrower target;
    QList<int> handled;
    int next = 0;
    constexpr int records = 40;
    // Records arrive one after the other, as the CAPI worker hands them over.
    target.action = [&] {
        const int record = next++;
        handled.append(record);
        if (next < records)
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        if (record % 4 != 3) // every fourth record goes through
            throw EWriteError(path);
    };
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));

    int open = 0;
    int deepest = 0;
    auto recorder = SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        deepest = std::max(deepest, ++open);
        FBoxes.append(r);
        // The box is open until every record has come through its loop.
        while (next < records)
            QCoreApplication::processEvents();
        --open;
        return MessageResult::Ok;
    });
    QTRY_COMPARE(next, records);
    QTRY_COMPARE(FBoxes.size(), 2);
    SetMessageBoxHandler(recorder);

    QList<int> inOrder(records);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    QCOMPARE(handled, inOrder);
    QCOMPARE(deepest, 1);
    const QString message = QStringLiteral("Unable to write to ") + path;
    QCOMPARE(FBoxes[0].text, message);
    QCOMPARE(FBoxes[1].text, message + QStringLiteral("\n(29 times)"));
    QCOMPARE(FBoxes[1].caption, QStringLiteral("Morvane Vigilon"));
}

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestApplication test;
    // QtTest's crash handler would take the quit signals before the
    // application's own handler sees them.
    QStringList args = QCoreApplication::arguments();
    args << QStringLiteral("-nocrashhandler");
    return QTest::qExec(&test, args);
}

#include "tst_Application.moc"
