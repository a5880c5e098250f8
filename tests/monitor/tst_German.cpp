// Vigilon in German: a run with Language = 1 driven with whole trace records
// (the log file, the caller list, the line panels, the pop-up, the tray tip
// and a message box in German), the switch in the preferences that takes
// effect at once in every window and back to the English texts byte for
// byte, a Language value that names no language, and a check on the
// offscreen platform that every caption of every window and dialog page fits
// its control in both languages.
//
// The German samples of the run are printed ("sample:" lines) for the
// translation's review.

#include "Application.h"
#include "CallDisplayUnit.h"
#include "CallerListUnit.h"
#include "CapiAddOn.h"
#include "ConfigUnit.h"
#include "D3DebugUnit.h"
#include "Language.h"
#include "LineListModels.h"
#include "MonitorText.h"
#include "PageControl.h"
#include "SystemClock.h"
#include "TestFiles.h"
#include "TrayStatusLED.h"
#include "UniformRowView.h"
#include "VigilonMainUnit.h"
#include "VigilonTestSupport.h"
#include "VigilonWindows.h"
#include "WindowTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace vigilon_test;

namespace {

QList<QByteArray> bytesOf(const TLineList& list, qsizetype from = 0) {
    QList<QByteArray> lines;
    for (qsizetype i = from; i < list.Count(); ++i)
        lines.append(list.Line(i).toByteArray());
    return lines;
}

QString withoutMnemonic(QString text) {
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Names for the numbers of the run; the shop's name holds a byte that is no
// UTF-8 (a Latin-1 umlaut) and must reach the log files as it is.
const QByteArray NameTables = "[Number-mapping]\r\n0301234=Office\r\n0409876=L\xE4"
                              "den\r\n"
                              "[MSN-mapping]\r\n5550=Home\r\n5551=Fax\r\n";

} // namespace

class TestGerman : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    platform::TFakeSystemClock FClock;
    TBoxRecorder FBoxes;
    std::unique_ptr<TVigilonWindows> FWindows;
    QString D; // today's date as the logs write it

    TVigilonForm* Form() { return FWindows->VigilonForm.get(); }
    QString Path(const QString& name) const { return FDir->filePath(name); }
    void WriteIni(const QByteArray& content) {
        testfiles::WriteBytes(Path(QStringLiteral("Vigilon.ini")), content);
    }

    void Start() {
        TVigilonFormSetup setup;
        setup.SettingsFolder = FDir->path();
        setup.CapiDriver = std::make_shared<TNoCapiDriver>();
        FWindows = std::make_unique<TVigilonWindows>(setup);
    }

    void SetClock(int hour, int minute, int second) {
        vigilon_test::SetTimeOfDay(FClock, hour, minute, second);
    }

    void Feed(const QByteArray& record) { vigilon_test::Feed(Form(), record); }

    // Opens the preferences from the menu; While runs while the dialog is
    // shown, then the dialog is closed with its close box.
    void Preferences(const std::function<void(TConfigForm*)>& While) {
        TConfigForm* dialog = FWindows->ConfigForm.get();
        QTimer::singleShot(0, dialog, [dialog, While] {
            While(dialog);
            dialog->close();
        });
        Form()->PreferencesMenuItemClick();
    }

    QString Status(int line) {
        return (line == 1 ? Form()->Line1StatusLabel : Form()->Line2StatusLabel)->text();
    }

    QList<QWidget*> Windows() {
        return {Form(), FWindows->DebugScreenForm.get(), FWindows->CallDisplayForm.get(),
                FWindows->CallerListForm.get(), FWindows->ConfigForm.get()};
    }

    // Every text a user reads in the windows, with the control's name: window
    // titles, captions of labels, buttons, menus and tabs, column captions.
    // Controls without a name are Qt's own (a file dialog's), not ours.
    QStringList AllTexts() {
        QStringList texts;
        for (QWidget* window : Windows()) {
            texts.append(window->objectName() + QStringLiteral(" title: ") + window->windowTitle());
            for (auto* label : window->findChildren<QLabel*>())
                if (!label->objectName().isEmpty())
                    texts.append(label->objectName() + QStringLiteral(": ") + label->text());
            for (auto* button : window->findChildren<QAbstractButton*>())
                if (!button->objectName().isEmpty())
                    texts.append(button->objectName() + QStringLiteral(": ") + button->text());
            for (auto* action : window->findChildren<QAction*>())
                if (!action->objectName().isEmpty())
                    texts.append(action->objectName() + QStringLiteral(": ") + action->text());
            for (auto* menu : window->findChildren<QMenu*>())
                texts.append(QStringLiteral("menu: ") + menu->title());
        }
        TPageControl* pages = FWindows->ConfigForm->ConfigPageControl;
        for (int i = 0; i < pages->PageCount(); ++i)
            texts.append(QStringLiteral("tab: ") + pages->TabCaption(i));
        const auto* rows = FWindows->CallerListForm->CallerListRows;
        for (int c = 0; c < rows->columnCount(); ++c)
            texts.append(QStringLiteral("column: ") +
                         rows->headerData(c, Qt::Horizontal).toString());
        for (QAction* action : Form()->TrayStatusLED->PopupMenu()->actions())
            texts.append(QStringLiteral("tray: ") + action->text());
        texts.append(QStringLiteral("tip: ") + Form()->TrayStatusLED->Tip());
        return texts;
    }

