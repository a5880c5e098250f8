// Figures for the settings file at growing sizes: one name lookup (the last
// entry of the table of numbers, and a number that is missing), one read of
// the whole settings record, and the listing of the whole table of numbers
// with its names (as the preferences dialog loads it). Every call reads the file anew, so the cost
// follows the file's size. Run by hand: bin/bench_config [repetitions]

#include "ConfigRead.h"
#include "IniFile.h"
#include "NumberToText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// The CPU time of the process (it has one thread), user and kernel.
double CpuMicroseconds() {
    return double(std::clock()) * 1e6 / double(CLOCKS_PER_SEC);
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The median cost of one call in microseconds: the CPU time (user and
// kernel, so the file read counts; steady on a busy machine) and the
// wall-clock time.
struct Cost {
    double cpuUs;
    double wallUs;
};

Cost MedianCost(int repetitions, const std::function<void()>& call) {
    std::vector<double> cpu;
    std::vector<double> wall;
    call(); // the file into the page cache
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        const double cpuStart = CpuMicroseconds();
        timer.start();
        call();
        wall.push_back(double(timer.nsecsElapsed()) / 1000.0);
        cpu.push_back(CpuMicroseconds() - cpuStart);
    }
    return {Median(cpu), Median(wall)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    TConfigRead config(nullptr);
    config.SetBaseFolder(dir.path());
    config.SetIniFileName(QStringLiteral("Vigilon.ini"));
    TNumberToText names(nullptr);
    names.SetBaseFolder(dir.path());
    names.SetIniFileName(QStringLiteral("Vigilon.ini"));

    std::printf("median of %d calls, CPU time (wall-clock time in brackets), in us;\n"
                "the table of numbers stands before the settings sections\n",
                repetitions);
    std::printf("%8s %9s %20s %20s %20s %16s %20s\n", "entries", "file KB", "lookup, last entry",
                "lookup, missing", "CurrentConfig", "CurrentConfig/KB", "whole table");
    for (const int entries : {100, 1000, 10000, 50000, 100000}) {
        QByteArray file = "[Number-mapping]\r\n";
        for (int i = 0; i < entries; ++i)
            file += "004930" + QByteArray::number(1000000 + i) + "=Caller number " +
                    QByteArray::number(i) + "\r\n";
        file += "[MSN-mapping]\r\n55=Fax\r\n";
        QFile out(config.FileName());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
            return 1;
        out.close();
        config.SetCurrentConfig(DefaultMonitorConfig());
        const double kb = double(QFile(config.FileName()).size()) / 1024.0;

        const QByteArray last = "004930" + QByteArray::number(1000000 + entries - 1);
        if (names.NumberToText(last, false) != "Caller number " + QByteArray::number(entries - 1))
            return 1;
        const Cost lastEntry =
            MedianCost(repetitions, [&] { (void)names.NumberToText(last, false); });
        const Cost missing =
            MedianCost(repetitions, [&] { (void)names.NumberToText("0815", false); });
        const Cost settings = MedianCost(repetitions, [&] { (void)config.CurrentConfig(); });
        const Cost table = MedianCost(repetitions, [&] {
            (void)TIniFile(names.FileName()).Load().Entries(NumberMappingSection);
        });
        std::printf("%8d %9.1f %9.1f (%8.1f) %9.1f (%8.1f) %9.1f (%8.1f) %13.3f us %9.1f (%8.1f)\n",
                    entries, kb, lastEntry.cpuUs, lastEntry.wallUs, missing.cpuUs, missing.wallUs,
                    settings.cpuUs, settings.wallUs, settings.cpuUs / kb, table.cpuUs,
                    table.wallUs);
    }
    return 0;
}
