#pragma once

// vigilond's run: the command line, the lock on the settings file, the
// engine, and the signals. Everything the desktop program would show in a
// box goes to standard error, one line each ("vigilond: <text>"), so under
// systemd it lands in the journal.
//
// SIGTERM and SIGINT end the run: the source stops, every open call gets its
// journal row, and the logs, the total and the settings are written before
// the program ends. SIGHUP reads the settings file again (the source
// included, which starts anew when its settings changed).

#include "MonitorEngine.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace platform {
class TInstanceLock;
}

namespace vigilond {

struct TOptions {
    // --config FILE: the settings file; empty: where vigilon keeps its own.
    QString SettingsFile;
    // --data-folder DIR: the journal and the missed-call count; empty: the
    // settings file's folder with --config, else vigilon's data folder.
    QString DataFolder;
    // --debug: the lines of vigilon's debug screen (every field of every
    // message, what the source and the hooks say) on standard error.
    bool Debug = false;
};

// The options of Arguments (without the program's name). An error is a text
// for standard error; none when the line is good.
std::optional<QString> ParseOptions(const QStringList& Arguments, TOptions& Options);

// The usage text (--help).
extern const char* const Help;

class TDaemon : public QObject {
    Q_OBJECT
public:
    explicit TDaemon(const TOptions& Options, QObject* AOwner = nullptr);
    ~TDaemon() override;

    // Takes the lock and starts the engine. False when another program runs
    // on the same settings file (said on standard error): the run ends at
    // once, without touching anything.
    bool Start();
    // The end of the run; the exit status.
    int Stop();

    TMonitorEngine* Engine() const { return FEngine.get(); }
    const QString& SettingsFile() const { return FSettingsFile; }

private:
    void Signal(int Number);
    void ConnectedChanged(bool Connected);

    TEngineSetup FSetup;
    bool FDebug = false;
    std::unique_ptr<class TStderrLines> FDebugLines;
    QString FSettingsFile;
    std::unique_ptr<platform::TInstanceLock> FLock;
    std::unique_ptr<TMonitorEngine> FEngine;
    bool FConnected = true;
    int FSourceKind = 0;
};

} // namespace vigilond
