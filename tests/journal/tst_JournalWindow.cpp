// The journal as the monitor shows it: the window's model over the file,
// its filter, order and copying; the count of missed calls across runs in
// the tray tip and the title; desktop notifications against a session bus
// of the test's own with a fake notification service.

#include "CallCore.h"
#include "CallDisplayUnit.h"
#include "CallerListUnit.h"
#include "ConfigRead.h"
#include "ConfigUnit.h"
#include "D3Access.h"
#include "JournalDesk.h"
#include "JournalPage.h"
#include "JournalWindow.h"
#include "LineListModels.h"
#include "MessageBox.h"
#include "MissedCallNotifier.h"
#include "MonitorText.h"
#include "PageControl.h"
#include "Q931.h"
#include "TestFiles.h"
#include "TrayStatusLED.h"
#include "VigilonTestSupport.h"
#include "VigilonWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

TJournalRow Row(int Minute, bool Incoming, const QString& Result, const QString& Remote) {
    TJournalRow row;
    row.Start = QDateTime(QDate(2026, 12, 17), QTime(9, Minute, 0));
    row.End = row.Start.addSecs(30);
    row.Incoming = Incoming;
    row.Line = 1;
    row.OwnNumber = "555";
    row.OwnName = "Office";
    row.RemoteNumber = Remote;
    row.RemoteName = Remote.isEmpty() ? QString() : "Name " + Remote;
    row.Result = Result;
    row.Source = "capi";
    return row;
}

TNameLookups Names() {
    auto same = [](const QByteArray& Number, bool) {
        return Number == "0301234" ? QByteArray("Anna") : Number;
    };
    auto msn = [](const QByteArray& Number, bool) {
        return Number == "555" ? QByteArray("Office") : Number;
    };
    return {same, msn};
}

// A settings folder with the connection summary on, a call core and the
// journal as the window has it.
struct TDeskRig {
    explicit TDeskRig(const QString& Folder, const QByteArray& JournalSection = {}) {
        if (!QFile::exists(Folder + "/Vigilon.ini"))
            testfiles::WriteBytes(Folder + "/Vigilon.ini",
                                  "[Logging]\r\nAutoSaveConnectionSummary=1\r\n" + JournalSection);
        Settings.SetBaseFolder(Folder);
        Settings.SetIniFileName("Vigilon.ini");
        Core = new TCallCore(&Settings, Names(), &Owner);
        Core->ReadConfig();
        Tray = new TTrayStatusLED(&Owner);
        Journal = new TJournal(Core, Folder, &Owner);
        Desk = new TJournalDesk(Journal, &Owner);
        Desk->AttachMenus(nullptr, nullptr, Tray);
        Desk->ApplySettings();
    }
    // An incoming call from Caller that ends with Cause, answered or not.
    void Call(int32_t Ref, const QByteArray& Caller, int32_t Cause, bool Answered) {
        Core->IncomingCall(Ref, "555", Caller);
        if (Answered)
            Core->Connect(Ref);
        Core->Disconnect(Ref, Cause);
        Core->Clearing(Ref, true, q931::ReleaseComplete, 0);
    }
    QWidget Owner;
    TConfigRead Settings{nullptr};
    TCallCore* Core;
    TTrayStatusLED* Tray;
    TJournal* Journal;
    TJournalDesk* Desk;
};

// A tip as Qt's tooltip shows it: taken for rich text when it looks like
// markup (Qt::mightBeRichText), then laid out, which is where the images it
// names are loaded. Here every resource it asks for is only recorded.
class TTipDocument : public QTextDocument {
public:
    explicit TTipDocument(const QString& Tip) {
        if (Qt::mightBeRichText(Tip))
            setHtml(Tip);
        else
            setPlainText(Tip);
        size(); // the layout
    }
    bool HasImage() const {
        for (QTextBlock block = begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    return true;
        return false;
    }
    QList<QUrl> Loaded;

protected:
    QVariant loadResource(int, const QUrl& Name) override {
        Loaded.append(Name);
        return {};
    }
};

// The tip shows exactly Text and opens nothing.
void VerifyPlainTip(const QString& Tip, const QString& Text) {
    const TTipDocument shown(Tip);
    QCOMPARE(shown.toPlainText(), Text);
    QVERIFY2(!shown.HasImage(), qPrintable(Tip));
    QVERIFY2(shown.Loaded.isEmpty(), qPrintable(Tip));
}

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");

// The arguments of every call of Method that the mock notification service
// on Bus took since its calls were last cleared.
QList<QVariantList> MockCalls(const QDBusConnection& Bus, const QString& Method) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        NotificationService, NotificationPath, "org.freedesktop.DBus.Mock", "GetMethodCalls");
    ask << Method;
    const QDBusMessage reply = Bus.call(ask);
    QList<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        QVariantList args;
        list.beginStructure();
        list >> time >> args;
        list.endStructure();
        calls.append(args);
    }
    list.endArray();
    return calls;
}

