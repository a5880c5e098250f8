// Benchmark of the writes between the calls (not a test): with a main log of
// 1,000,000 lines and a caller list of 250,000 that a long life has grown,
// what one call costs on disk and how long the GUI thread is held by its
// handling and by the save that follows it. The save is run as the save
// timer runs it. Bytes are read from /proc/self/io: wchar (what was handed to
// write calls) and write_bytes (what went to the disk). One row per case:
//
// - canonical: the files as saving leaves them (every line ends in CR LF);
// - other line ends: the main log read with LF line ends, which the first
//   save writes whole once, and appends after;
// - no charge: canonical, calls without a charge announcement, so the
//   settings file (the charge total, written as one atomic replacement that
//   waits for the disk on the GUI thread) is not written: the lists alone.
//
//   vigilon-saves-bench [folder] [lines]   (default: a temporary folder, 1000000)
#include "CallCore.h"
#include "ConfigRead.h"
#include "NumberToText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

struct TIo {
    quint64 WChar = 0;
    quint64 WriteBytes = 0;
};

TIo ReadIo() {
    QFile file(QStringLiteral("/proc/self/io"));
    TIo io;
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("wchar: "))
            io.WChar = line.mid(7).toULongLong();
        else if (line.startsWith("write_bytes: "))
            io.WriteBytes = line.mid(13).toULongLong();
    }
    return io;
}

void WriteLines(const QString& path, qsizetype count, const char* end) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray line =
        QByteArray("16 Dec 2026 10:00:00 [1]   Cause: Normal call clearing") + end;
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block += line;
    for (qsizetype i = 0; i < count; i += 1000)
        file.write(block.constData(), line.size() * std::min<qsizetype>(1000, count - i));
    // On the disk already, as the files of a long life are.
    file.flush();
    ::fsync(file.handle());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const qsizetype lines = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1000000;
    constexpr int Calls = 20;
    std::printf("main log of %lld lines, caller list of %lld, %d calls, each followed by a save\n",
                static_cast<long long>(lines), static_cast<long long>(lines / 4), Calls);
    std::printf("%-16s %11s %11s %11s %13s %13s %13s %9s\n", "case", "wchar/call", "disk/call",
                "max wchar", "max stall ms", "first call ms", "later max ms", "end ms");
    struct TCase {
        const char* Name;
        const char* End;
        bool Charge;
    };
    for (const TCase& c : {TCase{"canonical", "\r\n", true}, TCase{"other line ends", "\n", true},
                           TCase{"no charge", "\r\n", false}}) {
        const char* end = c.End;
        WriteLines(folder + QStringLiteral("/main.log"), lines, end);
        WriteLines(folder + QStringLiteral("/callers.txt"), lines / 4, "\r\n");
        QFile ini(folder + QStringLiteral("/Vigilon.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            qFatal("cannot write the settings");
        ini.write("[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveMainLog=1\r\n"
                  "MainLogFile=main.log\r\nAutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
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

        quint64 wchar = 0;
        quint64 disk = 0;
        quint64 maxWchar = 0;
        qint64 maxStall = 0;
        qint64 firstSave = 0;
        qint64 laterStall = 0;
        for (int call = 0; call < Calls; ++call) {
            const TIo before = ReadIo();
            QElapsedTimer took;
            took.start();
            core.IncomingCall(1, "5551", "0301234567");
            core.Connect(1);
            core.AOCDCharge(1, 2);
            core.OnlineTimerTimer();
            core.Disconnect(1, 16);
            if (c.Charge)
                core.AOCECharge(1, 3);
            core.SaveChanges();
            const qint64 stall = took.nsecsElapsed();
            const TIo after = ReadIo();
            if (call == 0)
                firstSave = stall;
            else
                laterStall = std::max(laterStall, stall);
            maxStall = std::max(maxStall, stall);
            wchar += after.WChar - before.WChar;
            disk += after.WriteBytes - before.WriteBytes;
            maxWchar = std::max(maxWchar, after.WChar - before.WChar);
        }
        QElapsedTimer took;
        took.start();
        core.WriteEndOfRun();
        std::printf("%-16s %11llu %11llu %11llu %13.2f %13.2f %13.2f %9.2f\n", c.Name,
                    static_cast<unsigned long long>(wchar / Calls),
                    static_cast<unsigned long long>(disk / Calls),
                    static_cast<unsigned long long>(maxWchar), double(maxStall) / 1e6,
                    double(firstSave) / 1e6, double(laterStall) / 1e6,
                    double(took.nsecsElapsed()) / 1e6);
    }
    return 0;
}
