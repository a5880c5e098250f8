#include "Exception.h"
#include "LineState.h"
#include "TrayStatusLED.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QtTest>

class TestTrayStatusLED : public QObject {
    Q_OBJECT
private slots:
    void init();
    void iconChoice_data();
    void iconChoice();
    void startsWithBothLedsGreen();
    void iconPixels_data();
    void iconPixels();
    void tipIsTheTitleCutTo63_data();
    void tipIsTheTitleCutTo63();
    void tipSaysWhenTheControllerIsOutOfReach();
    void tipNamesAServiceOutOfReach();
    void menuOrder();
    void minimizeAndRestore();
    void doubleClickRestores();
    void rightClickPopsMenuLeftOfPointer();
    void ownerMustBeAForm();
    void livesAndDiesWithItsForm();
    void exitEndsTheEventLoop();
};

namespace {

QImage ResourceImage(const QString& name) {
    return QImage(TTrayStatusLED::IconResource(name));
}

// The picture the tray icon shows now, at its own size.
QImage Shown(const TTrayStatusLED& led) {
    return led.TrayIcon()
        ->icon()
        .pixmap(QSize(32, 32))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRgb LedRgb(QChar letter) {
    switch (letter.toLatin1()) {
    case 'Y':
        return qRgb(255, 255, 0);
    case 'R':
        return qRgb(255, 0, 0);
    default:
        return qRgb(0, 255, 0);
    }
}

} // namespace

void TestTrayStatusLED::init() {
    QCoreApplication::setApplicationName(QStringLiteral("Vigilon"));
}

void TestTrayStatusLED::iconChoice_data() {
    QTest::addColumn<int>("line1");
    QTest::addColumn<int>("line2");
    QTest::addColumn<QString>("icon");
    QTest::newRow("idle, idle") << 0 << 0 << "MONGG";
    QTest::newRow("dialling, connected in") << 1 << 4 << "MONYR";
    QTest::newRow("ringing, connected out") << 2 << 3 << "MONYR";
    QTest::newRow("connected out, idle") << 3 << 0 << "MONRG";
    QTest::newRow("idle, ringing") << 0 << 2 << "MONGY";
    QTest::newRow("ringing, dialling") << 2 << 1 << "MONYY";
    QTest::newRow("connected in, ringing") << 4 << 2 << "MONRY";
    QTest::newRow("connected in, connected out") << 4 << 3 << "MONRR";
    QTest::newRow("5 is green") << 5 << 4 << "MONGR";
    QTest::newRow("255 is green") << 1 << 255 << "MONYG";
    QTest::newRow("above 4 on both") << 6 << 200 << "MONGG";
}

void TestTrayStatusLED::iconChoice() {
    QFETCH(int, line1);
    QFETCH(int, line2);
    QFETCH(QString, icon);
    QWidget form;
    TTrayStatusLED led(&form);
    // Start from another icon, so that the change shows.
    led.SetLine1State(line1 == 3 ? 1 : 3);
    led.SetLine2State(line2 == 3 ? 1 : 3);
    led.UpdateIcon();
    const QString before = led.CurrentIconName();
    led.SetLine1State(uint8_t(line1));
    led.SetLine2State(uint8_t(line2));
    QCOMPARE(led.CurrentIconName(), before); // changes only through UpdateIcon
    led.UpdateIcon();
    QCOMPARE(led.CurrentIconName(), icon);
    QCOMPARE(TTrayStatusLED::IconName(uint8_t(line1), uint8_t(line2)), icon);
    QCOMPARE(Shown(led), ResourceImage(icon).convertToFormat(QImage::Format_RGB32));
}

void TestTrayStatusLED::startsWithBothLedsGreen() {
    QWidget form;
    TTrayStatusLED led(&form);
    QCOMPARE(led.Line1State(), uint8_t(0));
    QCOMPARE(led.Line2State(), uint8_t(0));
    QCOMPARE(led.CurrentIconName(), QStringLiteral("MONGG"));
    QCOMPARE(Shown(led),
             ResourceImage(QStringLiteral("MONGG")).convertToFormat(QImage::Format_RGB32));
    QVERIFY(led.TrayIcon()->isVisible());
    // Setting the states alone changes nothing until UpdateIcon.
    led.SetLine1State(4);
    QCOMPARE(led.CurrentIconName(), QStringLiteral("MONGG"));
    QVERIFY(TTrayStatusLED::LoadIcon(QStringLiteral("MONXX")).isNull());
}

void TestTrayStatusLED::iconPixels_data() {
    QTest::addColumn<QString>("name");
    for (const char* n :
         {"MONGG", "MONGY", "MONGR", "MONYG", "MONYY", "MONYR", "MONRG", "MONRY", "MONRR"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void TestTrayStatusLED::iconPixels() {
    QFETCH(QString, name);
    const QImage image = ResourceImage(name);
    QVERIFY2(!image.isNull(), qPrintable(TTrayStatusLED::IconResource(name)));
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.colorCount() > 0 && image.colorCount() <= 16);

    const QRgb grey = qRgb(192, 192, 192), white = qRgb(255, 255, 255), red = qRgb(255, 0, 0);
    const QRgb led1 = LedRgb(name[3]), led2 = LedRgb(name[4]);
    int markPixels = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = image.pixel(x, y);
            QCOMPARE(qAlpha(p), 255);
            const QRgb colour = p | 0xFF000000u;
            QRgb expected;
            if (x == 31 || y == 31)
                expected = white;
            else if (y >= 22 && y <= 27 && x >= 3 && x <= 13)
                expected = led1;
            else if (y >= 22 && y <= 27 && x >= 17 && x <= 27)
                expected = led2;
            else if (y < 16 && colour == red) {
                ++markPixels; // the mark
                continue;
            } else
                expected = grey;
            if (colour != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1,%2) is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(colour, 8, 16)
                                     .arg(expected, 8, 16)));
        }
    }
    QVERIFY2(markPixels >= 40, qPrintable(QString::number(markPixels)));
}