void ClearMockCalls(const QDBusConnection& Bus) {
    Bus.call(QDBusMessage::createMethodCall(NotificationService, NotificationPath,
                                            "org.freedesktop.DBus.Mock", "ClearCalls"));
}

// The body of the one notification the mock on Bus took.
QString MockBody(const QDBusConnection& Bus) {
    const QList<QVariantList> calls = MockCalls(Bus, "Notify");
    return calls.size() == 1 && calls.first().size() > 4 ? calls.first().at(4).toString()
                                                         : QStringLiteral("<no notification>");
}

} // namespace

class TestJournalWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void modelOverFile();
    void followsNewRows();
    void missedCountAcrossRuns();
    void notificationsOnSessionBus();
    void noBusNoError();
    void preferencesPage();
    void monitorWindowKeepsJournal();
    void hostileNumbersArePlainText_data();
    void hostileNumbersArePlainText();
    void capabilitiesAskedOncePerOwner();

private:
    QString WriteJournal(const QList<TJournalRow>& Rows);
    // A mock notification service on the bus at Address, with the given
    // capabilities (empty: the mock's own, "body-markup" among them).
    static bool StartNotifications(QProcess& Process, const QString& Address,
                                   const QString& Capabilities);
    QTemporaryDir FDir;
    QProcess FBus;
    QProcess FNotifications;
    QString FBusAddress;
    QString FNotifyLog;
    QStringList FBoxes;
    // A second session bus whose notification service reads no markup.
    QProcess FPlainBus;
    QProcess FPlainNotifications;
    QString FPlainBusAddress;
};

namespace {

// A session bus of its own: its address, empty when dbus-daemon cannot run.
QString StartBus(QProcess& Bus) {
    Bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (Bus.waitForStarted(10000) && Bus.waitForReadyRead(10000))
        return QString::fromLocal8Bit(Bus.readLine().trimmed());
    return {};
}

} // namespace

bool TestJournalWindow::StartNotifications(QProcess& Process, const QString& Address,
                                           const QString& Capabilities) {
    QStringList args{"-m", "dbusmock", "--template", "notification_daemon"};
    if (!Capabilities.isEmpty())
        args << "-p" << QStringLiteral("{\"capabilities\": \"%1\"}").arg(Capabilities);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", Address);
    Process.setProcessEnvironment(env);
    // The system Python, which has the python3-dbusmock package.
    Process.start("/usr/bin/python3", args);
    return Process.waitForStarted(10000);
}

void TestJournalWindow::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Vigilon"));
    platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& Request) {
        FBoxes.append(Request.text);
        return platform::MessageResult::Ok;
    });
    // A session bus of our own, before anything asks for the session bus.
    FBusAddress = StartBus(FBus);
    if (FBusAddress.isEmpty())
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", FBusAddress.toLocal8Bit());
    FNotifyLog = FDir.filePath("notify.log");
    // The system Python, which has the python3-dbusmock package.
    FNotifications.start("/usr/bin/python3",
                         {"-m", "dbusmock", "--template", "notification_daemon", "-l", FNotifyLog});
    QVERIFY(FNotifications.waitForStarted(10000));
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(
        bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value(), 20000);
    // The second bus, with a service that offers no "body-markup".
    FPlainBusAddress = StartBus(FPlainBus);
    QVERIFY(!FPlainBusAddress.isEmpty());
    QVERIFY(StartNotifications(FPlainNotifications, FPlainBusAddress, "body actions"));
    QDBusConnection plain = QDBusConnection::connectToBus(FPlainBusAddress, "plain");
    QVERIFY(plain.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(plain.interface()->isServiceRegistered(NotificationService).value(),
                             20000);
}