    QList<QRect> AllGeometries() {
        QList<QRect> rects;
        for (QWidget* window : Windows()) {
            // A hidden window lays its controls out when it is shown: the
            // layout is taken as the user sees it.
            const bool shown = window->isVisible();
            window->show();
            QCoreApplication::processEvents();
            rects.append(QRect(QPoint(), window->size()));
            // Our controls that the window shows, by name; Qt's inner parts
            // of a window never shown have no settled size, a page that is
            // not shown gets its size when it is, and menus that are not open
            // keep whatever size they last had.
            for (auto* child : window->findChildren<QWidget*>())
                if (!child->isWindow() && child->isVisibleTo(window) &&
                    !child->objectName().isEmpty() &&
                    !child->objectName().startsWith(QLatin1String("qt_")))
                    rects.append(child->geometry());
            if (!shown)
                window->hide();
        }
        return rects;
    }

    // Why a control's caption does not fit, or empty when it fits.
    static QString Cut(QWidget* control) {
        const QFontMetrics fm = control->fontMetrics();
        const int width = control->width();
        if (auto* label = qobject_cast<QLabel*>(control)) {
            if (label->text().isEmpty() || label->wordWrap())
                return {};
            int need = 0;
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                need = std::max(need, fm.horizontalAdvance(line));
            need += 2 * label->frameWidth() + std::max(0, label->indent());
            if (need > width)
                return QStringLiteral("%1 \"%2\" needs %3, has %4")
                    .arg(label->objectName(), label->text())
                    .arg(need)
                    .arg(width);
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            if (box->sizeHint().width() > width)
                return QStringLiteral("%1 \"%2\" needs %3, has %4")
                    .arg(box->objectName(), box->text())
                    .arg(box->sizeHint().width())
                    .arg(width);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            const int need =
                fm.horizontalAdvance(withoutMnemonic(button->text())) +
                2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            if (need > width)
                return QStringLiteral("%1 \"%2\" needs %3, has %4")
                    .arg(button->objectName(), button->text())
                    .arg(need)
                    .arg(width);
        }
        return {};
    }

