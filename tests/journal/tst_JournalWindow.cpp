// The journal as the monitor shows it: the window's model over the file,
// its filter, order and copying; the count of missed calls across runs in
// the tray tip and the title; desktop notifications against a session bus
// of the test's own with a fake notification service.

#include "CallCore.h"
#include "ConfigRead.h"
#include "ConfigUnit.h"
#include "D3Access.h"
#include "JournalDesk.h"
#include "JournalPage.h"
#include "JournalWindow.h"
#include "MessageBox.h"
#include "MissedCallNotifier.h"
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
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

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
        Desk = new TJournalDesk(Core, Names(), Folder, &Owner);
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
    TJournalDesk* Desk;
};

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

private:
    QString WriteJournal(const QList<TJournalRow>& Rows);
    QTemporaryDir FDir;
    QProcess FBus;
    QProcess FNotifications;
    QString FBusAddress;
    QString FNotifyLog;
    QStringList FBoxes;
};

void TestJournalWindow::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Vigilon"));
    platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& Request) {
        FBoxes.append(Request.text);
        return platform::MessageResult::Ok;
    });
    // A session bus of our own, before anything asks for the session bus.
    FBus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (FBus.waitForStarted(10000) && FBus.waitForReadyRead(10000))
        FBusAddress = QString::fromLocal8Bit(FBus.readLine().trimmed());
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
}

void TestJournalWindow::cleanupTestCase() {
    for (QProcess* p : {&FNotifications, &FBus}) {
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
        QCOMPARE(rig.Desk->Form()->Model()->rowCount(), 5);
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
    QSignalSpy errors(rig.Desk, &TJournalDesk::ErrorReported);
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

QTEST_MAIN(TestJournalWindow)
#include "tst_JournalWindow.moc"