void TestJournalWindow::cleanupTestCase() {
    for (QProcess* p : {&FPlainNotifications, &FPlainBus, &FNotifications, &FBus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }
}

QString TestJournalWindow::WriteJournal(const QList<TJournalRow>& Rows) {
    static int files = 0;
    const QString path = FDir.filePath(QStringLiteral("calls-%1.csv").arg(++files));
    QByteArray text = journal::CsvHeader();
    for (const TJournalRow& row : Rows)
        text += journal::CsvRecord(journal::Fields(row));
    testfiles::WriteBytes(path, text);
    return path;
}

void TestJournalWindow::modelOverFile() {
    const QString tricky = QStringLiteral("Smith, \"Ann\"\r\nand family");
    TJournalRow withName = Row(3, true, "answered", "0409999");
    withName.RemoteName = tricky;
    const QString path =
        WriteJournal({Row(1, true, "missed", "0301234"), Row(2, false, "not answered", "0407777"),
                      withName, Row(4, true, "missed", ""), Row(5, false, "answered", "0201")});
    TJournalForm form;
    form.ShowJournal(path);
    TJournalModel* model = form.Model();
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(model->columnCount(), 16);
    QCOMPARE(model->headerData(journal::ColRemoteName, Qt::Horizontal).toString(),
             QStringLiteral("Remote name"));
    // Newest first; the fields as the file holds them.
    QCOMPARE(model->Field(0, journal::ColRemoteNumber), QStringLiteral("0201"));
    // (the name's line end is written escaped, as in the main log)
    QCOMPARE(model->Field(2, journal::ColRemoteName),
             QStringLiteral("Smith, \"Ann\"\\x0D\\x0Aand family"));
    QCOMPARE(model->Field(4, journal::ColRemoteNumber), QStringLiteral("0301234"));
    // Missed calls stand out.
    QVERIFY(model->IsMissed(1) && model->IsMissed(4) && !model->IsMissed(0));
    QCOMPARE(model->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    QVERIFY(!model->index(0, 0).data(Qt::ForegroundRole).isValid());
    QVERIFY(model->index(4, 3).data(Qt::FontRole).value<QFont>().bold());

    struct TCase {
        const char* Name;
        int Filter;
        QStringList Remote;
    };
    const TCase cases[] = {
        {"all", 0, {"0201", "", "0409999", "0407777", "0301234"}},
        {"missed", 1, {"", "0301234"}},
        {"incoming", 2, {"", "0409999", "0301234"}},
        {"outgoing", 3, {"0201", "0407777"}},
    };
    for (const TCase& c : cases) {
        form.FilterBox()->setCurrentIndex(c.Filter);
        QStringList remote;
        for (int r = 0; r < model->rowCount(); ++r)
            remote.append(model->Field(r, journal::ColRemoteNumber));
        QVERIFY2(remote == c.Remote, c.Name);
    }
    form.FilterBox()->setCurrentIndex(0);

    // Sorting by a column, both ways; numbers as numbers.
    form.Table()->sortByColumn(journal::ColRemoteNumber, Qt::AscendingOrder);
    QCOMPARE(model->Field(0, journal::ColRemoteNumber), QString());
    QCOMPARE(model->Field(1, journal::ColRemoteNumber), QStringLiteral("0201"));
    form.Table()->sortByColumn(journal::ColStart, Qt::AscendingOrder);
    QCOMPARE(model->Field(0, journal::ColRemoteNumber), QStringLiteral("0301234"));
    form.Table()->sortByColumn(journal::ColStart, Qt::DescendingOrder);
    QCOMPARE(model->Field(0, journal::ColRemoteNumber), QStringLiteral("0201"));

    // A number copied from a row.
    form.Table()->setCurrentIndex(model->index(4, 0));
    form.CopyRemoteNumber();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0301234"));
    form.CopyOwnNumber();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("555"));
}

void TestJournalWindow::followsNewRows() {
    const QString path = WriteJournal({Row(1, true, "missed", "1")});
    TJournalForm form;
    form.ShowJournal(path);
    QCOMPARE(form.Model()->rowCount(), 1);
    TJournalFile file;
    file.SetPath(path);
    file.Append(journal::CsvRecord(journal::Fields(Row(2, false, "answered", "2"))));
    QSignalSpy inserted(form.Model(), &QAbstractItemModel::rowsInserted);
    form.Model()->Refresh();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(form.Model()->rowCount(), 2);
    QCOMPARE(form.Model()->Field(0, journal::ColRemoteNumber), QStringLiteral("2"));
    // A half-written row waits for its line end.
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::Append));
    raw.write("2026-12-17T09:09:00+00:00,x");
    raw.flush();
    form.Model()->Refresh();
    QCOMPARE(form.Model()->rowCount(), 2);
    raw.write(",incoming,1,555,Office,3,,missed,0,,,,,,capi\r\n");
    raw.close();
    form.Model()->Refresh();
    QCOMPARE(form.Model()->rowCount(), 3);
    QVERIFY(form.Model()->IsMissed(0));
}