    // Every visible caption of the window as it is shown now.
    static QStringList CutCaptions(QWidget* window) {
        QStringList cut;
        for (auto* control : window->findChildren<QWidget*>())
            if (control->isVisible())
                if (const QString why = Cut(control); !why.isEmpty())
                    cut.append(window->objectName() + QStringLiteral(": ") + why);
        if (auto* bar = window->findChild<QMenuBar*>()) {
            // A menu that does not fit the bar hides behind its extension.
            for (QAction* menu : bar->actions())
                if (!bar->actionGeometry(menu).isValid() ||
                    bar->actionGeometry(menu).right() >= bar->width())
                    cut.append(window->objectName() + QStringLiteral(": menu ") + menu->text());
        }
        return cut;
    }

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
    }

    void cleanup() {
        FWindows.reset();
        // The next test starts in English, as the program does without a setting.
        language::ApplyLanguage(language::lgEnglish);
        platform::SetSystemClock(nullptr);
        platform::SetMessageBoxHandler({});
    }

    void germanRunSamples() {
        const QString mainLog = Path(QStringLiteral("main.log"));
        const QString callerList = Path(QStringLiteral("callers.txt"));
        WriteIni(NameTables + "[Misc]\r\nShowIncomingCalls=1\r\n[Language]\r\nLanguage=1\r\n" +
                 "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" + mainLog.toLocal8Bit() +
                 "\r\nAutoSaveCallerList=1\r\nCallerListFile=" + callerList.toLocal8Bit() + "\r\n");
        Start();
        QCOMPARE(language::CurrentLanguage(), language::lgGerman);
        QStringList samples;
        auto sample = [&samples](const QString& where, const QString& text) {
            samples.append(where + QStringLiteral(" | ") + text);
        };

        // The line panels and the window at rest.
        QCOMPARE(Form()->Line1Label->text(), QStringLiteral("Leitung 1"));
        QCOMPARE(Status(1), QStringLiteral("Frei"));
        QCOMPARE(Form()->totalChargeInfoLabel->text(), QStringLiteral("Gesamtgebühren"));
        QCOMPARE(Form()->TotalChargeLabel->text(), QStringLiteral("0,00 DM"));
        // Without a controller the tray tip says so.
        QTRY_COMPARE(Form()->TrayStatusLED->Tip(),
                     QStringLiteral("Morvane Vigilon - keine Verbindung zum ISDN-Controller"));
        sample(QStringLiteral("tray tip"), Form()->TrayStatusLED->Tip());
        // The banner's credit lines are in the language in force at start.
        QCOMPARE(QString::fromLocal8Bit(Form()->MonitorLines->Lines()->Line(1)),
                 QStringLiteral("Geschrieben von Morvane Software <vigilon@morvane.example>"));

        // An answered incoming call with charges on line 1, while an
        // outgoing call rings out on line 2.
        SetClock(10, 0, 0);
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0409876")}));
        QCOMPARE(Status(1), QString::fromLocal8Bit("Eingehender Anruf (L\xE4"
                                                   "den)"));
        sample(QStringLiteral("line 1 ringing"), Status(1));
        QCOMPARE(FWindows->CallDisplayForm->NumberDisplayLabel->text(),
                 QString::fromLocal8Bit("10:00:00 Eingehender Anruf von: L\xE4"
                                        "den\n"
                                        "10:00:00 An: Home"));
        sample(QStringLiteral("pop-up"), FWindows->CallDisplayForm->NumberDisplayLabel->text());
        sample(QStringLiteral("pop-up title"), FWindows->CallDisplayForm->windowTitle());
        SetClock(10, 0, 5);
        Feed(Record(2, 1, CONNECT));
        QCOMPARE(Status(1), QString::fromLocal8Bit("Eingehende Verbindung (L\xE4"
                                                   "den)"));
        sample(QStringLiteral("line 1 connected"), Status(1));
        Feed(Record(2, 2, SETUP, {Called("0301234"), Calling("5551")}));
        QCOMPARE(Status(2), QStringLiteral("Verbindungsaufbau zu Office"));
        sample(QStringLiteral("line 2 dialling"), Status(2));
        Feed(Record(1, 2, CONNECT));
        QCOMPARE(Status(2), QStringLiteral("Verbunden mit Office"));
        sample(QStringLiteral("line 2 connected"), Status(2));
        Feed(Record(1, 1, FACILITY, {AocD(3)}));
        SetClock(10, 2, 7);
        Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
        Feed(Record(1, 2, DISCONNECT, {Cause(17)}));
        Feed(Record(1, 3, SETUP, {Called("5551")})); // caller withheld, never answered
        QCOMPARE(Status(1), QStringLiteral("Eingehender Anruf"));
        Feed(Record(1, 3, DISCONNECT, {Cause(16)}));
        QCOMPARE(Status(1), QStringLiteral("Frei"));

        // The log lines as the log file gets them: bytes, the names'
        // bytes unchanged inside the German texts.
        const QByteArray d = D.toLocal8Bit();
        const QList<QByteArray> log = {
            d + " 10:00:00 [1] Eingehender Anruf f\xC3\xBCr Home",
            d + " 10:00:00 [1]   Von L\xE4"
                "den",
            d + " 10:00:05 [1] Verbunden",
            d + " 10:00:05 [2] Ausgehender Anruf an Office",
            d + " 10:00:05 [2]   \xC3\x9C"
                "ber Fax",
            d + " 10:00:05 [2] Verbunden",
            d + " 10:02:07 [1] Verbindung beendet",
            d + " 10:02:07 [1]   Dauer: 00:02:02",
            d + " 10:02:07 [1]   Geb\xC3\xBChren: 0,36 DM",
            d + " 10:02:07 [1]   Ursache: Normal call clearing",
            d + " 10:02:07 [2] Verbindung beendet",
            d + " 10:02:07 [2]   Dauer: 00:02:02",
            d + " 10:02:07 [2]   Ursache: User busy",
            d + " 10:02:07 [1] Eingehender Anruf f\xC3\xBCr Fax",
            d + " 10:02:07 [1] Verbindung beendet",
            d + " 10:02:07 [1]   Ursache: Normal call clearing",
        };
        QCOMPARE(bytesOf(Form()->LogLines()), log);
        const QList<QByteArray> callers = {
            d + " 10:00:00 Von: L\xE4"
                "den an: Home",
            d + " 10:02:07 Von:  an: Fax",
        };
        QCOMPARE(bytesOf(Form()->CallerLines()), callers);

        // The caller list window.
        const auto* rows = FWindows->CallerListForm->CallerListRows;
        QStringList columns;
        for (int c = 0; c < rows->columnCount(); ++c)
            columns.append(rows->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(columns, (QStringList{QStringLiteral("Datum"), QStringLiteral("Uhrzeit"),
                                       QStringLiteral("Rufnummer"), QStringLiteral("MSN")}));
        sample(QStringLiteral("caller list columns"), columns.join(QStringLiteral(" | ")));
        sample(QStringLiteral("caller list title"), FWindows->CallerListForm->windowTitle());

        // A message box: the question before the total is reset.
        Form()->ResetChargeMenuItemClick();
        QCOMPARE(FBoxes.Boxes.size(), 1);
        QCOMPARE(FBoxes.Boxes.at(0).text, QStringLiteral("Gebühren zurücksetzen?"));
        QCOMPARE(FBoxes.Boxes.at(0).caption, QStringLiteral("Bestätigen"));
        sample(QStringLiteral("message box"),
               FBoxes.Boxes.at(0).caption + QStringLiteral(": ") + FBoxes.Boxes.at(0).text);

        // The files at the end of the run hold exactly the lines above.
        FWindows.reset();
        QByteArray logFile;
        for (const QByteArray& line : log)
            logFile += line + "\r\n";
        QCOMPARE(testfiles::ReadBytes(mainLog), logFile);
        QCOMPARE(testfiles::ReadBytes(callerList), callers.join("\r\n") + "\r\n");
        for (const QByteArray& line : log)
            sample(QStringLiteral("log file"), QString::fromLocal8Bit(line));
        for (const QByteArray& line : callers)
            sample(QStringLiteral("caller list file"), QString::fromLocal8Bit(line));
        for (const QString& s : samples)
            qInfo().noquote() << "sample:" << s;
    }

    void switchTakesEffectAtOnceAndBackByteForByte() {
        WriteIni(NameTables);
        Start();
        // Without a controller the tip says so once the add-on has tried.
        QTRY_VERIFY(!Form()->TrayStatusLED->Connected());
        // The dialog once opened and closed in English, so that its layout
        // has settled as a shown window's does.
        Preferences([](TConfigForm*) {});
        const QStringList english = AllTexts();
        const QList<QRect> englishLayout = AllGeometries();
        QVERIFY(english.contains(QStringLiteral("ExitMenuItem: &Exit")));

        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        QCOMPARE(Status(1), QStringLiteral("Incoming call (Office)"));
        const QByteArray firstLine = Form()->LogLines().Line(0).toByteArray();

        Preferences([](TConfigForm* dialog) {
            QVERIFY(dialog->LanguageComboBox->isEnabled());
            dialog->LanguageComboBox->setCurrentIndex(1);
        });
        QCOMPARE(Form()->CurrentSettings().Language, 1);
        // Every open window speaks German at once; the line that was
        // written stays as it was, the next one is German.
        QCOMPARE(Status(1), QStringLiteral("Eingehender Anruf (Office)"));
        QCOMPARE(Status(2), QStringLiteral("Frei"));
        QCOMPARE(Form()->findChild<QAction*>(QStringLiteral("ExitMenuItem"))->text(),
                 QStringLiteral("&Beenden"));
        QCOMPARE(FWindows->ConfigForm->windowTitle(), QStringLiteral("Vigilon Einstellungen"));
        QCOMPARE(FWindows->DebugScreenForm->windowTitle(), QStringLiteral("Vigilon Debug-Fenster"));
        QCOMPARE(FWindows->ConfigForm->ConfigPageControl->TabCaption(0),
                 QStringLiteral("Gebühren"));
        QCOMPARE(Form()->TrayStatusLED->PopupMenu()->actions().constFirst()->text(),
                 QStringLiteral("&Wiederherstellen"));
        // The pages added after the dialog was built follow too.
        TPageControl* pages = FWindows->ConfigForm->ConfigPageControl;
        const int sourcePage = pages->IndexOf(
            FWindows->ConfigForm->findChild<QWidget*>(QStringLiteral("SourceTabSheet")));
        QCOMPARE(pages->TabCaption(sourcePage), QStringLiteral("Quelle"));
        QCOMPARE(FWindows->ConfigForm
                     ->findChild<QAbstractButton*>(QStringLiteral("NotifyMissedCallsCheckBox"))
                     ->text(),
                 QStringLiteral("Bei entgangenen Anrufen eine Desktop-Benachrichtigung zeigen"));
        QCOMPARE(Form()->findChild<QAction*>(QStringLiteral("CallJournalMenuItem"))->text(),
                 QStringLiteral("Anruf&journal"));
        QCOMPARE(Form()->LogLines().Line(0), firstLine);
        Feed(Record(2, 1, CONNECT));
        QVERIFY(Form()->LogLines().Line(Form()->LogLines().Count() - 1).endsWith("] Verbunden"));
        QCOMPARE(Status(1), QStringLiteral("Eingehende Verbindung (Office)"));
        const QStringList german = AllTexts();
        for (qsizetype i = 0; i < english.size(); ++i)
            if (english.at(i).startsWith(QLatin1String("ExitMenuItem")))
                QVERIFY(!german.contains(english.at(i)));

        Preferences([](TConfigForm* dialog) { dialog->LanguageComboBox->setCurrentIndex(0); });
        QCOMPARE(Status(1), QStringLiteral("Incoming connection (Office)"));
        Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        // Back in English: every text and the whole layout as before.
        QCOMPARE(AllTexts(), english);
        QCOMPARE(AllGeometries(), englishLayout);
        QVERIFY(Form()
                    ->LogLines()
                    .Line(Form()->LogLines().Count() - 1)
                    .endsWith("  Cause: Normal call clearing"));
    }

    void languageThatNamesNoneIsEnglishAndKept() {
        WriteIni("[Language]\r\nLanguage=5\r\n");
        Start();
        QCOMPARE(language::CurrentLanguage(), language::lgEnglish);
        QCOMPARE(Status(1), QStringLiteral("Idle"));
        // The dialog shows no language; closed without a choice, the value stays.
        Preferences(
            [](TConfigForm* dialog) { QCOMPARE(dialog->LanguageComboBox->currentIndex(), -1); });
        QCOMPARE(Form()->CurrentSettings().Language, 5);
        FWindows.reset();
        QVERIFY(testfiles::ReadBytes(Path(QStringLiteral("Vigilon.ini")))
                    .contains("\r\nLanguage=5\r\n"));
    }

    void everyCaptionFits_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Deutsch") << 1;
    }

    void everyCaptionFits() {
        QFETCH(int, language);
        WriteIni(NameTables + "[Misc]\r\nShowIncomingCalls=1\r\n[Language]\r\nLanguage=" +
                 QByteArray::number(language) + "\r\n");
        Start();
        // The longest status texts of the fixed words, with a short name.
        Feed(Record(1, 1, SETUP, {Called("5550"), Calling("0301234")}));
        Feed(Record(2, 1, CONNECT));
        Feed(Record(2, 2, SETUP, {Called("5550"), Calling("5551")}));
        Feed(Record(1, 2, CONNECT));
        QStringList cut;
        for (QWidget* window :
             {static_cast<QWidget*>(Form()), static_cast<QWidget*>(FWindows->DebugScreenForm.get()),
              static_cast<QWidget*>(FWindows->CallDisplayForm.get()),
              static_cast<QWidget*>(FWindows->CallerListForm.get())}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            cut += CutCaptions(window);
        }
        // The caller list's column captions.
        auto* header = FWindows->CallerListForm->CallerListView->Header();
        const auto* rows = FWindows->CallerListForm->CallerListRows;
        for (int c = 0; c < rows->columnCount(); ++c) {
            const QString caption = rows->headerData(c, Qt::Horizontal).toString();
            if (header->fontMetrics().horizontalAdvance(caption) > header->sectionSize(c))
                cut.append(QStringLiteral("column ") + caption);
        }
        // Every page of the preferences, and every tab.
        TConfigForm* dialog = FWindows->ConfigForm.get();
        TPageControl* pages = dialog->ConfigPageControl;
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        for (int i = 0; i < pages->PageCount(); ++i) {
            pages->SetActivePageIndex(i);
            QCoreApplication::processEvents();
            cut += CutCaptions(dialog);
            if (pages->fontMetrics().horizontalAdvance(pages->TabCaption(i)) >
                pages->TabRect(i).width())
                cut.append(QStringLiteral("tab ") + pages->TabCaption(i));
            if (!pages->rect().contains(pages->TabRect(i)))
                cut.append(QStringLiteral("tab outside ") + pages->TabCaption(i));
        }
        dialog->hide();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char* argv[]) {
    platform::TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Morvane Vigilon"));
    QApplication::setQuitOnLastWindowClosed(false);
    TestGerman test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_German.moc"
