// The tray icon in a real notification area: the test starts its own X
// server (Xvfb, on a display number it picks itself) and a tray host
// (trayer), then runs with Qt's X11 platform against them.

#include "TrayStatusLED.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString gDisplay; // ":N" of our X server, empty when there is none

struct Child {
    pid_t pid = -1;
    void Stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Starts Xvfb; it writes the display number it chose to the pipe.
bool StartXvfb(const QString& xvfb, Child& server) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    server.pid = ::fork();
    if (server.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive the test
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string path = xvfb.toStdString();
        ::execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (server.pid < 0) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return false;
    gDisplay = QStringLiteral(":") + QString::fromStdString(number);
    return true;
}

bool StartTrayer(const QString& trayer, Child& host) {
    host.pid = ::fork();
    if (host.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string path = trayer.toStdString();
        ::execl(path.c_str(), "trayer", "--edge", "top", "--align", "right", "--widthtype",
                "request", "--height", "32", "--SetDockType", "true", "--transparent", "false",
                "--tint", "0x000000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return host.pid > 0;
}

// The colour at a point of the icon given in its own 32 x 32 pixel grid.
QColor IconPixel(const QImage& shot, double x, double y) {
    return shot.pixelColor(int(x * shot.width() / 32.0), int(y * shot.height() / 32.0));
}

bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Where the icon's picture lies on the screen, once the tray host has
// embedded the icon; empty before. Qt reports the embedded icon
// window's place relative to the tray host's socket, so ask the X server
// (xwininfo) for its absolute place; the window draws the picture as the
// largest square centred in it.
QRect IconOnScreen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0 || !w->isVisible())
            continue;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), gDisplay);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-stats"),
                                             QStringLiteral("-id"), QString::number(w->winId())});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return {};
        int x = -1, y = -1, width = 0, height = 0;
        bool embedded = false;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const QByteArray t = line.trimmed();
            // Embedded: the tray host's socket window is the parent, not the root.
            if (t.startsWith("Parent window id:") && !t.contains("(the root window)"))
                embedded = true;
            const auto value = [&](const char* key, int& out) {
                if (t.startsWith(key))
                    out = t.mid(qstrlen(key)).trimmed().toInt();
            };
            value("Absolute upper-left X:", x);
            value("Absolute upper-left Y:", y);
            value("Width:", width);
            value("Height:", height);
        }
        const int side = std::min(width, height);
        if (!embedded || x < 0 || y < 0 || side <= 0)
            return {};
        return QRect(x + (width - side) / 2, y + (height - side) / 2, side, side);
    }
    return {};
}

QImage GrabIcon() {
    const QRect r = IconOnScreen();
    if (r.isEmpty())
        return {};
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage();
}

// Centres of the two LEDs (columns 3..13 and 17..27, rows 22..27).
constexpr double Led1X = 8.5, Led2X = 22.5, LedY = 25.0;

bool RunXdotool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), gDisplay);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

} // namespace

class TestTrayX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void iconIsEmbeddedAndFollowsUpdateIcon();
    void clicksOnTheIcon();
};

void TestTrayX11::initTestCase() {
    if (gDisplay.isEmpty())
        QSKIP("Xvfb is not installed");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);
}

void TestTrayX11::iconIsEmbeddedAndFollowsUpdateIcon() {
    QWidget form;
    TTrayStatusLED led(&form);
    // Embedded: the tray host gave the icon a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(led.TrayIcon()->geometry().width() > 0, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(!IconOnScreen().isEmpty(), 40000);
    QVERIFY2(IconOnScreen().bottom() < 40, "the icon is not in the panel at the top edge");

    const QColor green(0, 255, 0), yellow(255, 255, 0), red(255, 0, 0), grey(192, 192, 192);
    QTRY_VERIFY_WITH_TIMEOUT(Near(IconPixel(GrabIcon(), Led1X, LedY), green), 10000);
    QImage shot = GrabIcon();
    QVERIFY(Near(IconPixel(shot, Led2X, LedY), green));
    QVERIFY(Near(IconPixel(shot, 15.5, LedY), grey)); // between the LEDs

    led.SetLine1State(2);
    led.SetLine2State(4);
    led.UpdateIcon();
    QTRY_VERIFY_WITH_TIMEOUT(Near(IconPixel(GrabIcon(), Led1X, LedY), yellow), 10000);
    shot = GrabIcon();
    QVERIFY(Near(IconPixel(shot, Led2X, LedY), red));

    led.SetLine1State(9);
    led.SetLine2State(1);
    led.UpdateIcon();
    QTRY_VERIFY_WITH_TIMEOUT(Near(IconPixel(GrabIcon(), Led1X, LedY), green), 10000);
    QVERIFY(Near(IconPixel(GrabIcon(), Led2X, LedY), yellow));
}

void TestTrayX11::clicksOnTheIcon() {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    QWidget form;
    form.resize(200, 100);
    TTrayStatusLED led(&form);
    QTRY_VERIFY_WITH_TIMEOUT(!IconOnScreen().isEmpty(), 40000);
    const QPoint centre = IconOnScreen().center();

    // A right click pops the menu up with its right edge at the pointer (the
    // icon sits at the right end of the panel, so the menu fits to its left).
    QVERIFY(RunXdotool(
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    QVERIFY(RunXdotool({QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(led.PopupMenu()->isVisible(), 10000);
    QCOMPARE(led.PopupMenu()->geometry().right() + 1, centre.x());
    QCOMPARE(led.PopupMenu()->geometry().top(), centre.y());
    QVERIFY(!form.isVisible());
    led.PopupMenu()->hide();

    // A double click brings the hidden form back.
    QVERIFY(!form.isVisible());
    QVERIFY(RunXdotool(
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    QVERIFY(RunXdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 10000);
}

int main(int argc, char** argv) {
    Child server, host;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    int result = 1;
    if (xvfb.isEmpty()) {
        // Nothing to test against: every test skips.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        TestTrayX11 test;
        return QTest::qExec(&test, argc, argv);
    }
    if (!StartXvfb(xvfb, server)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        server.Stop();
        return 1;
    }
    qputenv("DISPLAY", gDisplay.toLocal8Bit());
    if (trayer.isEmpty() || !StartTrayer(trayer, host)) {
        std::fprintf(stderr, "the tray host trayer did not start\n");
        host.Stop();
        server.Stop();
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    {
        QApplication app(argc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("Vigilon"));
        TestTrayX11 test;
        result = QTest::qExec(&test, argc, argv);
    }
    host.Stop();
    server.Stop();
    return result;
}

#include "tst_TrayX11.moc"