void TestJournalWindow::missedCountAcrossRuns() {
    QTemporaryDir folder;
    {
        TDeskRig rig(folder.path());
        QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon"));
        QVERIFY(rig.Desk->MenuItem()->isVisible());
        QVERIFY(rig.Desk->TrayMenuItem()->isVisible());
        rig.Call(1, "0301234", 16, false); // missed
        rig.Call(2, "0301234", 16, true);  // answered
        rig.Call(3, "0409999", 17, false); // busy
        QCOMPARE(rig.Desk->Journal()->MissedCalls(), 1);
        QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon - 1 missed call"));
        rig.Call(4, "", 16, false); // missed, withheld
        QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon - 2 missed calls"));
        QCOMPARE(rig.Desk->Form()->windowTitle(), QStringLiteral("Call journal - 2 missed calls"));
        // Without a link the tip still ends with the count.
        rig.Tray->SetConnected(false);
        QVERIFY(rig.Tray->Tip().endsWith(" - 2 missed calls"));
        QVERIFY(rig.Tray->Tip().size() <= 63);
    }
    {
        // The next run starts with the count.
        TDeskRig rig(folder.path());
        QCOMPARE(rig.Desk->Journal()->MissedCalls(), 2);
        QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon - 2 missed calls"));
        rig.Desk->TrayMenuItem()->trigger();
        QVERIFY(rig.Desk->Form()->isVisible());
        QCOMPARE(rig.Desk->Form()->Model()->rowCount(), 4);
        QCOMPARE(rig.Desk->Journal()->MissedCalls(), 0);
        QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon"));
        QCOMPARE(rig.Desk->Form()->windowTitle(), QStringLiteral("Call journal"));
        // The open window follows the next call.
        rig.Call(5, "0301234", 16, true);
        QTRY_COMPARE(rig.Desk->Form()->Model()->rowCount(), 5);
    }
    {
        TDeskRig rig(folder.path());
        QCOMPARE(rig.Desk->Journal()->MissedCalls(), 0);
    }
    // Without the connection summary: no menu items, no count, no file.
    QTemporaryDir off;
    testfiles::WriteBytes(off.filePath("Vigilon.ini"),
                          "[Logging]\r\nAutoSaveConnectionSummary=0\r\n");
    TDeskRig rig(off.path());
    QVERIFY(!rig.Desk->MenuItem()->isVisible());
    QVERIFY(!rig.Desk->TrayMenuItem()->isVisible());
    rig.Call(1, "0301234", 16, false);
    QCOMPARE(rig.Tray->Tip(), QStringLiteral("Morvane Vigilon"));
    QVERIFY(!QFile::exists(off.filePath("calls.csv")));
    QVERIFY(!QFile::exists(off.filePath("missed-calls")));
}

