// linesim: a virtual ISDN basic-rate line that serves CAPI over TCP the way
// libcapi20's "fritzbox" remote driver expects, and plays a scenario on it.
#include "CommandLine.h"
#include "LineOutputs.h"
#include "LineSimulator.h"
#include "TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Returns the exit code so that main can end with a single "return Fail(...)". Code 2, the
// default, stands for a bad command line or scenario; main passes 1 when a server cannot start.
// The text goes to standard error in either case, so it never lands in a capture written to
// standard output.
int Fail(const QString& Text, int Code = 2) {
    std::fprintf(stderr, "linesim: %s\n", Text.toLocal8Bit().constData());
    return Code;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Set before the parser runs, because --help and --version print them from inside process().
    QCoreApplication::setApplicationName(QStringLiteral("linesim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(platform::ProgramVersion()));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A virtual ISDN basic-rate line: serves CAPI 2.0 over TCP as libcapi20's\n"
        "\"fritzbox\" remote driver speaks it (~/.capi20rc: REMOTE fritzbox HOST PORT)\n"
        "and plays a scenario of D-channel messages and calls on it."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The defaults are given as text and take the same path through the checks below as typed
    // values do, so a changed default must still pass them.
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to serve on (default 127.0.0.1:5031; "
                       "port 0 picks a free port)."),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:5031"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("The scenario file to play."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption speed(
        QStringLiteral("speed"),
        QStringLiteral("Time runs FACTOR times as fast (default 1; 0 = no pauses)."),
        QStringLiteral("FACTOR"), QStringLiteral("1"));
    const QCommandLineOption loop(QStringLiteral("loop"),
                                  QStringLiteral("Play the scenario again and again."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Write every message received from applications to FILE "
                       "(one line each: ApplID, name, hex bytes)."),
        QStringLiteral("FILE"));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("When playback starts: trace (an application switches the "
                       "trace on; default), listen (an application listens for "
                       "calls), now."),
        QStringLiteral("WHEN"), QStringLiteral("trace"));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Also write the D channel as a pcap LINUX_LAPD capture, flushed per "
                       "frame, to FILE (a file or a named pipe) or '-' (standard output)."),
        QStringLiteral("FILE"));
    const QCommandLineOption callMonitor(
        QStringLiteral("call-monitor"),
        QStringLiteral("Also serve the calls as a router's call monitor (text lines) on "
                       "ADDR:PORT; port 0 picks a free port."),
        QStringLiteral("ADDR:PORT"));
    parser.addOptions({listen, scenario, speed, loop, record, start, capture, callMonitor});
    // Prints help or version, or reports an unknown option, and ends the program right here in
    // those cases. The code below therefore sees only options the parser knows.
    parser.process(app);
    // Everything is passed through options. "linesim demo.txt" stops here instead of serving a
    // line that silently plays nothing.
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument '%1' (see --help)")
                        .arg(parser.positionalArguments().first()));

    linesim::TOptions options;
    const QString where = parser.value(listen);
    // Splits at the last colon, since an IPv6 address has colons of its own: "::1:5031" gives
    // "::1" and 5031. With no colon, or nothing before it, portOk stays false and the value is
    // refused below.
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? where.mid(colon + 1).toUInt(&portOk) : 0;
    QHostAddress address(colon > 0 ? where.left(colon) : QString());
    // The range is checked while the port is still a uint: cut down to 16 bits, 65536 would turn
    // into 0 and quietly pick a free port. QHostAddress parses numeric addresses only and looks up
    // no names, so "localhost" is null here.
    if (!portOk || port > 65535 || address.isNull())
        return Fail(
            QStringLiteral("--listen wants ADDR:PORT with a numeric address, e.g. 127.0.0.1:0"));
    if (!address.isLoopback())
        std::fprintf(stderr,
                     "linesim: warning: serving CAPI on %s, which is not a loopback address\n",
                     qPrintable(address.toString()));
    options.Address = address;
    options.Port = quint16(port);

    bool speedOk = false;
    // Zero is a valid speed: TScenarioPlayer divides by the speed only when it is above 0 and
    // otherwise skips the waiting.
    options.Speed = parser.value(speed).toDouble(&speedOk);
    if (!speedOk || options.Speed < 0 || options.Speed > 1e6)
        return Fail(QStringLiteral("--speed wants a factor from 0 to 1000000"));
    options.Loop = parser.isSet(loop);
    options.RecordPath = parser.value(record);
    const QString when = parser.value(start);
    if (when == QLatin1String("trace"))
        options.Start = linesim::TOptions::TStart::Trace;
    else if (when == QLatin1String("listen"))
        options.Start = linesim::TOptions::TStart::Listen;
    else if (when == QLatin1String("now"))
        options.Start = linesim::TOptions::TStart::Now;
    else
        return Fail(QStringLiteral("--start wants trace, listen or now"));

    // Stays empty without --scenario. TScenarioPlayer reports an empty scenario as finished as
    // soon as playback starts, even when it is told to loop.
    linesim::TScenario play;
    if (parser.isSet(scenario)) {
        QFile file(parser.value(scenario));
        if (!file.open(QIODevice::ReadOnly))
            return Fail(
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        QString error;
        // The file name is handed over only for the message: Parse puts it and the line number in
        // front of the error, so Fail can print it as it is.
        auto parsed = linesim::TScenario::Parse(file.readAll(), file.fileName(), error);
        if (!parsed)
            return Fail(error);
        play = std::move(*parsed);
    }

    // Having a value is what switches the call monitor on further down. It is parsed here, before
    // anything listens, so that a mistyped address ends with code 2 and no port opened.
    std::optional<QHostAddress> monitorAddress;
    quint16 monitorPort = 0;
    if (parser.isSet(callMonitor)) {
        const QString at = parser.value(callMonitor);
        const int sep = at.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint p = sep > 0 ? at.mid(sep + 1).toUInt(&ok) : 0;
        const QHostAddress a(sep > 0 ? at.left(sep) : QString());
        if (!ok || p > 65535 || a.isNull())
            return Fail(QStringLiteral("--call-monitor wants ADDR:PORT with a numeric address"));
        monitorAddress = a;
        monitorPort = quint16(p);
    }
    // With "--capture -" standard output carries the pcap bytes, and a status line among them
    // would break the capture. All status text then moves to standard error. Without the option
    // the value is empty and the comparison fails.
    options.StatusToStderr = parser.value(capture) == QLatin1String("-");
    FILE* status = options.StatusToStderr ? stderr : stdout;

    // The outputs are declared after the simulator and so are destroyed before it. Keep that
    // order: their OnReady callbacks hold a reference to the simulator.
    linesim::TLineSimulator simulator(std::move(play), options);
    std::unique_ptr<linesim::TCaptureOutput> captureOut;
    std::unique_ptr<linesim::TCallMonitorOutput> monitorOut;
    if (parser.isSet(capture))
        captureOut = std::make_unique<linesim::TCaptureOutput>(parser.value(capture));
    if (monitorAddress)
        monitorOut = std::make_unique<linesim::TCallMonitorOutput>(*monitorAddress, monitorPort);
    // Both hooks are set before Start, and they look at the pointers on each call because either
    // output may be switched off.
    simulator.OnEvent = [&](const linesim::TLineEvent& Event) {
        if (captureOut)
            captureOut->Event(Event);
        if (monitorOut)
            monitorOut->Event(Event);
    };
    simulator.OnDrop = [&](int64_t RefuseMs) {
        if (captureOut)
            captureOut->Drop(RefuseMs);
        if (monitorOut)
            monitorOut->Drop(RefuseMs);
    };
    QString error;
    // The line is started before the call monitor, whose OnReady callback calls into the
    // simulator.
    if (!simulator.Start(error))
        return Fail(error, 1);
    if (monitorOut) {
        // Set before Start so that an early client is not missed. An observer that is ready counts
        // as an application switching the trace on: it can start playback or end a wait for the
        // trace.
        monitorOut->OnReady = [&simulator] { simulator.ObserverReady(); };
        if (!monitorOut->Start(error))
            return Fail(error, 1);
    }
    platform::QuitOnTerminationSignals();
    std::fprintf(status, "linesim: listening on %s:%u\n",
                 qPrintable(simulator.ListenAddress().toString()),
                 unsigned(simulator.ListenPort()));
    if (monitorOut)
        std::fprintf(status, "linesim: call monitor on %s:%u\n",
                     qPrintable(monitorAddress->toString()), unsigned(monitorOut->Port()));
    // Standard output is buffered in blocks when it goes to a pipe. Without the flush, a program
    // that starts linesim and reads the port from this line could wait for ever.
    std::fflush(status);
    // Comes last because a capture that is ready at once may set off playback; the lines with the
    // ports are out by then.
    if (captureOut) {
        captureOut->OnReady = [&simulator] { simulator.ObserverReady(); };
        captureOut->Start();
    }
    return app.exec();
}
