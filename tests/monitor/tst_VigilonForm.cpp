// The monitor window and its companions, driven as the running program
// drives them: whole trace records handed over as the CAPI add-on hands them
// (queued calls on the GUI thread, so an error raised by a handler reaches the
// application's default error handler), a fake system clock, message boxes
// recorded instead of shown, and a settings folder of the test's own.
#include "Application.h"
#include "CallDisplayUnit.h"
#include "CallerListUnit.h"
#include "CapiAddOn.h"
#include "ConfigControls.h"
#include "ConfigUnit.h"
#include "D3Access.h"
#include "D3DebugUnit.h"
#include "LineListModels.h"
#include "LogSaveDialog.h"
#include "MonitorText.h"
#include "MqttBroker.h"
#include "NcidPage.h"
#include "NcidServer.h"
#include "NumberToText.h"
#include "ScriptedCapiDriver.h"
#include "SourcePage.h"
#include "StartupUnit.h"
#include "SystemClock.h"
#include "TestFiles.h"
#include "TrayStatusLED.h"
#include "VigilonMainUnit.h"
#include "VigilonTestSupport.h"
#include "VigilonWindows.h"
#include "WindowTestSupport.h"

#include "UniformRowView.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <map>
#include <memory>

using namespace vigilon_test;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList linesOf(const TLineList& list, qsizetype from = 0) {
    QStringList lines;
    for (qsizetype i = from; i < list.Count(); ++i)
        lines.append(QString::fromLocal8Bit(list.Line(i)));
    return lines;
}

// The application's handlers of the termination signals, as the application
// object installed them before the test run.
std::map<int, struct sigaction> ApplicationSignalActions;

// A trace record whose call reference octet is given whole (flag and value):
// the tests of calls whose call reference either side chose.
QByteArray RecordWithFlag(uint8_t direction, uint8_t callReferenceOctet, uint8_t messageType,
                          std::initializer_list<QByteArray> elements = {}) {
    QByteArray r = Record(direction, 0, messageType, elements);
    r[4] = char(callReferenceOctet);
    return r;
}

// An advice-of-charge Facility whose units INTEGER has as many octets as the
// value needs (1 to 4), during the call (AOC-D) or at its end (AOC-E).
QByteArray AocUnits(bool endOfCall, uint32_t units) {
    QByteArray value;
    for (uint32_t rest = units; rest != 0 || value.isEmpty(); rest >>= 8)
        value.prepend(char(rest & 0xFF));
    // A BER element: tag, length, content.
    auto tlv = [](uint8_t tag, const QByteArray& content) {
        return QByteArray(1, char(tag)) + QByteArray(1, char(content.size())) + content;
    };
    QByteArray argument = tlv(0x30, tlv(0x02, value)); // one recorded units item
    argument = endOfCall ? tlv(0x30, tlv(0xA1, argument)) : tlv(0xA1, argument);
    const QByteArray invoke = QByteArray::fromHex("020200010201") +
                              QByteArray(1, char(endOfCall ? 0x24 : 0x22)) + tlv(0x30, argument);
    return Element(0x1C, QByteArray(1, char(0x91)) + tlv(0xA1, invoke));
}

// The settings file of the usual fixture: names for two numbers and two MSNs.
const QByteArray NameTables = "[Number-mapping]\r\n0301234=Office\r\n0409876=Shop\r\n"
                              "[MSN-mapping]\r\n5550=Home\r\n5551=Fax\r\n";

} // namespace