void TestJournalWindow::notificationsOnSessionBus() {
    if (FBusAddress.isEmpty())
        QSKIP("dbus-daemon cannot start a session bus here");
    QTemporaryDir folder;
    TDeskRig rig(folder.path(), "[Journal]\r\nNotifyMissedCalls=1\r\n");
    QVERIFY(rig.Desk->Journal()->Settings().NotifyMissedCalls);
    rig.Call(1, "0301234", 16, false); // missed: Anna
    rig.Call(2, "0301234", 16, true);  // answered
    rig.Call(3, "0301234", 21, false); // rejected
    rig.Call(4, "", 31, false);        // missed, withheld
    auto notifyLines = [&] {
        QStringList lines;
        for (const QByteArray& line : testfiles::ReadBytes(FNotifyLog).split('\n'))
            if (line.contains(" Notify "))
                lines.append(QString::fromUtf8(line));
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(notifyLines().size(), 2, 10000);
    QTest::qWait(200); // nothing else follows
    const QStringList lines = notifyLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("\"Missed call\"") && lines[0].contains("Anna") &&
                 lines[0].contains("Office") && lines[0].contains("show-journal") &&
                 lines[0].contains("Show journal"),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains("Unknown caller"), qPrintable(lines[1]));
    // The user picks "Show journal" on the first one.
    QVERIFY(!rig.Desk->Form()->isVisible());
    QDBusMessage emitSignal = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "EmitSignal");
    emitSignal << "org.freedesktop.Notifications"
               << "ActionInvoked"
               << "us" << QVariantList{uint(1), QStringLiteral("show-journal")};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(emitSignal);
    QVERIFY2(reply.type() != QDBusMessage::ErrorMessage, qPrintable(reply.errorMessage()));
    QTRY_VERIFY(rig.Desk->Form()->isVisible());
    QCOMPARE(rig.Desk->Journal()->MissedCalls(), 0);
}

void TestJournalWindow::noBusNoError() {
    TMissedCallNotifier notifier(QDBusConnection(QStringLiteral("not connected")), nullptr);
    QSignalSpy lines(&notifier, &TMissedCallNotifier::DebugLine);
    for (int i = 0; i < 3; ++i)
        notifier.Notify(Row(1, true, "missed", "0301234"));
    QCOMPARE(lines.size(), 1);
    // Through the journal: the missed calls are counted and written, no error.
    QTemporaryDir folder;
    TDeskRig rig(folder.path(), "[Journal]\r\nNotifyMissedCalls=1\r\n");
    QSignalSpy errors(rig.Journal, &TJournal::ErrorReported);
    rig.Call(1, "0301234", 16, false);
    QCOMPARE(rig.Desk->Journal()->MissedCalls(), 1);
    QVERIFY(errors.isEmpty());
}

void TestJournalWindow::preferencesPage() {
    QTemporaryDir folder;
    const QByteArray ini =
        "[Charge]\r\nChargeFactor=12\r\n[Logging]\r\nAutoSaveConnectionSummary=1\r\n";
    testfiles::WriteBytes(folder.filePath("Vigilon.ini"), ini);
    TDeskRig rig(folder.path());
    TConfigForm form(nullptr, folder.filePath("Vigilon.ini"));
    const int pages = form.ConfigPageControl->PageCount();
    const int active = form.ConfigPageControl->ActivePageIndex();
    rig.Desk->AttachPreferences(&form);
    // The last page, and the dialog still opens on the page it did.
    QCOMPARE(form.ConfigPageControl->PageCount(), pages + 1);
    QCOMPARE(form.ConfigPageControl->TabCaption(pages), QStringLiteral("Journal"));
    QCOMPARE(form.ConfigPageControl->ActivePageIndex(), active);
    TJournalPage* page = rig.Desk->Page();
    // Nothing changed: the settings file keeps its bytes.
    rig.Desk->LoadPreferences();
    rig.Desk->StorePreferences();
    QCOMPARE(testfiles::ReadBytes(folder.filePath("Vigilon.ini")), ini);
    // What was set is written, and only that.
    rig.Desk->LoadPreferences();
    page->CallEndCommandEdit->setText("notify-send \"$VIGILON_RESULT\" ; x");
    rig.Desk->StorePreferences();
    rig.Desk->ApplySettings();
    QCOMPARE(testfiles::ReadBytes(folder.filePath("Vigilon.ini")),
             ini + "[Journal]\r\nCallEndCommand=notify-send \"$VIGILON_RESULT\" ; x\r\n");
    QCOMPARE(rig.Desk->Journal()->Settings().CallEndCommand,
             QStringLiteral("notify-send \"$VIGILON_RESULT\" ; x"));
    QVERIFY(!rig.Desk->Journal()->Settings().NotifyMissedCalls);
    rig.Desk->LoadPreferences();
    QCOMPARE(page->CallEndCommandEdit->text(), rig.Desk->Journal()->Settings().CallEndCommand);
    page->NotifyMissedCallsCheckBox->setChecked(true);
    rig.Desk->StorePreferences();
    rig.Desk->ApplySettings();
    QVERIFY(rig.Desk->Journal()->Settings().NotifyMissedCalls);
}

