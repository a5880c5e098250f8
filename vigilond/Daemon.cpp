#include "Daemon.h"

#include "CallCore.h"
#include "D3Access.h"
#include "ErrorHandler.h"
#include "InstanceLock.h"
#include "LineList.h"
#include "MessageBox.h"
#include "SettingsLocation.h"
#include "SourceSettings.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace vigilond {

const char* const Help =
    "Usage: vigilond [--config FILE] [--data-folder DIR] [--debug] [--help | --version]\n"
    "\n"
    "vigilond, the Vigilon call monitor without a display: it watches the ISDN\n"
    "line through the source that the settings name (a CAPI 2.0 controller's\n"
    "D-channel trace, a D-channel capture or a router's call monitor) and\n"
    "writes the main log, the caller list, the charge total and the call\n"
    "journal, and runs the journal's hooks, as vigilon does. What vigilon\n"
    "would show in a box goes to standard error, one line each.\n"
    "\n"
    "  --config FILE       the settings file (default: vigilon's own Vigilon.ini,\n"
    "                      $XDG_CONFIG_HOME/vigilon/Vigilon.ini when installed)\n"
    "  --data-folder DIR   where the journal and the missed-call count live\n"
    "                      (default: the folder of FILE with --config, else\n"
    "                      $XDG_DATA_HOME/vigilon when installed)\n"
    "  --debug             write the lines of vigilon's debug screen (every decoded\n"
    "                      field, what the source and the hooks say) to standard error\n"
    "  --help              show this text and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SIGTERM or SIGINT end it with every file saved; SIGHUP reads the settings\n"
    "again. More in the manual page: man vigilond\n";

std::optional<QString> ParseOptions(const QStringList& Arguments, TOptions& Options) {
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString& argument = Arguments.at(i);
        if (argument == QLatin1String("--debug")) {
            Options.Debug = true;
            continue;
        }
        QString* target = nullptr;
        QString name = argument;
        QString value;
        bool inlineValue = false;
        if (const qsizetype eq = argument.indexOf(QLatin1Char('=')); eq > 0) {
            name = argument.left(eq);
            value = argument.mid(eq + 1);
            inlineValue = true;
        }
        if (name == QLatin1String("--config"))
            target = &Options.SettingsFile;
        else if (name == QLatin1String("--data-folder"))
            target = &Options.DataFolder;
        else
            return QStringLiteral("unknown option %1").arg(argument);
        if (!inlineValue) {
            if (i + 1 >= Arguments.size())
                return QStringLiteral("%1 needs a value").arg(name);
            value = Arguments.at(++i);
        }
        if (value.isEmpty())
            return QStringLiteral("%1 needs a value").arg(name);
        *target = value;
    }
    return std::nullopt;
}

// The debug screen's lines, one by one on standard error.
class TStderrLines : public TLineSink {
public:
    void AddLine(QByteArrayView Line) override {
        std::fwrite(Line.data(), 1, size_t(Line.size()), stderr);
        std::fputc('\n', stderr);
    }
};

namespace {

void SayOnStderr(const QString& Text) {
    platform::StderrMessageBox({Text, QCoreApplication::applicationName(),
                                platform::MessageButtons::Ok, platform::MessageIcon::Error});
}

QString SourceName(int Kind) {
    switch (Kind) {
    case TSourceSettings::Capture:
        return QStringLiteral("the capture");
    case TSourceSettings::CallMonitor:
        return QStringLiteral("the router's call monitor");
    case TSourceSettings::Ncid:
        return QStringLiteral("the NCID server");
    default:
        return QStringLiteral("the ISDN controller");
    }
}

} // namespace

TDaemon::TDaemon(const TOptions& Options, QObject* AOwner) : QObject(AOwner) {
    FSetup.Location = SettingsLocation();
    // No window shows the logs or the debug screen: the files keep the logs.
    FSetup.Display = false;
    FSettingsFile = FSetup.Location.SettingsFile();
    if (!Options.SettingsFile.isEmpty()) {
        FSettingsFile = QFileInfo(Options.SettingsFile).absoluteFilePath();
        FSetup.SettingsFile = FSettingsFile;
        FSetup.DataFolder = QFileInfo(FSettingsFile).absolutePath();
    }
    if (!Options.DataFolder.isEmpty())
        FSetup.DataFolder = QFileInfo(Options.DataFolder).absoluteFilePath();
    FDebug = Options.Debug;
}

TDaemon::~TDaemon() {
    Stop();
}

bool TDaemon::Start() {
    // One program per settings file: a second one says so and ends before
    // it reads or writes anything.
    FLock = std::make_unique<platform::TInstanceLock>(FSettingsFile);
    if (!FLock->Acquired()) {
        FLock->ReportHeldElsewhere(QStringLiteral("Vigilon"));
        FLock.reset();
        return false;
    }
    FEngine = std::make_unique<TMonitorEngine>(FSetup);
    if (FDebug) {
        FDebugLines = std::make_unique<TStderrLines>();
        FEngine->Decoder()->SetMirrorLines(FDebugLines.get());
    }
    // Errors the parts meet between events: a line each, after the event.
    connect(FEngine.get(), &TMonitorEngine::ErrorReported, this, &SayOnStderr,
            Qt::QueuedConnection);
    connect(FEngine.get(), &TMonitorEngine::SourceStarted, this, [this](int Kind) {
        FSourceKind = Kind;
        FConnected = true;
    });
    connect(FEngine.get(), &TMonitorEngine::ConnectedChanged, this, &TDaemon::ConnectedChanged);
    // What the desktop's tray tip would show of the services (the MQTT
    // broker): a line when it changes.
    connect(FEngine.get(), &TMonitorEngine::StatusReported, this, [](const QString& Message, bool) {
        if (!Message.isEmpty())
            SayOnStderr(Message);
    });
    new platform::TTerminationSignals([this](int Number) { Signal(Number); }, this);
    platform::HandleErrors([this] { FEngine->Start(); });
    return true;
}

void TDaemon::ConnectedChanged(bool Connected) {
    // What the desktop shows in the tray tip: said when it changes.
    if (Connected == FConnected)
        return;
    FConnected = Connected;
    SayOnStderr(Connected ? QStringLiteral("connected to %1").arg(SourceName(FSourceKind))
                          : QStringLiteral("no connection to %1").arg(SourceName(FSourceKind)));
}

void TDaemon::Signal(int Number) {
    if (Number == SIGHUP) {
        platform::HandleErrors([this] { FEngine->ApplySettings(); });
        return;
    }
    QCoreApplication::quit();
}

int TDaemon::Stop() {
    if (!FEngine)
        return 0;
    const QStringList failures = FEngine->Stop();
    for (const QString& failure : failures)
        SayOnStderr(failure);
    FEngine.reset();
    FDebugLines.reset();
    FLock.reset();
    return failures.isEmpty() ? 0 : 1;
}

} // namespace vigilond
