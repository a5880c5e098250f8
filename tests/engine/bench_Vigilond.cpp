// Benchmark of vigilond as a home server runs it: the real program, a router's
// call monitor played by this program over 127.0.0.1, the main log, the
// caller list and the journal on. Prints vigilond's resident memory idle and
// after each block of calls, and how fast it took them. Not run by ctest.
//
//   bench_vigilond [CALLS_PER_BLOCK [BLOCKS]]     (default 10000 3)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// The resident set of a process in kB, from /proc.
long ResidentKb(qint64 Pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

qsizetype LineCount(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// Waits (serving the event loop) until Done or the time is up.
template <class TDone> bool WaitFor(TDone Done, int TimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int perBlock = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int blocks = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    QTcpServer router;
    if (!router.listen(QHostAddress::LocalHost))
        return 1;
    const QString ini = dir.filePath(QStringLiteral("Vigilon.ini"));
    QFile settings(ini);
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
                   "AutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
                   "AutoSaveConnectionSummary=1\r\n"
                   "[Number-mapping]\r\n0301234567=Alice\r\n[MSN-mapping]\r\n5551=Office\r\n"
                   "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                   QByteArray::number(router.serverPort()) + "\r\n");
    settings.close();

    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral(VIGILOND_EXE), {QStringLiteral("--config"), ini});
    if (!daemon.waitForStarted() || !router.waitForNewConnection(20000))
        return 1;
    std::unique_ptr<QTcpSocket> peer(router.nextPendingConnection());
    WaitFor([] { return false; }, 2000); // settles
    std::printf("vigilond resident memory idle: %.1f MB\n",
                double(ResidentKb(daemon.processId())) / 1024.0);

    const QString journal = dir.filePath(QStringLiteral("calls.csv"));
    int id = 0;
    for (int block = 1; block <= blocks; ++block) {
        QElapsedTimer took;
        took.start();
        QByteArray lines;
        for (int i = 0; i < perBlock; ++i, ++id) {
            const QByteArray n = QByteArray::number(id);
            const QByteArray caller = i % 2 ? "0301234567" : "04" + QByteArray::number(1000000 + i);
            lines += "03.01.27 10:00:00;RING;" + n + ";" + caller +
                     ";5551;SIP0;\n"
                     "03.01.27 10:00:01;CONNECT;" +
                     n + ";0;" + caller +
                     ";\n"
                     "03.01.27 10:00:09;DISCONNECT;" +
                     n + ";8;\n";
            if (lines.size() > 60000 || i + 1 == perBlock) {
                peer->write(lines);
                lines.clear();
                while (peer->bytesToWrite() > 0)
                    peer->waitForBytesWritten(1000);
            }
        }
        const qsizetype rows = 1 + qsizetype(id);
        if (!WaitFor([&] { return LineCount(journal) >= rows; }, 120000)) {
            std::printf("the journal did not reach %lld rows\n", static_cast<long long>(rows));
            return 1;
        }
        const double seconds = double(took.elapsed()) / 1000.0;
        const long busy = ResidentKb(daemon.processId());
        // The logs are written a second after a change at most.
        WaitFor([] { return false; }, 2000);
        std::printf("after %6d calls: resident memory %.1f MB at once, %.1f MB two seconds "
                    "later; the block took %.2f s (%.0f calls a second, %.0f events a second)\n",
                    id, double(busy) / 1024.0, double(ResidentKb(daemon.processId())) / 1024.0,
                    seconds, perBlock / seconds, 3 * perBlock / seconds);
        std::fflush(stdout);
    }
    QElapsedTimer ending;
    ending.start();
    daemon.terminate();
    daemon.waitForFinished(20000);
    std::printf("ended %lld ms after SIGTERM, exit status %d\n",
                static_cast<long long>(ending.elapsed()), daemon.exitCode());
    return 0;
}