void TestJournalWindow::monitorWindowKeepsJournal() {
    using namespace vigilon_test;
    QTemporaryDir folder;
    testfiles::WriteBytes(folder.filePath("Vigilon.ini"),
                          "[Logging]\r\nAutoSaveConnectionSummary=1\r\n"
                          "[Journal]\r\nCallEndCommand=printenv VIGILON_RESULT\r\n");
    TVigilonFormSetup setup;
    setup.SettingsFolder = folder.path();
    setup.CapiDriver = std::make_shared<TNoCapiDriver>();
    auto windows = std::make_unique<TVigilonWindows>(setup);
    TVigilonForm* form = windows->VigilonForm.get();
    auto feed = [form](const QByteArray& Record) { form->AVMCapiAddOnD3Message(nullptr, Record); };
    // The menu item is there while the journal is on.
    QStringList file;
    for (QAction* a : form->findChild<QMenuBar*>("MainMenu")->actions().first()->menu()->actions())
        if (a->isVisible())
            file.append(a->text());
    QCOMPARE(file, (QStringList{"Show &caller list", "Call &journal", "&Save log", "", "&Exit"}));
    // A missed call, an answered one cut off by the lost link.
    feed(Record(1, 1, SETUP, {Called("555"), Calling("0301234")}));
    feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    feed(Record(2, 1, RELEASE));
    feed(Record(1, 1, RELEASE_COMPLETE));
    feed(Record(2, 2, SETUP, {Called("0409999"), Calling("555")}));
    feed(Record(1, 2, CONNECT));
    form->AVMCapiAddOnLinkState(nullptr, false);
    // The rows of one turn of events are written together at its end.
    QTRY_COMPARE(testfiles::ReadBytes(folder.filePath("calls.csv")).count('\n'), 3);
    const QList<QByteArray> rows = testfiles::ReadBytes(folder.filePath("calls.csv")).split('\n');
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows[1].contains(",incoming,1,555,555,0301234,0301234,missed,0,,,,16,"));
    QVERIFY(rows[2].contains(",outgoing,1,555,555,0409999,0409999,cut off,0,,,,,,capi"));
    QVERIFY(form->TrayStatusLED->Tip().endsWith(" - 1 missed call"));
    // The hook's output reaches the debug screen.
    auto traced = [form](const QByteArray& Line) {
        const TLineList& lines = form->D3Access->TraceLines();
        for (qsizetype i = 0; i < lines.Count(); ++i)
            if (lines.Line(i) == Line)
                return true;
        return false;
    };
    QTRY_VERIFY(traced("Hook: missed"));
    QTRY_VERIFY(traced("Hook: cut off"));
    QVERIFY2(FBoxes.isEmpty(), qPrintable(FBoxes.join('\n')));
    windows.reset();
}

void TestJournalWindow::hostileNumbersArePlainText_data() {
    QTest::addColumn<QByteArray>("Number"); // as the line sends it
    QTest::addColumn<QString>("Shown");     // as every text shows the number
    QTest::addColumn<QByteArray>("Name");   // its name in the table; empty: none
    QTest::newRow("image") << QByteArray("<img src=/path/to/fifo>")
                           << QStringLiteral(
                                  "\\x3C\\x69\\x6D\\x67\\x20\\x73\\x72\\x63\\x3D\\x2F\\x70\\x61"
                                  "\\x74\\x68\\x2F\\x74\\x6F\\x2F\\x66\\x69\\x66\\x6F\\x3E")
                           << QByteArray();
    QTest::newRow("bold") << QByteArray("<b>x</b>")
                          << QStringLiteral("\\x3C\\x62\\x3E\\x78\\x3C\\x2F\\x62\\x3E")
                          << QByteArray();
    QTest::newRow("ampersand") << QByteArray("a&b") << QStringLiteral("\\x61\\x26\\x62")
                               << QByteArray();
    QTest::newRow("formula") << QByteArray("=1+1") << QStringLiteral("\\x3D1+1") << QByteArray();
    QTest::newRow("international")
        << QByteArray("+4930123") << QStringLiteral("+4930123") << QByteArray();
    QTest::newRow("at sign") << QByteArray("@A1") << QStringLiteral("\\x40\\x411") << QByteArray();
    QTest::newRow("leading tab") << QByteArray("\t0301234") << QStringLiteral("\\x090301234")
                                 << QByteArray();
    // A name is the user's text, shown as it is written, never as markup.
    QTest::newRow("name with an image") << QByteArray("0301234") << QStringLiteral("0301234")
                                        << QByteArray("<img src=/path/to/fifo>");
    QTest::newRow("name with markup")
        << QByteArray("0301234") << QStringLiteral("0301234") << QByteArray("AT&T <b>Sales</b>");
}

