// Benchmark of DecodeD3Message over a realistic call mix: incoming and
// outgoing calls with their set-up, charge and clearing messages, each
// record's text lines kept in TraceLines as in the running monitor, the
// events bound to handlers. Prints records per second and the memory the
// line list holds per stored line. Not a test: run it by hand on a Release
// build, e.g.
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release --target bench_decoder
//   build-release/bin/bench_decoder [records-per-round] [rounds]

#include "CallMix.h"
#include "D3Access.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>

namespace {

// CPU time of this thread: on a shared machine the wall clock also counts
// the time other processes had the core.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QList<QByteArray> records = CallMix(perRound);
    qint64 recordBytes = 0;
    for (const QByteArray& record : records)
        recordBytes += record.size();

    std::printf("call mix: %d records per round (%.1f bytes each), %d rounds\n", perRound,
                double(recordBytes) / perRound, rounds);
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        const long rssBefore = ResidentKiB();
        TD3Access decoder(nullptr);
        uint64_t events = 0;
        decoder.SetOnIncomingCall(
            [&](QObject*, int32_t, const QByteArray&, const QByteArray&) { ++events; });
        decoder.SetOnOutgoingCall(
            [&](QObject*, int32_t, const QByteArray&, const QByteArray&) { ++events; });
        decoder.SetOnConnect([&](QObject*, int32_t) { ++events; });
        decoder.SetOnDisconnect([&](QObject*, int32_t, int32_t) { ++events; });
        decoder.SetOnAOCDCharge([&](QObject*, int32_t, uint32_t) { ++events; });
        decoder.SetOnAOCECharge([&](QObject*, int32_t, uint32_t) { ++events; });
        decoder.SetOnTimeDate(
            [&](QObject*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { ++events; });

        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadSeconds();
        for (const QByteArray& record : records)
            decoder.DecodeD3Message(record);
        const double cpuSeconds = ThreadSeconds() - cpuStart;
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        const double rate = perRound / cpuSeconds;
        rates.push_back(rate);

        const TLineList& lines = decoder.TraceLines();
        const double count = double(lines.Count());
        const double averageLength = double(lines.TextBytes()) / count;
        const double perLine = double(lines.AllocatedBytes()) / count;
        const double rssPerLine = double(ResidentKiB() - rssBefore) * 1024.0 / count;
        std::printf("round %d: %.0f records per CPU second (%.0f per wall second), %.1f "
                    "lines/record, %llu events; "
                    "per stored line: %.1f bytes of text, %.1f bytes held by the list "
                    "(resident growth %.1f), bound 2*length+64 = %.1f\n",
                    round + 1, rate, perRound / seconds.count(), count / perRound,
                    static_cast<unsigned long long>(events), averageLength, perLine, rssPerLine,
                    2 * averageLength + 64);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("records per CPU second: best %.0f, median %.0f\n", rates.back(),
                rates[rates.size() / 2]);
    return 0;
}
