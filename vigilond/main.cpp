// vigilond: the Vigilon call monitor without a display. It watches the line
// as vigilon does and writes the same files; see Daemon.h.
#include "CommandLine.h"
#include "Daemon.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (const auto answered = platform::AnswerHelpOrVersion(argc, argv, "vigilond", vigilond::Help))
        return *answered;
    QCoreApplication app(argc, argv);
    // The caption of every line on standard error.
    QCoreApplication::setApplicationName(QStringLiteral("vigilond"));
    vigilond::TOptions options;
    if (const auto error = vigilond::ParseOptions(app.arguments().mid(1), options)) {
        std::fprintf(
            stderr, "vigilond: %s\n%s", error->toLocal8Bit().constData(),
            "Usage: vigilond [--config FILE] [--data-folder DIR] [--debug] [--help | --version]\n");
        return 2;
    }
    vigilond::TDaemon daemon(options);
    if (!daemon.Start())
        return 0;
    app.exec();
    return daemon.Stop();
}