void TestTrayStatusLED::tipIsTheTitleCutTo63_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tip");
    const QString long80 = QStringLiteral(
        "Vigilon ISDN D-channel call monitor - line at home, in the office and elsewhere");
    QTest::newRow("short") << "Vigilon"
                           << "Vigilon";
    QTest::newRow("63") << QString(63, QLatin1Char('a')) << QString(63, QLatin1Char('a'));
    QTest::newRow("64") << QString(64, QLatin1Char('b')) << QString(63, QLatin1Char('b'));
    QTest::newRow("80") << long80 << long80.left(63);
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // two UTF-16 units
    QTest::newRow("character across the cut")
        << QString(62, QLatin1Char('c')) + clef << QString(62, QLatin1Char('c'));
}

void TestTrayStatusLED::tipIsTheTitleCutTo63() {
    QFETCH(QString, title);
    QFETCH(QString, tip);
    QCoreApplication::setApplicationName(title);
    QWidget form;
    TTrayStatusLED led(&form);
    QCoreApplication::setApplicationName(QStringLiteral("changed later"));
    QCOMPARE(led.Tip(), tip);
    QCOMPARE(led.TrayIcon()->toolTip(), tip);
    led.SetLine1State(2);
    led.UpdateIcon();
    QCOMPARE(led.TrayIcon()->toolTip(), tip);
}

void TestTrayStatusLED::tipSaysWhenTheControllerIsOutOfReach() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Vigilon"));
    QWidget form;
    TTrayStatusLED led(&form);
    QCoreApplication::setApplicationName(QStringLiteral("changed later"));
    led.SetConnected(false);
    const QString lost = QStringLiteral("Morvane Vigilon - no connection to the ISDN controller");
    QCOMPARE(led.Tip(), lost);
    QCOMPARE(led.TrayIcon()->toolTip(), lost);
    led.SetLine1State(lsRinging);
    led.UpdateIcon();
    QCOMPARE(led.TrayIcon()->toolTip(), lost);
    led.SetConnected(true);
    QCOMPARE(led.TrayIcon()->toolTip(), QStringLiteral("Morvane Vigilon"));
    // A long title keeps the cut: the note is what goes.
    QCOMPARE(TTrayStatusLED::TipText(QString(60, QLatin1Char('t')), false),
             QString(60, QLatin1Char('t')) + QStringLiteral(" - "));
}

void TestTrayStatusLED::tipNamesAServiceOutOfReach() {
    QCoreApplication::setApplicationName(QStringLiteral("Vigilon"));
    QWidget form;
    TTrayStatusLED led(&form);
    led.SetTipSuffix(QStringLiteral("2 missed calls"));
    led.SetStatusText(QStringLiteral("no connection to the MQTT broker"));
    QCOMPARE(led.TrayIcon()->toolTip(),
             QStringLiteral("Vigilon - no connection to the MQTT broker - 2 missed calls"));
    led.SetConnected(false);
    // Both do not fit: the source's state goes first, the service's is left
    // out rather than cut.
    QCOMPARE(led.TrayIcon()->toolTip(),
             QStringLiteral("Vigilon - no connection to the ISDN controller - 2 missed calls"));
    led.SetConnected(true);
    led.SetStatusText(QString());
    QCOMPARE(led.TrayIcon()->toolTip(), QStringLiteral("Vigilon - 2 missed calls"));
}