class TestVigilonForm : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    platform::TFakeSystemClock FClock;
    TBoxRecorder FBoxes;
    std::unique_ptr<TVigilonWindows> FWindows;
    QString D; // today's date as the logs write it

    int FEscapedErrors = 0;

    TVigilonForm* Form() { return FWindows->VigilonForm.get(); }
    static platform::TApplication* App() {
        return static_cast<platform::TApplication*>(QCoreApplication::instance());
    }
    QString Path(const QString& name) const { return FDir->filePath(name); }

    void WriteIni(const QByteArray& content) {
        writeFile(Path(QStringLiteral("Vigilon.ini")), content);
    }

    // Creates the windows; without a driver, with one that has no controller.
    void Start(std::shared_ptr<platform::ICapiDriver> driver = nullptr) {
        TVigilonFormSetup setup;
        setup.SettingsFolder = FDir->path();
        setup.CapiDriver = driver ? std::move(driver) : std::make_shared<TNoCapiDriver>();
        FWindows = std::make_unique<TVigilonWindows>(setup);
    }

    void SetClock(int hour, int minute, int second, int ms = 0) {
        vigilon_test::SetTimeOfDay(FClock, hour, minute, second, ms);
    }

    void Feed(const QByteArray& record) { vigilon_test::Feed(Form(), record); }

    // A command as a user gives it: delivered through the application object,
    // whose default error handler shows what it raises.
    void Command(const char* action) {
        QAction* item = Form()->findChild<QAction*>(QString::fromLatin1(action));
        QVERIFY(item);
        QMetaObject::invokeMethod(item, &QAction::trigger, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents(item, QEvent::MetaCall);
    }

    // Runs the message loop until the signal, raised from it, ends it; 99
    // when it does not within 5 s. The signal reaches the application's own
    // handler, not the test library's crash reporter in front of it.
    static int EndBySignal(int signalNumber) {
        struct sigaction testAction {};
        ::sigaction(signalNumber, &ApplicationSignalActions[signalNumber], &testAction);
        QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(5000);
        const int result = QCoreApplication::exec();
        ::sigaction(signalNumber, &testAction, nullptr);
        return result;
    }

    // Runs the message loop until the menu's "&Exit", given from it, ends it;
    // 99 when it does not within 5 s.
    int EndByExit() {
        QTimer::singleShot(0, Form(), [this] { Command("ExitMenuItem"); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(5000);
        return QCoreApplication::exec();
    }

    // A running timer's time is up: its timeout is delivered through the
    // application object, as the event loop delivers it, so an error raised
    // by its handler reaches the default error handler.
    static void Expire(QTimer* timer) {
        QVERIFY(timer->isActive());
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    }

    QStringList MonitorEntries() {
        return linesOf(*Form()->MonitorLines->Lines(), TVigilonForm::BannerLineCount);
    }
    QString Status(int line) {
        return (line == 1 ? Form()->Line1StatusLabel : Form()->Line2StatusLabel)->text();
    }
    QString Icon() { return Form()->TrayStatusLED->CurrentIconName(); }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FClock = platform::TFakeSystemClock();
        FClock.Now = {2026, 12, 3, 16, 10, 0, 0, 0};
        platform::SetSystemClock(&FClock);
        FBoxes = TBoxRecorder();
        FBoxes.Install();
        D = monitor::ShortDateText(QDate(2026, 12, 16));
        FEscapedErrors = App()->EscapedErrorCount();
    }

    void cleanup() {
        FWindows.reset();
        // Every error was shown by the handler that met it: none got as far
        // as the application object's last net.
        QCOMPARE(App()->EscapedErrorCount(), FEscapedErrors);
        platform::SetSystemClock(nullptr);
        platform::SetMessageBoxHandler({});
    }

    void startsHiddenWithDefaults() {
        Start();
        QCOMPARE(D, QStringLiteral("16 Dec 2026")); // the C locale's short date
        for (QWidget* w : std::initializer_list<QWidget*>{
                 FWindows->StartupForm.get(), Form(), FWindows->DebugScreenForm.get(),
                 FWindows->CallDisplayForm.get(), FWindows->CallerListForm.get(),
                 FWindows->ConfigForm.get()})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QCOMPARE(Form()->windowTitle(), QStringLiteral("Vigilon"));
        QCOMPARE(FWindows->DebugScreenForm->windowTitle(), QStringLiteral("Vigilon Debug screen"));
        QCOMPARE(FWindows->CallDisplayForm->windowTitle(), QStringLiteral("Vigilon Incoming call"));
        QCOMPARE(FWindows->CallerListForm->windowTitle(), QStringLiteral("Vigilon Caller list"));
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        QCOMPARE(Status(2), QStringLiteral("Idle"));
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("0,00 DM"));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QString());
        QCOMPARE(Icon(), QStringLiteral("MONGG"));
        QVERIFY(!Form()->OnlineTimer->isActive());
        QCOMPARE(Form()->OnlineTimer->interval(), 500);
        QVERIFY(Form()->LogLines().Count() == 0);
        QVERIFY(Form()->CallerLines().Count() == 0);

        const QStringList banner = linesOf(*Form()->MonitorLines->Lines());
        QCOMPARE(banner.size(), 8);
        QCOMPARE(banner.at(0), QStringLiteral("Morvane Vigilon (Build 8)"));
        QVERIFY(!banner.at(1).isEmpty() && !banner.at(3).isEmpty() && !banner.at(4).isEmpty());
        QCOMPARE(banner.at(2), QString());
        QCOMPARE(banner.at(5), QString());
        QCOMPARE(banner.at(6), QString(71, QLatin1Char('-')));
        QCOMPARE(banner.at(7), QString());
        QCOMPARE(Form()->MonitorListBox->model()->rowCount(), 8);

        // The menu in its order, with the preferences command now that the dialog exists.
        QStringList items;
        for (QAction* menu : Form()->findChild<QMenuBar*>(QStringLiteral("MainMenu"))->actions()) {
            items.append(menu->text());
            for (QAction* a : menu->menu()->actions())
                if (a->isVisible())
                    items.append(a->isSeparator() ? QStringLiteral("-")
                                                  : QStringLiteral("  ") + a->text());
        }
        QCOMPARE(items, (QStringList{"&File", "  Show &caller list", "  &Save log", "-", "  &Exit",
                                     "&Options", "  &Preferences...", "-", "  &Show debug screen",
                                     "-", "  &Reset charge"}));

        // Creation without a settings file reads the defaults and writes nothing.
        QVERIFY(!QFile::exists(Path(QStringLiteral("Vigilon.ini"))));
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    void answeredIncomingCall() {
        WriteIni(NameTables + "[Sound]\r\nPlayFileOnIncomingCall=1\r\nIncomingCallPlayFile=" +
                 Path(QStringLiteral("missing.wav")).toLocal8Bit() + "\r\n");
        Start();
        Feed(Record(1, 5, SETUP, {Called("5550"), Calling("0301234")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Idle"));
        QCOMPARE(Icon(), QStringLiteral("MONYG"));
        QCOMPARE(Form()->Line(1).State, lsRinging);

        SetClock(10, 0, 10);
        Feed(Record(2, 5, CONNECT));
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (Office)"));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QStringLiteral("00:00:00"));
        QCOMPARE(Form()->Line1ChargeLabel->text(), QString()); // until the first tick
        QCOMPARE(Icon(), QStringLiteral("MONRG"));
        QVERIFY(Form()->OnlineTimer->isActive());

        SetClock(10, 1, 15);
        Feed(Record(1, 5, FACILITY, {AocD(3)}));
        Feed(Record(1, 5, FACILITY, {AocD(5)}));
        QCOMPARE(Form()->Line1ChargeLabel->text(), QString()); // the tick shows it
        Form()->OnlineTimerTimer();
        QCOMPARE(Form()->Line1ChargeLabel->text(), QStringLiteral("0,60 DM"));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QStringLiteral("00:01:05"));
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("0,00 DM"));

        SetClock(10, 1, 20);
        Feed(Record(1, 5, DISCONNECT, {Cause(16)}));
        Feed(Record(2, 5, RELEASE, {Cause(16)}));
        Feed(Record(1, 5, RELEASE_COMPLETE));
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QString());
        QCOMPARE(Form()->Line1ChargeLabel->text(), QString());
        QCOMPARE(Icon(), QStringLiteral("MONGG"));

        const QStringList expected = {
            "10:00:00 [1] Incoming call for Home",
            "10:00:00 [1]   From Office",
            "10:00:10 [1] Connected",
            "10:01:20 [1] Disconnected",
            "10:01:20 [1]   Duration: 00:01:10",
            "10:01:20 [1]   Charge: 0,60 DM",
            "10:01:20 [1]   Cause: Normal call clearing",
        };
        QCOMPARE(MonitorEntries(), expected);
        QStringList withDates;
        for (const QString& entry : expected)
            withDates.append(D + QLatin1Char(' ') + entry);
        QCOMPARE(linesOf(Form()->LogLines()), withDates);

        // The timer goes off at the first tick with both lines free.
        QVERIFY(Form()->OnlineTimer->isActive());
        Form()->OnlineTimerTimer();
        QVERIFY(!Form()->OnlineTimer->isActive());
        // The missing sound file is ignored without a word.
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    void outgoingCallAndAutomaticNames() {
        WriteIni("[Misc]\r\nAutoAddUnknownNumbers=1\r\n");
        Start();
        Feed(Record(2, 7, SETUP, {Called("0891234"), Calling("5551")}));
        QCOMPARE(Status(1), QStringLiteral("Connecting to 0891234"));
        QCOMPARE(Icon(), QStringLiteral("MONYG"));
        Feed(Record(1, 7, CONNECT));
        QCOMPARE(Status(1), QStringLiteral("Connected to 0891234"));
        QCOMPARE(Icon(), QStringLiteral("MONRG"));
        QVERIFY(Form()->OnlineTimer->isActive());
        // A second connect changes nothing on the line, and switching the
        // running timer on again does not restart its countdown (once some
        // of it has passed, a restart would be seen).
        QTRY_VERIFY_WITH_TIMEOUT(Form()->OnlineTimer->remainingTime() < 450, 2000);
        SetClock(10, 0, 30);
        const int remaining = Form()->OnlineTimer->remainingTime();
        Feed(Record(1, 7, CONNECT, {Cause(0)}));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QStringLiteral("00:00:00"));
        QVERIFY(Form()->OnlineTimer->isActive());
        QVERIFY2(Form()->OnlineTimer->remainingTime() <= remaining,
                 qPrintable(QStringLiteral("%1 ms left, %2 before")
                                .arg(Form()->OnlineTimer->remainingTime())
                                .arg(remaining)));
        QCOMPARE(MonitorEntries(),
                 (QStringList{"10:00:00 [1] Calling 0891234", "10:00:00 [1]   Using 5551",
                              "10:00:00 [1] Connected"}));
        // Both unknown numbers went into their tables under their own number.
        const QByteArray ini = readFile(Path(QStringLiteral("Vigilon.ini")));
        QVERIFY(ini.contains("0891234=0891234"));
        QVERIFY(ini.contains("5551=5551"));
    }

    void callReleasedBeforeAnswerAndWithheldCaller() {
        WriteIni(NameTables);
        Start();
        Feed(Record(1, 9, SETUP, {Called("5551")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call"));
        Feed(Record(1, 9, FACILITY, {AocD(2)}));
        Feed(Record(1, 9, DISCONNECT, {Cause(31)}));
        QCOMPARE(MonitorEntries(),
                 (QStringList{"10:00:00 [1] Incoming call for Fax", "10:00:00 [1] Disconnected",
                              "10:00:00 [1]   Charge: 0,24 DM",
                              "10:00:00 [1]   Cause: Normal, unspecified"}));
        QCOMPARE(linesOf(Form()->CallerLines()), QStringList{D + " 10:00:00 From:  to: Fax"});
        const auto* rows = FWindows->CallerListForm->CallerListRows;
        QCOMPARE(rows->data(rows->index(0, 2)).toString(), QString());
        QCOMPARE(rows->data(rows->index(0, 3)).toString(), QStringLiteral("Fax"));
        // A connected call without a caller name.
        Feed(Record(1, 10, SETUP, {Called("5550")}));
        Feed(Record(2, 10, CONNECT));
        QCOMPARE(Status(1), QStringLiteral("Incoming connection"));
    }

    void linesAreTakenInOrder() {
        WriteIni(NameTables);
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(2, 2, SETUP, {Called("0409876"), Calling("5551")}));
        QCOMPARE(Status(2), QStringLiteral("Connecting to Shop"));
        QCOMPARE(Icon(), QStringLiteral("MONYY"));
        Feed(Record(1, 2, CONNECT));
        QCOMPARE(Icon(), QStringLiteral("MONYR"));
        Feed(Record(2, 1, DISCONNECT));
        QCOMPARE(Icon(), QStringLiteral("MONGR"));
        // Line 1 is free again and is taken before anything else.
        Feed(Record(1, 3, SETUP, {Called("5551"), Calling("0409876")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Shop)"));
        QCOMPARE(Form()->Line(1).CallReference, 3);
        QCOMPARE(MonitorEntries().last(), QStringLiteral("10:00:00 [1]   From Shop"));
        // Events for a call reference that no line holds change no line.
        const QStringList before = MonitorEntries();
        Feed(Record(1, 99, DISCONNECT, {Cause(16)}));
        Feed(Record(1, 99, CONNECT));
        QCOMPARE(MonitorEntries(), before);
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Shop)"));
        QCOMPARE(Status(2), QStringLiteral("Connected to Shop"));
    }

    void thirdCallWhileBothLinesAreBusy() {
        WriteIni(NameTables + "[Misc]\r\nShowIncomingCalls=1\r\n");
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(1, 2, SETUP, {Called("5550"), Calling("0301234")}));
        const QStringList entries = MonitorEntries();
        SetClock(10, 2, 0);
        Feed(Record(1, 3, SETUP, {Called("5551"), Calling("0409876")}));
        QCOMPARE(MonitorEntries(), entries); // no line, no log lines
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Incoming call (Office)"));
        QCOMPARE(FWindows->CallerListForm->CallerListRows->rowCount(), 3);
        QCOMPARE(linesOf(Form()->CallerLines()).last(), D + " 10:02:00 From: Shop to: Fax");
        // The pop-up shows the names looked up for the caller list entry.
        QVERIFY(FWindows->CallDisplayForm->isVisible());
        QCOMPARE(FWindows->CallDisplayForm->NumberDisplayLabel->text(),
                 QStringLiteral("10:02:00 Incoming call from: Shop\n10:02:00 To: Fax"));
    }

    void popupAutoClose_data() {
        QTest::addColumn<QByteArray>("misc");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("autoClose");
        QTest::newRow("off")
            << QByteArray("ShowIncomingCalls=0\r\nAutoCloseCallBox=1\r\nAutoCloseTime=1\r\n")
            << false << false;
        QTest::newRow("stays") << QByteArray("ShowIncomingCalls=1\r\n") << true << false;
        QTest::newRow("closes")
            << QByteArray("ShowIncomingCalls=1\r\nAutoCloseCallBox=1\r\nAutoCloseTime=1\r\n")
            << true << true;
        QTest::newRow("time 0 never closes")
            << QByteArray("ShowIncomingCalls=1\r\nAutoCloseCallBox=1\r\nAutoCloseTime=0\r\n")
            << true << false;
    }
    void popupAutoClose() {
        QFETCH(QByteArray, misc);
        QFETCH(bool, shown);
        QFETCH(bool, autoClose);
        WriteIni(NameTables + "[Misc]\r\n" + misc);
        Start();
        Feed(Record(1, 4, SETUP, {Called("5550"), Calling("0301234")}));
        TCallDisplayForm* popup = FWindows->CallDisplayForm.get();
        QCOMPARE(popup->isVisible(), shown);
        QCOMPARE(popup->AutoCloseTimer->isActive(), autoClose);
        // The caller list gets the call either way.
        QCOMPARE(FWindows->CallerListForm->CallerListRows->rowCount(), 1);
        if (!shown)
            return;
        QCOMPARE(popup->NumberDisplayLabel->text(),
                 QStringLiteral("10:00:00 Incoming call from: Office\n10:00:00 To: Home"));
        QVERIFY(popup->NumberDisplayLabel->geometry().right() <
                popup->NumberDisplayLabel->parentWidget()->width());
        if (autoClose) {
            QCOMPARE(popup->AutoCloseTimer->interval(), 1000);
            // Its time is up.
            Expire(popup->AutoCloseTimer);
            QVERIFY(!popup->isVisible());
            QVERIFY(!popup->AutoCloseTimer->isActive());
        } else {
            // Nothing is left that could close it.
            for (const QTimer* timer : popup->findChildren<QTimer*>())
                QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
            QVERIFY(popup->isVisible());
        }
    }

    // The running program has one copy of the settings: the pop-up closes as
    // that copy says. What the preferences confirm counts from the next
    // call; a settings file changed behind the program's back does not.
    void popupClosingFollowsTheSettingsInUse() {
        WriteIni(NameTables + "[Misc]\r\nShowIncomingCalls=1\r\n");
        Start();
        Feed(Record(1, 4, SETUP, {Called("5550"), Calling("0301234")}));
        QVERIFY(!FWindows->CallDisplayForm->AutoCloseTimer->isActive());
        QCOMPARE(FWindows->CallDisplayForm->AutoCloseTimer->interval(), 10000);
        // The file now says on; the settings in use still say off.
        WriteIni(NameTables +
                 "[Misc]\r\nShowIncomingCalls=1\r\nAutoCloseCallBox=1\r\nAutoCloseTime=7\r\n");
        SetClock(10, 5, 0);
        Feed(Record(1, 5, SETUP, {Called("5551"), Calling("0409876")}));
        QCOMPARE(FWindows->CallDisplayForm->NumberDisplayLabel->text(),
                 QStringLiteral("10:05:00 Incoming call from: Shop\n10:05:00 To: Fax"));
        QVERIFY(!FWindows->CallDisplayForm->AutoCloseTimer->isActive());
        QCOMPARE(FWindows->CallDisplayForm->AutoCloseTimer->interval(), 10000);
        // The preferences switch it on, with 3 seconds.
        TConfigForm* dialog = FWindows->ConfigForm.get();
        QTimer::singleShot(0, dialog, [dialog] {
            dialog->AutoCloseCheckBox->setChecked(true);
            dialog->AutoCloseSpinEdit->setValue(3);
            dialog->close();
        });
        Form()->PreferencesMenuItemClick();
        SetClock(10, 6, 0);
        Feed(Record(1, 6, SETUP, {Called("5550"), Calling("0301234")}));
        QVERIFY(FWindows->CallDisplayForm->AutoCloseTimer->isActive());
        QCOMPARE(FWindows->CallDisplayForm->AutoCloseTimer->interval(), 3000);
    }

    void repeatedRecordsAreDecodedOnce() {
        Start();
        const QByteArray a = Record(1, 1, FACILITY, {AocE(10)});
        const QByteArray b = Record(1, 2, FACILITY, {AocE(10)});
        Feed(a);
        const qsizetype block = Form()->D3Access->TraceLines().Count();
        QVERIFY(block > 0);
        Feed(a);
        QCOMPARE(Form()->D3Access->TraceLines().Count(), block);
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("1,20 DM"));
        Feed(b);
        Feed(a);
        QCOMPARE(Form()->D3Access->TraceLines().Count(), 3 * block);
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("3,60 DM"));
        QCOMPARE(Form()->LastTraceRecord(), a);
        // The debug screen shows every one of those lines.
        QCOMPARE(FWindows->DebugScreenForm->DebugScreenListBox->model()->rowCount(),
                 int(3 * block));
    }

    // A first registration that hangs (a controller that takes the
    // connection and does not answer): the tray tip says "no connection"
    // until it has come up, and nothing is logged.
    void trayTipSaysNoConnectionUntilRegistered() {
        const QString title = QCoreApplication::applicationName();
        WriteIni(NameTables);
        auto driver = std::make_shared<TScriptedCapiDriver>();
        driver->BlockRegistrations();
        Start(driver);
        QCOMPARE(Form()->TrayStatusLED->Tip(),
                 title + QStringLiteral(" - no connection to the ISDN controller"));
        driver->Unblock();
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(), title);
        QCOMPARE(MonitorEntries(), QStringList());
    }

    // A broker in [MQTT] that is not there: the tray tip names it, and no
    // box comes; once a broker answers at its port the tip is the title
    // again.
    void trayTipNamesTheMqttBrokerOutOfReach() {
        const QString title = QCoreApplication::applicationName();
        mqtttest::TBroker broker; // its port, not started yet
        WriteIni(NameTables + "[MQTT]\r\nHost=127.0.0.1\r\nPort=" +
                 QByteArray::number(broker.Port) + "\r\nDiscovery=0\r\n");
        Start(std::make_shared<TScriptedCapiDriver>());
        QTRY_COMPARE_WITH_TIMEOUT(Form()->TrayStatusLED->Tip(),
                                  title + QStringLiteral(" - no connection to the MQTT broker"),
                                  10000);
        QVERIFY(broker.Start(true));
        QTRY_COMPARE_WITH_TIMEOUT(Form()->TrayStatusLED->Tip(), title, 10000);
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    // The link to the controller as the window shows it. Started without a
    // controller: the tray tip says so, nothing else changes, also when the
    // controller comes. A link lost with a call on line 1: the call is closed
    // with a line that says its end was not seen, the loss and the return
    // are logged with their time, the tip follows, and the trace starts
    // anew (its first record is no repeat of the last one before the loss).
    void trayTipAndLogFollowTheLink() {
        const QString title = QCoreApplication::applicationName();
        const QString noConnection =
            title + QStringLiteral(" - no connection to the ISDN controller");
        WriteIni(NameTables);
        auto driver = std::make_shared<TScriptedCapiDriver>();
        driver->RegisterResults = {platform::capi_info::RegNotInstalled};
        Start(driver);
        // The next attempt waits until the test lets it through.
        driver->BlockRegistrations();
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(), noConnection);
        QCOMPARE(MonitorEntries(), QStringList());
        driver->Unblock();
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(), title);
        QCOMPARE(MonitorEntries(), QStringList());

        const QByteArray connect = Record(2, 5, CONNECT);
        Feed(Record(1, 5, SETUP, {Called("5550"), Calling("0301234")}));
        SetClock(10, 0, 10);
        Feed(connect);
        QCOMPARE(Icon(), QStringLiteral("MONRG"));
        SetClock(10, 0, 20);
        driver->BlockRegistrations();
        driver->Lose();
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(), noConnection);
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        QCOMPARE(Form()->Line1OnlineTimeLabel->text(), QString());
        QCOMPARE(Icon(), QStringLiteral("MONGG"));
        SetClock(10, 0, 30);
        driver->Unblock();
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(), title);

        const QStringList expected = {
            "10:00:00 [1] Incoming call for Home",
            "10:00:00 [1]   From Office",
            "10:00:10 [1] Connected",
            "10:00:20 Link to the ISDN controller lost",
            "10:00:20 [1] End of call not seen: link lost",
            "10:00:30 Link to the ISDN controller restored",
        };
        QCOMPARE(MonitorEntries(), expected);
        // The main log has them with the date.
        QCOMPARE(Form()->LogLines().Count(), expected.size());
        QCOMPARE(linesOf(Form()->LogLines()).last(),
                 D + QStringLiteral(" 10:00:30 Link to the ISDN controller restored"));
        const qsizetype traced = Form()->D3Access->TraceLines().Count();
        Feed(connect);
        QVERIFY(Form()->D3Access->TraceLines().Count() > traced);
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    void debugScreenSharesTheDecodersLines() {
        TD3Access decoder(nullptr);
        decoder.DecodeD3Message(Record(1, 1, SETUP, {Called("5550")}));
        const qsizetype before = decoder.TraceLines().Count();
        QStringList saved;
        {
            TDebugScreenForm screen(&decoder);
            QVERIFY(!screen.isVisible());
            QCOMPARE(decoder.MirrorLines(), static_cast<TLineSink*>(screen.DebugScreenLines));
            QAbstractItemModel* model = screen.DebugScreenListBox->model();
            QCOMPARE(model->rowCount(), int(before)); // the history so far
            decoder.DecodeD3Message(Record(2, 1, CONNECT));
            QCOMPARE(model->rowCount(), int(decoder.TraceLines().Count()));
            QVERIFY(decoder.TraceLines().Count() > before);
            for (int row = 0; row < model->rowCount(); ++row)
                QCOMPARE(model->index(row, 0).data().toString(),
                         QString::fromLocal8Bit(decoder.TraceLines().Line(row)));

            // "&Save log" writes every line of the list, CR LF ended.
            const QString file = Path(QStringLiteral("debug.log"));
            screen.DebugLogSaveDialog->SetOnExecute([&](TLogSaveDialog* dialog) {
                dialog->SetFileName(file);
                return true;
            });
            screen.DebugSaveLogMenuItemClick();
            QByteArray expected;
            for (qsizetype i = 0; i < decoder.TraceLines().Count(); ++i)
                expected += decoder.TraceLines().Line(i).toByteArray() + "\r\n";
            QCOMPARE(readFile(file), expected);
            screen.show();
            screen.CloseMenuItemClick();
            QVERIFY(!screen.isVisible());
        }
        // Gone: it has detached itself, and later lines reach only the decoder.
        QCOMPARE(decoder.MirrorLines(), nullptr);
        decoder.DecodeD3Message(Record(1, 2, SETUP));
    }

    void debugScreenKeepsTheLastLines() {
        TD3Access decoder(nullptr);
        TDebugScreenForm screen(&decoder);
        QAbstractItemModel* model = screen.DebugScreenListBox->model();
        const qsizetype kept = TD3Access::MaxTraceLines;
        QCOMPARE(kept, qsizetype(100'000));
        for (qsizetype i = 0; i < kept + 5; ++i)
            decoder.AddTraceLine("line " + QByteArray::number(i));
        QCOMPARE(decoder.TraceLines().Count(), kept);
        QCOMPARE(decoder.TraceLines().Dropped(), qint64(5));
        QCOMPARE(model->rowCount(), int(kept));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("line 5"));
        QCOMPARE(model->index(int(kept) - 1, 0).data().toString(),
                 QStringLiteral("line %1").arg(kept + 4));

        // Scrolled back, the rows in sight stay while the oldest go.
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.DebugScreenListBox->scrollTo(model->index(500, 0), QAbstractItemView::PositionAtTop);
        QCOMPARE(screen.DebugScreenListBox->FirstVisibleRow(), 500);
        for (qsizetype i = kept + 5; i < kept + 15; ++i)
            decoder.AddTraceLine("line " + QByteArray::number(i));
        QCOMPARE(screen.DebugScreenListBox->FirstVisibleRow(), 490);
        QCOMPARE(model->index(490, 0).data().toString(), QStringLiteral("line 505"));

        // "&Save log" saves what the screen holds.
        const QString file = Path(QStringLiteral("debug.log"));
        screen.DebugLogSaveDialog->SetOnExecute([&](TLogSaveDialog* dialog) {
            dialog->SetFileName(file);
            return true;
        });
        screen.DebugSaveLogMenuItemClick();
        QByteArray expected;
        for (qsizetype i = 15; i < kept + 15; ++i)
            expected += "line " + QByteArray::number(i) + "\r\n";
        QCOMPARE(readFile(file), expected);
    }

    void saveLogOfTheMonitorWindow() {
        WriteIni(NameTables);
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        const QString file = Path(QStringLiteral("screen.log"));
        QString filter;
        Form()->LogSaveDialog->SetOnExecute([&](TLogSaveDialog* dialog) {
            filter = dialog->Filter();
            dialog->SetFileName(file);
            return true;
        });
        Form()->SaveLogMenuItemClick();
        QCOMPARE(filter, QStringLiteral("Log files|*.log|Text files|*.txt|Any files|*.*"));
        const QByteArray content = readFile(file);
        const QList<QByteArray> lines = content.split('\n');
        QVERIFY(lines.at(0).startsWith("Morvane Vigilon (Build 8)\r"));
        QVERIFY(content.endsWith(
            "\r\n10:00:00 [1] Incoming call for Home\r\n10:00:00 [1]   From Office\r\n"));
        QCOMPARE(content.count("\r\n"), 10); // banner and entries, no dates
        // Cancelled: nothing written.
        Form()->LogSaveDialog->SetOnExecute([](TLogSaveDialog*) { return false; });
        QFile::remove(file);
        Form()->SaveLogMenuItemClick();
        QVERIFY(!QFile::exists(file));
        // A file that cannot be written is reported by the default error handler.
        const QString bad = Path(QStringLiteral("no-such-folder/screen.log"));
        Form()->LogSaveDialog->SetOnExecute([&](TLogSaveDialog* dialog) {
            dialog->SetFileName(bad);
            return true;
        });
        Command("SaveLogMenuItem");
        QCOMPARE(FBoxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + bad});
    }

    void saveDialogFilter() {
        QCOMPARE(TLogSaveDialog::QtNameFilters(
                     QStringLiteral("Log files|*.log|Text files|*.txt|Any files|*.*")),
                 QStringLiteral("Log files (*.log);;Text files (*.txt);;Any files (*)"));
    }

    void networkClock_data() {
        QTest::addColumn<QByteArray>("dateTime");
        QTest::addColumn<uint8_t>("year");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("expectedYear"); // 0: clock not set
        QTest::addColumn<QString>("box");
        QTest::newRow("off") << QByteArray("SetISDNTime=0\r\n") << uint8_t(99) << false << 0
                             << QString();
        QTest::newRow("1999") << QByteArray("SetISDNTime=1\r\n") << uint8_t(99) << false << 1999
                              << QString();
        QTest::newRow("1905") << QByteArray("SetISDNTime=1\r\n") << uint8_t(5) << false << 1905
                              << QString();
        QTest::newRow("century 2000") << QByteArray("SetISDNTime=1\r\nCentury=2000\r\n")
                                      << uint8_t(26) << false << 2026 << QString();
        QTest::newRow("refused quietly")
            << QByteArray("SetISDNTime=1\r\n") << uint8_t(99) << true << 0 << QString();
        QTest::newRow("year out of range")
            << QByteArray("SetISDNTime=1\r\nCentury=65500\r\n") << uint8_t(36) << false << 0
            << QStringLiteral("Range check error");
        QTest::newRow("negative century")
            << QByteArray("SetISDNTime=1\r\nCentury=-100\r\n") << uint8_t(5) << false << 0
            << QStringLiteral("Range check error");
    }
    void networkClock() {
        QFETCH(QByteArray, dateTime);
        QFETCH(uint8_t, year);
        QFETCH(bool, refuse);
        QFETCH(int, expectedYear);
        QFETCH(QString, box);
        WriteIni("[DateTime]\r\n" + dateTime);
        FClock.Now = {2026, 12, 3, 16, 10, 20, 33, 456};
        FClock.Refuse = refuse;
        const platform::TSystemTime before = FClock.Now;
        Start();
        // ALERTING with the network's date and time: no call event besides.
        Feed(Record(1, 1, 0x01, {DateTime(year, 11, 30, 23, 59)}));
        if (expectedYear == 0) {
            QCOMPARE(FClock.Now, before);
        } else {
            QCOMPARE(FClock.SetCount, 1);
            const platform::TSystemTime expected{
                uint16_t(expectedYear), 11, 3, 30, 23, 59, 33, 456};
            QCOMPARE(FClock.Now, expected); // the PC keeps its own seconds
        }
        QCOMPARE(FBoxes.Texts(), box.isEmpty() ? QStringList() : QStringList{box});
        if (!box.isEmpty())
            QCOMPARE(FBoxes.Boxes.first().caption, QStringLiteral("Morvane Vigilon"));
    }

    void chargeOverflowReachesTheErrorBoxAndTheProgramGoesOn() {
        WriteIni("[Charge]\r\nChargedUnits=2147483600\r\nChargeFactor=1\r\n");
        Start();
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("21474836,00 DM"));
        Feed(Record(1, 1, FACILITY, {AocE(100)}));
        QCOMPARE(FBoxes.Texts(), QStringList{QStringLiteral("Integer overflow")});
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("21474836,00 DM"));
        QCOMPARE(Form()->CurrentSettings().ChargedUnits, 2147483600);
        Feed(Record(1, 2, FACILITY, {AocE(10)}));
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("21474836,10 DM"));
    }

    void overflowAtCreationIsReportedAndTheWindowStarts() {
        // A total whose amount does not fit: reported, and the program runs on.
        WriteIni(NameTables + "[Charge]\r\nChargedUnits=2147483647\r\n");
        Start();
        QCOMPARE(FBoxes.Texts(), QStringList{QStringLiteral("Integer overflow")});
        QCOMPARE(FBoxes.Boxes.first().caption, QStringLiteral("Morvane Vigilon"));
        QCOMPARE(Form()->TotalChargeLabel->text(), QString());
        QCOMPARE(Form()->MonitorListBox->model()->rowCount(), 8);
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
        FWindows.reset();
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargedUnits=2147483647"));
    }

    // Whatever the units of an announcement, the call's line is freed at its
    // clearing, its error (if any) is shown once, and the next call gets its
    // line and its log lines.
    void aocValueNeverJamsALine_data() {
        QTest::addColumn<bool>("endOfCall");
        QTest::addColumn<uint32_t>("units");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("lineCharge"); // after the ticks
        QTest::addColumn<QString>("chargeEntry");
        QTest::addColumn<QString>("total");
        const QString overflow = QStringLiteral("Integer overflow");
        const QString range = QStringLiteral("Range check error");
        const QString none;
        const QString zero = QStringLiteral("0,00 DM");
        QTest::newRow("AOC-D 0") << false << 0u << none << zero << none << zero;
        QTest::newRow("AOC-D 1") << false << 1u << none << QStringLiteral("0,12 DM")
                                 << QStringLiteral("  Charge: 0,12 DM") << zero;
        QTest::newRow("AOC-D 2^31-1") << false << 2147483647u << overflow << none << none << zero;
        QTest::newRow("AOC-D 2^31") << false << 2147483648u << range << zero << none << zero;
        QTest::newRow("AOC-D 2^32-1") << false << 4294967295u << range << zero << none << zero;
        QTest::newRow("AOC-E 0") << true << 0u << none << zero << none << zero;
        QTest::newRow("AOC-E 1") << true << 1u << none << zero << none << QStringLiteral("0,12 DM");
        // The total fits, its amount does not: the label keeps its last text.
        QTest::newRow("AOC-E 2^31-1") << true << 2147483647u << overflow << zero << none << zero;
        QTest::newRow("AOC-E 2^31") << true << 2147483648u << overflow << zero << none << zero;
        QTest::newRow("AOC-E 2^32-1") << true << 4294967295u << overflow << zero << none << zero;
    }
    void aocValueNeverJamsALine() {
        QFETCH(bool, endOfCall);
        QFETCH(uint32_t, units);
        QFETCH(QString, box);
        QFETCH(QString, lineCharge);
        QFETCH(QString, chargeEntry);
        QFETCH(QString, total);
        WriteIni(NameTables);
        Start();
        Feed(Record(1, 5, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(2, 5, CONNECT));
        if (!endOfCall) {
            // Announced twice, each time followed by two ticks.
            Feed(Record(1, 5, FACILITY, {AocUnits(false, units)}));
            Expire(Form()->OnlineTimer);
            Expire(Form()->OnlineTimer);
            Feed(Record(1, 5, FACILITY, {Cause(16), AocUnits(false, units)}));
        }
        Expire(Form()->OnlineTimer);
        Expire(Form()->OnlineTimer);
        QCOMPARE(Form()->Line1ChargeLabel->text(), lineCharge);
        // The network clears, with the units at the end in its DISCONNECT.
        Feed(Record(1, 5, DISCONNECT,
                    {Cause(16), endOfCall ? AocUnits(true, units) : QByteArray()}));
        Feed(Record(2, 5, RELEASE, {Cause(16)}));
        Feed(Record(1, 5, RELEASE_COMPLETE));
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        QCOMPARE(Icon(), QStringLiteral("MONGG"));
        QCOMPARE(Form()->TotalChargeLabel->text(), total);

        // The next call, on line 1 with its log lines.
        Feed(Record(1, 6, SETUP, {Called("5551"), Calling("0409876")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Shop)"));
        Feed(Record(2, 6, CONNECT));
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (Shop)"));
        Expire(Form()->OnlineTimer);
        QCOMPARE(Form()->Line1ChargeLabel->text(), QStringLiteral("0,00 DM"));
        Feed(Record(1, 6, DISCONNECT, {Cause(31)}));
        QCOMPARE(Status(1), QStringLiteral("Idle"));

        QStringList expected = {"10:00:00 [1] Incoming call for Home", "10:00:00 [1]   From Office",
                                "10:00:00 [1] Connected", "10:00:00 [1] Disconnected",
                                "10:00:00 [1]   Duration: 00:00:00"};
        if (!chargeEntry.isEmpty())
            expected.append(QStringLiteral("10:00:00 [1] ") + chargeEntry);
        expected += QStringList{"10:00:00 [1]   Cause: Normal call clearing",
                                "10:00:00 [1] Incoming call for Fax",
                                "10:00:00 [1]   From Shop",
                                "10:00:00 [1] Connected",
                                "10:00:00 [1] Disconnected",
                                "10:00:00 [1]   Duration: 00:00:00",
                                "10:00:00 [1]   Cause: Normal, unspecified"};
        QCOMPARE(MonitorEntries(), expected);
        QCOMPARE(FBoxes.Texts(), box.isEmpty() ? QStringList() : QStringList{box});
    }

    // The network's call reference 1 and ours are two calls: an incoming
    // call that the network numbered 1 and an outgoing call that we numbered
    // 1, each connected and cleared on its own line.
    void sameCallReferenceChosenByEitherSide() {
        WriteIni(NameTables);
        Start();
        // Flag 0: the message comes from the side that chose the reference.
        const uint8_t fromChooser = 0x01;
        const uint8_t toChooser = 0x81;
        SetClock(10, 0, 0);
        Feed(RecordWithFlag(1, fromChooser, SETUP, {Called("5550"), Calling("0301234")}));
        SetClock(10, 0, 1);
        Feed(RecordWithFlag(2, fromChooser, SETUP, {Called("0409876"), Calling("5551")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Connecting to Shop"));
        SetClock(10, 0, 2);
        Feed(RecordWithFlag(2, toChooser, CONNECT)); // we answer the network's call
        SetClock(10, 0, 3);
        Feed(RecordWithFlag(1, toChooser, CONNECT)); // the network answers ours
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Connected to Shop"));
        QCOMPARE(Icon(), QStringLiteral("MONRR"));

        // We clear our call; the network's call goes on.
        SetClock(10, 0, 10);
        Feed(RecordWithFlag(2, fromChooser, DISCONNECT, {Cause(16)}));
        Feed(RecordWithFlag(1, toChooser, RELEASE, {Cause(16)}));
        Feed(RecordWithFlag(2, fromChooser, RELEASE_COMPLETE));
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Idle"));
        // The network clears its call.
        SetClock(10, 0, 20);
        Feed(RecordWithFlag(1, fromChooser, DISCONNECT, {Cause(31)}));
        Feed(RecordWithFlag(2, toChooser, RELEASE, {Cause(31)}));
        Feed(RecordWithFlag(1, fromChooser, RELEASE_COMPLETE));
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        QCOMPARE(Icon(), QStringLiteral("MONGG"));

        const QStringList expected = {
            "10:00:00 [1] Incoming call for Home",
            "10:00:00 [1]   From Office",
            "10:00:01 [2] Calling Shop",
            "10:00:01 [2]   Using Fax",
            "10:00:02 [1] Connected",
            "10:00:03 [2] Connected",
            "10:00:10 [2] Disconnected",
            "10:00:10 [2]   Duration: 00:00:07",
            "10:00:10 [2]   Cause: Normal call clearing",
            "10:00:20 [1] Disconnected",
            "10:00:20 [1]   Duration: 00:00:18",
            "10:00:20 [1]   Cause: Normal, unspecified",
        };
        QCOMPARE(MonitorEntries(), expected);
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    void overflowInTheTimerTickReachesTheErrorBox() {
        WriteIni("[Charge]\r\nChargeFactor=10000000\r\n");
        Start();
        Feed(Record(2, 1, SETUP, {Called("0891234"), Calling("5550")}));
        Feed(Record(1, 1, CONNECT));
        Feed(Record(1, 1, FACILITY, {AocD(255)}));
        QVERIFY(FBoxes.Boxes.isEmpty());
        Expire(Form()->OnlineTimer);
        QCOMPARE(FBoxes.Boxes.first().text, QStringLiteral("Integer overflow"));
        // The line and the timer go on.
        QCOMPARE(Status(1), QStringLiteral("Connected to 0891234"));
        QVERIFY(Form()->OnlineTimer->isActive());
    }

    void resetCharge_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("total");
        QTest::newRow("yes") << true << QStringLiteral("0,00 DM");
        QTest::newRow("no") << false << QStringLiteral("5,00 DM");
    }
    void resetCharge() {
        QFETCH(bool, yes);
        QFETCH(QString, total);
        WriteIni("[Charge]\r\nChargedUnits=50\r\nChargeFactor=10\r\n");
        Start();
        FBoxes.Answers = {yes ? platform::MessageResult::Yes : platform::MessageResult::No};
        Command("ResetChargeMenuItem");
        QCOMPARE(FBoxes.Boxes.size(), 1);
        QCOMPARE(FBoxes.Boxes.first().text, QStringLiteral("Reset charge?"));
        QCOMPARE(FBoxes.Boxes.first().buttons, platform::MessageButtons::YesNo);
        QCOMPARE(Form()->TotalChargeLabel->text(), total);
        QCOMPARE(Form()->CurrentSettings().ChargedUnits, yes ? 0 : 50);
    }

    void endOfRunWritesLogsThenSettings_data() {
        QTest::addColumn<bool>("autoSave");
        QTest::newRow("automatic saving on") << true;
        QTest::newRow("automatic saving off") << false;
    }
    void endOfRunWritesLogsThenSettings() {
        QFETCH(bool, autoSave);
        const QString mainLog = Path(QStringLiteral("main.log"));
        const QString callerFile = Path(QStringLiteral("callers.txt"));
        writeFile(mainLog, "16/12/26 09:00:00 [2] old entry\n");
        writeFile(callerFile, "16/12/26 09:00:00 From: Shop to: Fax\r\n");
        const QByteArray flag = autoSave ? "1" : "0";
        WriteIni(NameTables +
                 "[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveCallerList=" + flag +
                 "\r\nCallerListFile=" + callerFile.toLocal8Bit() + "\r\nAutoSaveMainLog=" + flag +
                 "\r\nMainLogFile=" + mainLog.toLocal8Bit() + "\r\n");
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(1, 1, FACILITY, {AocE(10)}));
        // The caller list window shows this run only; the file lines keep the old ones.
        QCOMPARE(FWindows->CallerListForm->CallerListRows->rowCount(), 1);
        QCOMPARE(Form()->CallerLines().Count(), autoSave ? 2 : 1);
        FWindows.reset();

        if (autoSave) {
            QCOMPARE(readFile(mainLog), "16/12/26 09:00:00 [2] old entry\r\n" + D.toLocal8Bit() +
                                            " 10:00:00 [1] Incoming call for Home\r\n" +
                                            D.toLocal8Bit() + " 10:00:00 [1]   From Office\r\n");
            QCOMPARE(readFile(callerFile), "16/12/26 09:00:00 From: Shop to: Fax\r\n" +
                                               D.toLocal8Bit() +
                                               " 10:00:00 From: Office to: Home\r\n");
        } else {
            QCOMPARE(readFile(mainLog), QByteArray("16/12/26 09:00:00 [2] old entry\n"));
            QCOMPARE(readFile(callerFile), QByteArray("16/12/26 09:00:00 From: Shop to: Fax\r\n"));
        }
        const QByteArray ini = readFile(Path(QStringLiteral("Vigilon.ini")));
        QVERIFY(ini.contains("ChargedUnits=15"));
        QVERIFY(ini.contains("0301234=Office")); // the name tables stay
        QVERIFY(FBoxes.Boxes.isEmpty());
    }

    // Each end-of-run write is tried whatever became of the others; the
    // failures are shown after all of them, in boxes when the user ended the
    // program, on standard error (no box) when a signal did.
    void failingEndOfRunWritesLeaveTheOthersDone_data() {
        QTest::addColumn<bool>("badLog");
        QTest::addColumn<bool>("badCallers");
        QTest::addColumn<int>("signalNumber"); // 0: "&Exit"
        QTest::newRow("main log in a missing folder") << true << false << 0;
        QTest::newRow("caller list file is a folder") << false << true << 0;
        QTest::newRow("both") << true << true << 0;
        QTest::newRow("both, ended by SIGTERM") << true << true << SIGTERM;
    }
    void failingEndOfRunWritesLeaveTheOthersDone() {
        QFETCH(bool, badLog);
        QFETCH(bool, badCallers);
        QFETCH(int, signalNumber);
        const QString mainLog =
            Path(badLog ? QStringLiteral("no-such-folder/main.log") : QStringLiteral("main.log"));
        const QString callerFile = Path(QStringLiteral("callers.txt"));
        if (badCallers)
            QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("callers.txt")));
        WriteIni(NameTables +
                 "[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
                 mainLog.toLocal8Bit() +
                 "\r\nAutoSaveCallerList=1\r\nCallerListFile=" + callerFile.toLocal8Bit() + "\r\n");
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(1, 1, FACILITY, {AocE(10)}));
        QCOMPARE(signalNumber ? EndBySignal(signalNumber) : EndByExit(), 0);
        FWindows.reset();

        QStringList failures;
        if (badLog)
            failures.append(QStringLiteral("Unable to write to ") + mainLog);
        if (badCallers)
            failures.append(QStringLiteral("Unable to write to ") + callerFile);
        QCOMPARE(FBoxes.Texts(), signalNumber ? QStringList() : failures);
        if (!badLog)
            QCOMPARE(readFile(mainLog), D.toLocal8Bit() +
                                            " 10:00:00 [1] Incoming call for Home\r\n" +
                                            D.toLocal8Bit() + " 10:00:00 [1]   From Office\r\n");
        if (!badCallers)
            QCOMPARE(readFile(callerFile), D.toLocal8Bit() + " 10:00:00 From: Office to: Home\r\n");
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargedUnits=15\r\n"));
    }

    // A settings file that cannot be written, automatic adding on, and a flood
    // of unknown callers: one box, opened between records and never inside
    // another; while it is open the records go on being handled in order, and
    // every call is logged and listed under its number.
    void unwritableSettingsUnderAFloodOfUnknownCallers() {
        if (testfiles::RunsAsRoot())
            QSKIP("root writes any file; the unprivileged run of this test covers it");
        WriteIni("[Misc]\r\nAutoAddUnknownNumbers=1\r\n");
        const QString ini = Path(QStringLiteral("Vigilon.ini"));
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray iniBefore = readFile(ini);
        Start();
        // The records arrive one at a time, as from the controller.
        constexpr int Calls = 300;
        QList<QByteArray> records;
        for (int call = 0; call < Calls; ++call) {
            const auto cr = uint8_t(call % 100 + 1);
            const QByteArray number = "0891" + QByteArray::number(100000 + call);
            records.append(Record(1, cr, SETUP, {Called("5550"), Calling(number)}));
            records.append(Record(1, cr, DISCONNECT, {Cause(16)}));
        }
        qsizetype next = 0;
        QTimer line;
        connect(&line, &QTimer::timeout, Form(), [&] {
            if (next < records.size())
                Form()->AVMCapiAddOnD3Message(Form()->AVMCapiAddOn(), records.at(next++));
        });
        // A box is modal: it runs the event loop until it is answered.
        int depth = 0;
        int deepest = 0;
        qsizetype handledInBox = 0;
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& request) {
            FBoxes.Boxes.append(request);
            deepest = std::max(deepest, ++depth);
            const qsizetype before = next;
            for (int i = 0; i < 100; ++i)
                QCoreApplication::processEvents();
            handledInBox += next - before;
            --depth;
            return platform::MessageResult::Ok;
        });
        const auto restore = qScopeGuard([this] { FBoxes.Install(); });
        line.start(0);
        // Until every record has been handed over and handled; the caller
        // list is complete before the last call's clearing is handled.
        QTRY_COMPARE_WITH_TIMEOUT(next, records.size(), 20000);
        QCOMPARE(Form()->CallerLines().Count(), qsizetype(Calls));
        QCOMPARE(FBoxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + ini});
        QCOMPARE(deepest, 1);
        QVERIFY(handledInBox > 0);
        const QStringList log = linesOf(Form()->LogLines());
        QCOMPARE(log.size(), 4 * Calls);
        for (int call = 0; call < Calls; ++call) {
            const QString number = QStringLiteral("0891%1").arg(100000 + call);
            QCOMPARE(log.at(4 * call), D + QStringLiteral(" 10:00:00 [1] Incoming call for 5550"));
            QCOMPARE(log.at(4 * call + 1), D + QStringLiteral(" 10:00:00 [1]   From ") + number);
            QCOMPARE(log.at(4 * call + 2), D + QStringLiteral(" 10:00:00 [1] Disconnected"));
            QCOMPARE(linesOf(Form()->CallerLines()).at(call),
                     D + QStringLiteral(" 10:00:00 From: ") + number + QStringLiteral(" to: 5550"));
        }
        QCOMPARE(readFile(ini), iniBefore);
    }

    void controlBytesFromTheNetworkAreEscaped() {
        WriteIni("[Misc]\r\nShowIncomingCalls=1\r\n");
        Start();
        const QByteArray calling("03\x01\n4", 5);
        const QByteArray called("55\x7F", 3);
        Feed(Record(1, 1, SETUP, {Called(called), Calling(calling)}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (03\\x01\\x0A4)"));
        QCOMPARE(MonitorEntries(), (QStringList{"10:00:00 [1] Incoming call for 55\\x7F",
                                                "10:00:00 [1]   From 03\\x01\\x0A4"}));
        QCOMPARE(linesOf(Form()->CallerLines()),
                 QStringList{D + " 10:00:00 From: 03\\x01\\x0A4 to: 55\\x7F"});
        const auto* rows = FWindows->CallerListForm->CallerListRows;
        QCOMPARE(rows->data(rows->index(0, 2)).toString(), QStringLiteral("03\\x01\\x0A4"));
        QCOMPARE(rows->data(rows->index(0, 3)).toString(), QStringLiteral("55\\x7F"));
        QCOMPARE(
            FWindows->CallDisplayForm->NumberDisplayLabel->text(),
            QStringLiteral("10:00:00 Incoming call from: 03\\x01\\x0A4\n10:00:00 To: 55\\x7F"));
        Feed(Record(2, 1, CONNECT));
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (03\\x01\\x0A4)"));
        for (const QString& line : linesOf(Form()->LogLines()))
            for (QChar c : line)
                QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7F);
    }

    void preferencesEditTheWindowsCopy() {
        WriteIni("[Charge]\r\nChargedUnits=7\r\n");
        Start();
        TConfigForm* dialog = FWindows->ConfigForm.get();
        QTimer::singleShot(0, dialog, [dialog] {
            QVERIFY(dialog->isVisible());
            dialog->ChargeTypeEdit->setText(QStringLiteral("EUR"));
            dialog->close();
        });
        Form()->PreferencesMenuItemClick();
        QCOMPARE(Form()->CurrentSettings().ChargeType, QStringLiteral("EUR"));
        QCOMPARE(Form()->CurrentSettings().ChargedUnits, 7);
        QCOMPARE(Form()->TotalChargeLabel->text(),
                 QStringLiteral("0,84 DM")); // until the next announcement
        Feed(Record(1, 1, FACILITY, {AocE(1)}));
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("0,96 EUR"));
        // The settings file hears of it only at the end.
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargeType=DM") ||
                !readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargeType"));
        FWindows.reset();
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargeType=EUR"));
    }

    // The source of calls chosen on the page "Source" takes over when the
    // dialog closes; only the keys changed reach the settings file, at once.
    void sourceChosenInPreferencesTakesEffect() {
        const QByteArray ini = "[Charge]\r\nChargedUnits=7\r\n";
        WriteIni(ini);
        Start();
        QVERIFY(Form()->AVMCapiAddOn());
        QCOMPARE(Form()->CallCore->SourceName(), "capi");
        QTcpServer router;
        QVERIFY(router.listen(QHostAddress::LocalHost, 0));
        TConfigForm* dialog = FWindows->ConfigForm.get();
        auto* page = dialog->findChild<TSourcePage*>();
        QVERIFY(page);
        QTimer::singleShot(0, dialog, [&] {
            page->SourceKindComboBox->setCurrentIndex(TSourceSettings::CallMonitor);
            page->CallMonitorHostEdit->setText(QStringLiteral("127.0.0.1"));
            page->CallMonitorPortSpinEdit->setValue(router.serverPort());
            dialog->close();
        });
        Form()->PreferencesMenuItemClick();
        QVERIFY(!Form()->AVMCapiAddOn());
        QCOMPARE(Form()->CallCore->SourceName(), "call monitor");
        QCOMPARE(readFile(Path(QStringLiteral("Vigilon.ini"))),
                 ini + "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                     QByteArray::number(router.serverPort()) + "\r\n");
        QVERIFY(router.waitForNewConnection(5000));
        QTcpSocket* connection = router.nextPendingConnection();
        connection->write("16.12.26 10:00:00;RING;4;0301234567;5551;SIP0;\n"
                          "16.12.26 10:00:05;DISCONNECT;4;0;\n");
        QTRY_COMPARE(linesOf(Form()->LogLines()).size(), 3);
        const QStringList log = linesOf(Form()->LogLines());
        QVERIFY(log[0].endsWith(QStringLiteral("[1] Incoming call for 5551")));
        QVERIFY(log[2].endsWith(QStringLiteral("[1] Disconnected")));
        QVERIFY(linesOf(Form()->D3Access->TraceLines())
                    .last()
                    .endsWith(QStringLiteral("Call monitor: 16.12.26 10:00:05;DISCONNECT;4;0;")));
        // The router goes: the log names it, the tray tip says what is missing.
        connection->abort();
        QTRY_VERIFY(linesOf(Form()->LogLines())
                        .last()
                        .endsWith(QStringLiteral("Link to the router's call monitor lost")));
        QVERIFY(Form()->TrayStatusLED->Tip().endsWith(
            QStringLiteral("no connection to the router's call monitor")));
        // Opening and closing the dialog without a change changes nothing.
        QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        const QObject* source = Form()->Source();
        Form()->PreferencesMenuItemClick();
        QCOMPARE(Form()->Source(), source);
    }

    // The NCID server chosen as the source on the page "Source", and the
    // server of our own on the page "NCID": both take over when the dialog
    // closes, with only their keys written. A call from the NCID server is
    // logged, and served on to a client of ours; the server going is told.
    void ncidChosenInPreferencesTakesEffect() {
        const QByteArray ini = "[Charge]\r\nChargedUnits=7\r\n";
        WriteIni(ini);
        Start();
        QVERIFY(!Form()->Engine->NcidServer());
        QTcpServer ncid;
        QVERIFY(ncid.listen(QHostAddress::LocalHost, 0));
        TConfigForm* dialog = FWindows->ConfigForm.get();
        auto* page = dialog->findChild<TSourcePage*>();
        auto* ncidPage = dialog->findChild<TNcidPage*>();
        QVERIFY(page && ncidPage);
        QTimer::singleShot(0, dialog, [&] {
            QVERIFY(!page->NcidHostEdit->isEnabled());
            page->SourceKindComboBox->setCurrentIndex(TSourceSettings::Ncid);
            QVERIFY(page->NcidHostEdit->isEnabled() && !page->CallMonitorHostEdit->isEnabled());
            page->NcidHostEdit->setText(QStringLiteral("127.0.0.1"));
            page->NcidPortSpinEdit->setValue(ncid.serverPort());
            ncidPage->ListenEdit->setText(QStringLiteral(" 0 "));
            dialog->close();
        });
        Form()->PreferencesMenuItemClick();
        QCOMPARE(Form()->CallCore->SourceName(), "ncid");
        QCOMPARE(readFile(Path(QStringLiteral("Vigilon.ini"))),
                 ini + "[Source]\r\nKind=3\r\nNcidHost=127.0.0.1\r\nNcidPort=" +
                     QByteArray::number(ncid.serverPort()) + "\r\n[NCID]\r\nListen=0\r\n");
        TNcidServer* served = Form()->Engine->NcidServer();
        QVERIFY(served);
        QCOMPARE(served->Address(), QHostAddress(QHostAddress::LocalHost));
        QTcpSocket client;
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
        client.connectToHost(QHostAddress::LocalHost, served->Port());
        QTRY_VERIFY(received.contains("300 End of connection startup\r\n"));
        QTRY_VERIFY(ncid.hasPendingConnections());
        QTcpSocket* connection = ncid.nextPendingConnection();
        connection->write("200 Server: test 1\r\n210 API 1.5 Feature Set 1 2\r\n"
                          "CIDLOG: *LINE*Old*NMBR*1*\r\n250 End of call log\r\n"
                          "300 End of connection startup\r\n"
                          "CID: *DATE*12162026*TIME*1000*LINE*5551*NMBR*0301234567*MESG*NONE*"
                          "NAME*X*\r\n");
        QTRY_COMPARE(linesOf(Form()->LogLines()).size(), 2);
        const QStringList log = linesOf(Form()->LogLines());
        QVERIFY(log[0].endsWith(QStringLiteral("[1] Incoming call for 5551")));
        QTRY_VERIFY(received.contains("\r\nCID: *DATE*"));
        QVERIFY(received.contains("*LINE*5551*NMBR*0301234567*MESG*NONE*NAME*NO NAME*\r\n"));
        QVERIFY(linesOf(Form()->D3Access->TraceLines())
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("NCID: CIDLOG: *LINE*Old*NMBR*1*")));
        // The server goes with the call open: the log names it and closes
        // the call.
        connection->abort();
        QTRY_COMPARE(linesOf(Form()->LogLines()).size(), 4);
        const QStringList after = linesOf(Form()->LogLines());
        QVERIFY(after[2].endsWith(QStringLiteral("Link to the NCID server lost")));
        QVERIFY(after[3].endsWith(QStringLiteral("[1] End of call not seen: link lost")));
        QVERIFY(Form()->TrayStatusLED->Tip().endsWith(
            QStringLiteral("no connection to the NCID server")));
        // Opening and closing the dialog without a change changes nothing.
        QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        Form()->PreferencesMenuItemClick();
        QCOMPARE(Form()->Engine->NcidServer(), served);
    }

    // The location worked out at start reaches every part that uses it:
    // the settings, the name tables, the preferences, both save dialogs.
    void everyPartUsesTheLocationGivenAtStart() {
        const QString config = Path(QStringLiteral("config"));
        const QString data = Path(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(data));
        writeFile(config + QStringLiteral("/Vigilon.ini"),
                  NameTables + "[Charge]\r\nChargedUnits=3\r\n");
        TVigilonFormSetup setup;
        setup.Location = {true, config, data};
        setup.CapiDriver = std::make_shared<TNoCapiDriver>();
        FWindows = std::make_unique<TVigilonWindows>(setup);
        const QString ini = config + QStringLiteral("/Vigilon.ini");
        QCOMPARE(Form()->ConfigRead->FileName(), ini);
        QCOMPARE(Form()->NumberToText->FileName(), ini);
        QCOMPARE(FWindows->ConfigForm->IniFileName(), ini);
        QCOMPARE(Form()->CurrentSettings().ChargedUnits, 3);
        QCOMPARE(Form()->LogSaveDialog->InitialFolder(), data);
        QCOMPARE(FWindows->ConfigForm->SaveDialog->directory().absolutePath(), data);
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
    }

    void listsFollowAndSelectWholeRows() {
        WriteIni(NameTables);
        Start();
        for (uint8_t cr = 1; cr <= 20; ++cr) {
            Feed(Record(1, cr, SETUP, {Called("5550")}));
            Feed(Record(1, cr, DISCONNECT, {Cause(16)}));
        }
        // The on-screen log moves one row down per entry; the debug screen
        // does not scroll by itself.
        TUniformRowView* log = Form()->MonitorListBox;
        const int rows = log->model()->rowCount();
        QCOMPARE(rows, 8 + 60);
        QVERIFY(log->VisibleRowCount() < rows - 10);
        QCOMPARE(log->FirstVisibleRow(), std::min(60, rows - log->VisibleRowCount()));
        QCOMPARE(FWindows->DebugScreenForm->DebugScreenListBox->FirstVisibleRow(), 0);

        Form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form()));
        const QModelIndex target = log->model()->index(rows - 3, 0);
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, log->visualRect(target).center());
        QCOMPARE(log->currentIndex(), target);
        QVERIFY(log->selectionModel()->isSelected(target));
        QTest::keyClick(log, Qt::Key_Down);
        QCOMPARE(log->currentIndex().row(), rows - 2);
        QCOMPARE(log->selectionModel()->selectedIndexes().size(), 1); // single selection
        QTest::keyClick(log, Qt::Key_Home);
        QCOMPARE(log->FirstVisibleRow(), 0);

        // The caller list: a report with its four columns and whole-row selection.
        TCallerListForm* callers = FWindows->CallerListForm.get();
        callers->show();
        QVERIFY(QTest::qWaitForWindowExposed(callers));
        TUniformRowView* view = callers->CallerListView;
        QVERIFY(view->Header()->isVisible());
        QCOMPARE(view->Header()->count(), 4);
        QCOMPARE(view->Header()->sectionSize(2), 200);
        QCOMPARE(view->Header()->sectionSize(3), 150);
        const QModelIndex number = view->model()->index(1, 2);
        QCOMPARE(view->indexAt(view->visualRect(number).center()), number);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(number).center());
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 4);
        // The date and the time fit their columns.
        const QFontMetrics fm = view->fontMetrics();
        QVERIFY(fm.horizontalAdvance(view->model()->index(0, 0).data().toString()) <
                view->Header()->sectionSize(0));
        QVERIFY(fm.horizontalAdvance(view->model()->index(0, 1).data().toString()) <
                view->Header()->sectionSize(1));
    }

    void signalsEndTheRunNormally_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsEndTheRunNormally() {
        QFETCH(int, signalNumber);
        const QString mainLog = Path(QStringLiteral("main.log"));
        WriteIni(NameTables +
                 "[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
                 mainLog.toLocal8Bit() + "\r\n");
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(1, 1, FACILITY, {AocE(10)}));
        QCOMPARE(EndBySignal(signalNumber), 0);
        // The program ends as after "&Exit": logs, then the settings with the run's units.
        FWindows.reset();
        QCOMPARE(readFile(mainLog), D.toLocal8Bit() + " 10:00:00 [1] Incoming call for Home\r\n" +
                                        D.toLocal8Bit() + " 10:00:00 [1]   From Office\r\n");
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("ChargedUnits=15"));
    }

    // "&Exit" with a log that cannot be written: the box comes after the
    // writes, once the message loop has ended, and a signal still ends it.
    void signalEndsTheBoxAtTheEnd() {
        const QString badLog = Path(QStringLiteral("no-such-folder/main.log"));
        WriteIni("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" + badLog.toLocal8Bit() + "\r\n");
        Start();
        Feed(Record(1, 1, SETUP, {Called("5550")}));
        int boxResult = -2;
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& request) {
            FBoxes.Boxes.append(request);
            // A modal box: a loop of its own until it is answered (here: never).
            QEventLoop box;
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            QTimer::singleShot(5000, &box, [&box] { box.exit(99); });
            struct sigaction testAction {};
            ::sigaction(SIGTERM, &ApplicationSignalActions[SIGTERM], &testAction);
            boxResult = box.exec();
            ::sigaction(SIGTERM, &testAction, nullptr);
            return platform::MessageResult::Ok;
        });
        const auto restore = qScopeGuard([this] { FBoxes.Install(); });
        QCOMPARE(EndByExit(), 0);
        FWindows.reset();
        QCOMPARE(FBoxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + badLog});
        QCOMPARE(boxResult, 0); // ended by the signal, not by the 5 s
        QVERIFY(readFile(Path(QStringLiteral("Vigilon.ini"))).contains("AutoSaveMainLog=1"));
        // The message loop runs again for the tests that follow.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void closeHidesAndExitEndsTheLoop() {
        Start();
        Form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form()));
        Form()->close();
        QVERIFY(!Form()->isVisible());
        Form()->findChild<QAction*>(QStringLiteral("ShowDebugScreenMenuItem"))->trigger();
        QVERIFY(FWindows->DebugScreenForm->isVisible());
        Form()->findChild<QAction*>(QStringLiteral("ShowCallerListMenuItem"))->trigger();
        QVERIFY(FWindows->CallerListForm->isVisible());
        // The tray's Restore brings the closed window back with its log.
        Form()->TrayStatusLED->Restore();
        QVERIFY(Form()->isVisible());
        QCOMPARE(Form()->MonitorListBox->model()->rowCount(), 8);
        // "&Exit" closes the start-up window, which ends the message loop.
        QTimer::singleShot(0, Form(), [this] {
            Form()->findChild<QAction*>(QStringLiteral("ExitMenuItem"))->trigger();
        });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

int main(int argc, char* argv[]) {
    platform::TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Morvane Vigilon"));
    QApplication::setQuitOnLastWindowClosed(false);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, nullptr, &ApplicationSignalActions[signalNumber]);
    TestVigilonForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VigilonForm.moc"
