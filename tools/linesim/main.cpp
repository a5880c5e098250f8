// linesim: a virtual ISDN basic-rate line that serves CAPI over TCP the way
// libcapi20's "fritzbox" remote driver expects, and plays a scenario on it.
#include "CommandLine.h"
#include "LineSimulator.h"
#include "TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int Fail(const QString& Text, int Code = 2) {
    std::fprintf(stderr, "linesim: %s\n", Text.toLocal8Bit().constData());
    return Code;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("linesim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(platform::ProgramVersion()));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A virtual ISDN basic-rate line: serves CAPI 2.0 over TCP as libcapi20's\n"
        "\"fritzbox\" remote driver speaks it (~/.capi20rc: REMOTE fritzbox HOST PORT)\n"
        "and plays a scenario of D-channel messages and calls on it."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    parser.addOptions({listen, scenario, speed, loop, record, start});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument '%1' (see --help)")
                        .arg(parser.positionalArguments().first()));

    linesim::TOptions options;
    const QString where = parser.value(listen);
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? where.mid(colon + 1).toUInt(&portOk) : 0;
    QHostAddress address(colon > 0 ? where.left(colon) : QString());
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

    linesim::TScenario play;
    if (parser.isSet(scenario)) {
        QFile file(parser.value(scenario));
        if (!file.open(QIODevice::ReadOnly))
            return Fail(
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        QString error;
        auto parsed = linesim::TScenario::Parse(file.readAll(), file.fileName(), error);
        if (!parsed)
            return Fail(error);
        play = std::move(*parsed);
    }

    linesim::TLineSimulator simulator(std::move(play), options);
    QString error;
    if (!simulator.Start(error))
        return Fail(error, 1);
    platform::QuitOnTerminationSignals();
    std::printf("linesim: listening on %s:%u\n", qPrintable(simulator.ListenAddress().toString()),
                unsigned(simulator.ListenPort()));
    std::fflush(stdout);
    return app.exec();
}