void TestTrayStatusLED::menuOrder() {
    QWidget form;
    TTrayStatusLED led(&form);
    QMenu* menu = led.PopupMenu();
    QVERIFY(menu);
    QVERIFY(menu->parent() == nullptr); // the component's own, not the form's
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0]->text(), QStringLiteral("&Restore"));
    QCOMPARE(actions[1]->text(), QStringLiteral("&Minimize"));
    QVERIFY(actions[2]->isSeparator());
    QCOMPARE(actions[3]->text(), QStringLiteral("&Exit"));
    // The icon's own context menu is not used: the component pops its menu up itself.
    QVERIFY(led.TrayIcon()->contextMenu() == nullptr);
}

void TestTrayStatusLED::minimizeAndRestore() {
    QWidget form;
    TTrayStatusLED led(&form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    led.PopupMenu()->actions()[1]->trigger(); // &Minimize
    QVERIFY(!form.isVisible());
    QVERIFY(led.TrayIcon()->isVisible());
    QCOMPARE(led.CurrentIconName(), QStringLiteral("MONGG"));

    form.setWindowState(Qt::WindowMinimized);
    led.PopupMenu()->actions()[0]->trigger(); // &Restore
    QVERIFY(form.isVisible());
    QVERIFY(!(form.windowState() & Qt::WindowMinimized));
    QVERIFY(led.TrayIcon()->isVisible());
}

void TestTrayStatusLED::doubleClickRestores() {
    QWidget form;
    TTrayStatusLED led(&form);
    QVERIFY(!form.isVisible());
    emit led.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!form.isVisible());
    emit led.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(form.isVisible());
    QVERIFY(!led.PopupMenu()->isVisible());
}

void TestTrayStatusLED::rightClickPopsMenuLeftOfPointer() {
    QWidget form;
    TTrayStatusLED led(&form);
    const QPoint pointer(600, 300);
    led.PopupMenuAt(pointer);
    QMenu* menu = led.PopupMenu();
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->geometry().right() + 1, pointer.x());
    QCOMPARE(menu->geometry().top(), pointer.y());
    menu->hide();

    QCursor::setPos(500, 200);
    emit led.TrayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->geometry().right() + 1, QCursor::pos().x());
    menu->hide();
    QVERIFY(!form.isVisible());
}

void TestTrayStatusLED::ownerMustBeAForm() {
    QObject plain;
    QWidget form;
    QWidget child(&form);
    QVERIFY_THROWS_EXCEPTION(EInvalidCast, TTrayStatusLED{nullptr});
    QVERIFY_THROWS_EXCEPTION(EInvalidCast, TTrayStatusLED{&plain});
    QVERIFY_THROWS_EXCEPTION(EInvalidCast, TTrayStatusLED{&child});
    QVERIFY(plain.children().isEmpty());
    QCOMPARE(form.children().size(), 1); // only the child widget
    try {
        TTrayStatusLED led(&plain);
    } catch (const EInvalidCast& e) {
        QCOMPARE(e.Message(), QStringLiteral("Invalid class typecast"));
    }
}

void TestTrayStatusLED::livesAndDiesWithItsForm() {
    auto* form = new QWidget;
    QPointer<TTrayStatusLED> led = new TTrayStatusLED(form);
    QCOMPARE(led->parent(), form);
    QCOMPARE(led->Form(), form);
    delete form;
    QVERIFY(led.isNull());
}

namespace {

// A form that hides itself instead of closing, as a tray program's window does.
class HidingForm : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        hide();
    }
};

} // namespace

void TestTrayStatusLED::exitEndsTheEventLoop() {
    HidingForm form;
    form.show();
    TTrayStatusLED led(&form);
    bool quitAsked = false;
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&] { quitAsked = true; });
    QTimer::singleShot(0, led.PopupMenu()->actions()[3], &QAction::trigger); // &Exit
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });      // not ended: fail
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quitAsked);
    QVERIFY(led.TrayIcon()->isVisible()); // the icon goes only with its form
}

QTEST_MAIN(TestTrayStatusLED)
#include "tst_TrayStatusLED.moc"
