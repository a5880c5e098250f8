// Benchmark of the call core (not a test): what one call costs the GUI
// thread, and what writing the files between the calls costs, with main logs
// and caller lists that a long life has grown to 10,000, 100,000 and
// 1,000,000 lines. Prints one row per size; the save delay column is how far
// behind the calls the files may then be.
//
//   vigilon-core-bench [folder]    (default: a temporary folder)
#include "CallCore.h"
#include "ConfigRead.h"
#include "NumberToText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void writeLines(const QString& path, qsizetype count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray line = "16 Dec 2026 10:00:00 [1]   Cause: Normal call clearing\r\n";
    for (qsizetype i = 0; i < count; ++i)
        file.write(line);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    std::printf("%12s %14s %14s %14s\n", "log lines", "call (us)", "save (ms)", "delay (ms)");
    for (const qsizetype lines : {qsizetype(10000), qsizetype(100000), qsizetype(1000000)}) {
        writeLines(folder + QStringLiteral("/main.log"), lines);
        writeLines(folder + QStringLiteral("/callers.txt"), lines / 4);
        QFile ini(folder + QStringLiteral("/Vigilon.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            qFatal("cannot write the settings");
        ini.write("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
                  "AutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
                  "[Number-mapping]\r\n0301234567=Office\r\n");
        ini.close();
        TConfigRead settings(nullptr);
        settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
        settings.SetBaseFolder(folder);
        TNumberToText names(nullptr);
        names.SetIniFileName(QStringLiteral("Vigilon.ini"));
        names.SetBaseFolder(folder);
        TCallCore core(&settings, TNameLookups::Of(&names));
        core.ReadConfig();
        core.LoadAutoSavedLists();

        constexpr int Calls = 200;
        QElapsedTimer timer;
        timer.start();
        for (int call = 0; call < Calls; ++call) {
            const int32_t cr = call % 100 + 1;
            core.IncomingCall(cr, "5551", "0301234567");
            core.Connect(cr);
            core.AOCDCharge(cr, 2);
            core.OnlineTimerTimer();
            core.Disconnect(cr, 16);
            core.AOCECharge(cr, 3);
        }
        const double callMicroseconds = double(timer.nsecsElapsed()) / 1000.0 / Calls;
        constexpr int Saves = 5;
        timer.restart();
        for (int save = 0; save < Saves; ++save) {
            core.IncomingCall(1, "5551", "0301234567");
            core.Disconnect(1, 16);
            core.SaveChanges();
        }
        const double saveMilliseconds = double(timer.nsecsElapsed()) / 1e6 / Saves;
        std::printf("%12lld %14.1f %14.1f %14d\n", static_cast<long long>(lines), callMicroseconds,
                    saveMilliseconds, core.SaveTimer()->interval());
        core.WriteEndOfRun();
    }
    return 0;
}