// A number from the line through every place that shows it: the line's
// label and its tip, the pop-up, the main log, the caller list, the journal
// window and its tips, and the missed call's notification, to a service
// that reads markup and to one that does not.
void TestJournalWindow::hostileNumbersArePlainText() {
    QFETCH(QByteArray, Number);
    QFETCH(QString, Shown);
    QFETCH(QByteArray, Name);
    using namespace vigilon_test;
    QTemporaryDir folder;
    testfiles::WriteBytes(folder.filePath("Vigilon.ini"),
                          "[Misc]\r\nShowIncomingCalls=1\r\n"
                          "[Logging]\r\nAutoSaveConnectionSummary=1\r\n"
                          "[Journal]\r\nNotifyMissedCalls=1\r\n" +
                              (Name.isEmpty()
                                   ? QByteArray()
                                   : "[Number-mapping]\r\n" + Number + "=" + Name + "\r\n"));
    // What the monitor shows for the caller.
    const QString caller = Name.isEmpty() ? Shown : QString::fromUtf8(Name);
    const bool buses = !FBusAddress.isEmpty();
    QDBusConnection markupBus = QDBusConnection::sessionBus();
    QDBusConnection plainBus = QDBusConnection::connectToBus(FPlainBusAddress, "plain");
    if (buses) {
        ClearMockCalls(markupBus);
        ClearMockCalls(plainBus);
    }
    TVigilonFormSetup setup;
    setup.SettingsFolder = folder.path();
    setup.CapiDriver = std::make_shared<TNoCapiDriver>();
    auto windows = std::make_unique<TVigilonWindows>(setup);
    TVigilonForm* form = windows->VigilonForm.get();
    // The monitor's own notifier reaches the first bus; this one the second.
    TMissedCallNotifier plainNotifier(plainBus, nullptr);
    TJournalRow missed;
    connect(form->JournalDesk->Journal(), &TJournal::MissedCall, &plainNotifier,
            [&](const TJournalRow& Row) {
                missed = Row;
                plainNotifier.Notify(Row);
            });
    auto feed = [form](const QByteArray& Record) { form->AVMCapiAddOnD3Message(nullptr, Record); };

    feed(Record(1, 1, SETUP, {Called("555"), Calling(Number)}));
    const QString status = "Incoming call (" + caller + ")";
    QCOMPARE(form->Line1StatusLabel->textFormat(), Qt::PlainText);
    QCOMPARE(form->Line1StatusLabel->text(), status);
    VerifyPlainTip(form->Line1StatusLabel->toolTip(), status);
    const QLabel* popup = windows->CallDisplayForm->NumberDisplayLabel;
    QCOMPARE(popup->textFormat(), Qt::PlainText);
    QVERIFY2(popup->text().section('\n', 0, 0).endsWith(" Incoming call from: " + caller),
             qPrintable(popup->text()));
    const TLineList& log = *form->MonitorLines->Lines();
    QVERIFY(QString::fromLocal8Bit(log.Line(log.Count() - 1)).endsWith("  From " + caller));
    const auto* callers = windows->CallerListForm->CallerListRows;
    QCOMPARE(callers->data(callers->index(0, 2)).toString(), caller);
    QVERIFY(!callers->data(callers->index(0, 2), Qt::ToolTipRole).isValid());

    feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    feed(Record(2, 1, RELEASE));
    feed(Record(1, 1, RELEASE_COMPLETE));
    QCOMPARE(missed.Result, QStringLiteral("missed"));
    QCOMPARE(missed.RemoteNumber, Shown);
    form->JournalDesk->ShowJournal();
    const TJournalModel* journal = form->JournalDesk->Form()->Model();
    QCOMPARE(journal->rowCount(), 1);
    QCOMPARE(journal->Field(0, journal::ColRemoteNumber), Shown);
    for (int column = 0; column < journal->columnCount(); ++column) {
        const QModelIndex cell = journal->index(0, column);
        QCOMPARE(cell.data(Qt::DisplayRole).toString(), journal->Field(0, column));
        VerifyPlainTip(cell.data(Qt::ToolTipRole).toString(), journal->Field(0, column));
    }
    if (Number.contains("<img") || Name.contains("<img")) {
        // What the tips were before: the number as it came loads its image.
        const TTipDocument raw(QString::fromLocal8Bit(Name.isEmpty() ? Number : Name));
        QVERIFY(raw.HasImage() && !raw.Loaded.isEmpty());
    }

    if (!buses)
        QSKIP("dbus-daemon cannot start a session bus here: the notifications are not checked");
    QTRY_COMPARE_WITH_TIMEOUT(MockCalls(markupBus, "Notify").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(MockCalls(plainBus, "Notify").size(), 1, 10000);
    // The service without markup gets the text as it is.
    const QString plainBody = MockBody(plainBus);
    QCOMPARE(plainBody, TMissedCallNotifier::BodyText(missed));
    // The one that reads markup gets it with "&", "<" and ">" as entities:
    // read as markup, the text is the same.
    const QString markupBody = MockBody(markupBus);
    QVERIFY2(!markupBody.contains('<') && !markupBody.contains('>'), qPrintable(markupBody));
    QString read = markupBody;
    read.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    QCOMPARE(read, plainBody);
    QCOMPARE(markupBody.count('&'),
             plainBody.count('&') + plainBody.count('<') + plainBody.count('>'));
    windows.reset();
}

// The capabilities are asked once for each owner of the service's name: a
// daemon that takes the name later is asked again, and its answer counts.
void TestJournalWindow::capabilitiesAskedOncePerOwner() {
    if (FPlainBusAddress.isEmpty())
        QSKIP("dbus-daemon cannot start a session bus here");
    QProcess bus;
    const QString address = StartBus(bus);
    QVERIFY(!address.isEmpty());
    auto end = [](QProcess& p) {
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
    };
    const auto endBus = qScopeGuard([&] { end(bus); });
    QDBusConnection connection = QDBusConnection::connectToBus(address, "owners");
    QVERIFY(connection.isConnected());
    TMissedCallNotifier notifier(connection, nullptr);
    const TJournalRow row = Row(1, true, "missed", "0301234");
    TJournalRow hostile = row;
    hostile.RemoteName = "<b>x</b>";

    for (const QString& caps : {QStringLiteral("body actions"), QStringLiteral("body-markup")}) {
        QProcess service;
        const auto endService = qScopeGuard([&] { end(service); });
        QVERIFY(StartNotifications(service, address, caps));
        QTRY_VERIFY_WITH_TIMEOUT(
            connection.interface()->isServiceRegistered(NotificationService).value(), 20000);
        notifier.Notify(row);
        notifier.Notify(hostile);
        QTRY_COMPARE_WITH_TIMEOUT(MockCalls(connection, "Notify").size(), 2, 10000);
        QCOMPARE(MockCalls(connection, "GetCapabilities").size(), 1);
        const QList<QVariantList> calls = MockCalls(connection, "Notify");
        QCOMPARE(calls[0].at(4).toString(), TMissedCallNotifier::BodyText(row));
        QCOMPARE(calls[1].at(4).toString(),
                 caps == "body-markup" ? QStringLiteral("&lt;b&gt;x&lt;/b&gt; at 09:01 for Office")
                                       : QStringLiteral("<b>x</b> at 09:01 for Office"));
        end(service);
        QTRY_VERIFY_WITH_TIMEOUT(
            !connection.interface()->isServiceRegistered(NotificationService).value(), 10000);
    }
}

QTEST_MAIN(TestJournalWindow)
#include "tst_JournalWindow.moc"
