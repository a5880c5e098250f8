// Benchmark of the debug screen (not a test): the cost of appending one
// decoded record's lines to a debug screen after a million lines were
// written (it holds the last TD3Access::MaxTraceLines of them), hidden (as it
// is most of the run) and shown, and the memory that the held lines cost the
// decoder and the debug screen together.
//
//   vigilon-monitor-bench [lines]    (default 1000000; QT_QPA_PLATFORM=offscreen)
#include "D3Access.h"
#include "D3DebugUnit.h"
#include "LineListModels.h"
#include "VigilonTestSupport.h"

#include "UniformRowView.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <malloc.h>

using namespace vigilon_test;

namespace {

size_t heapInUse() {
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // small blocks and mapped large ones
}

// A day's mix of records: an incoming call with both numbers, its connect,
// a charge announcement and the clearing.
QList<QByteArray> sampleRecords() {
    return {
        Record(1, 5, SETUP,
               {Element(0x04, QByteArray("\x80\x90\xA3", 3)), Element(0x18, QByteArray("\x89", 1)),
                Called("5550"), Calling("0301234567")}),
        Record(2, 5, CONNECT, {Element(0x18, QByteArray("\x89", 1))}),
        Record(1, 5, FACILITY, {AocD(3)}),
        Record(1, 5, DISCONNECT, {Cause(16)}),
    };
}

// Decodes records in turn; returns the mean time per record in microseconds
// for the decoding with its appending, and, with a shown screen, for the event
// processing after each record that repaints the view.
struct TTimes {
    double Append = 0;
    double Repaint = 0;
};
TTimes timePerRecord(TD3Access& decoder, const QList<QByteArray>& records, int count, bool shown) {
    QElapsedTimer timer;
    qint64 append = 0;
    qint64 repaint = 0;
    for (int i = 0; i < count; ++i) {
        timer.start();
        decoder.DecodeD3Message(records.at(i % records.size()));
        append += timer.nsecsElapsed();
        if (shown) {
            timer.start();
            QCoreApplication::processEvents();
            repaint += timer.nsecsElapsed();
        }
    }
    return {double(append) / 1000.0 / count, double(repaint) / 1000.0 / count};
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const qsizetype target = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1'000'000;
    const QList<QByteArray> records = sampleRecords();

    // The start of a run: a few thousand lines, hidden and shown.
    TTimes smallHidden, smallShown;
    qsizetype smallLines = 0;
    {
        TD3Access decoder(nullptr);
        TDebugScreenForm screen(&decoder);
        smallHidden = timePerRecord(decoder, records, 500, false);
        screen.show();
        if (!QTest::qWaitForWindowExposed(&screen))
            std::fprintf(stderr, "debug screen not exposed\n");
        smallShown = timePerRecord(decoder, records, 500, true);
        smallLines = decoder.TraceLines().Count();
    }

    const size_t heapBefore = heapInUse();
    auto decoder = std::make_unique<TD3Access>(nullptr);
    const size_t heapEmptyDecoder = heapInUse();
    auto screen = std::make_unique<TDebugScreenForm>(decoder.get());
    const size_t heapEmptyScreen = heapInUse();
    qsizetype recordsDecoded = 0;
    auto written = [&decoder] {
        return decoder->TraceLines().Dropped() + decoder->TraceLines().Count();
    };
    while (written() < target) {
        decoder->DecodeD3Message(records.at(recordsDecoded % records.size()));
        ++recordsDecoded;
    }
    const qsizetype lines = decoder->TraceLines().Count();
    const qint64 linesWritten = written();
    const double textPerLine = double(decoder->TraceLines().TextBytes()) / double(lines);
    const double listPerLine = double(decoder->TraceLines().AllocatedBytes()) / double(lines);
    const size_t heapFull = heapInUse();

    const TTimes largeHidden = timePerRecord(*decoder, records, 2000, false);
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get()))
        std::fprintf(stderr, "debug screen not exposed\n");
    QCoreApplication::processEvents();
    const TTimes largeShownTop = timePerRecord(*decoder, records, 500, true);
    screen->DebugScreenListBox->scrollToBottom();
    QCoreApplication::processEvents();
    const TTimes largeShownEnd = timePerRecord(*decoder, records, 500, true);

    const double perLine = double(linesWritten) / double(recordsDecoded);
    std::printf("debug screen benchmark (%.1f lines per record, %.1f text bytes per line)\n",
                perLine, textPerLine);
    std::printf("  per record: decode + append to the screen | repaint after it (shown only)\n");
    auto row = [](const char* what, qsizetype held, const TTimes& t, bool shown) {
        if (shown)
            std::printf("  %-28s %8lld lines  %8.1f us | %8.1f us\n", what,
                        static_cast<long long>(held), t.Append, t.Repaint);
        else
            std::printf("  %-28s %8lld lines  %8.1f us\n", what, static_cast<long long>(held),
                        t.Append);
    };
    row("hidden", smallLines, smallHidden, false);
    row("shown", smallLines, smallShown, true);
    row("hidden", lines, largeHidden, false);
    row("shown, view at the top", lines, largeShownTop, true);
    row("shown, view at the end", lines, largeShownEnd, true);
    std::printf("  lines written %lld, held %lld, dropped %lld\n",
                static_cast<long long>(linesWritten), static_cast<long long>(lines),
                static_cast<long long>(decoder->TraceLines().Dropped()));
    std::printf("  heap of decoder and screen after them    %6.1f MB\n",
                double(heapFull - heapEmptyScreen) / 1e6);
    std::printf("  heap per held line, decoder and screen   %6.1f bytes\n",
                double(heapFull - heapEmptyScreen) / double(lines));
    std::printf("    of it the decoder's line list          %6.1f bytes (blocks and index)\n",
                listPerLine);
    std::printf("  heap of the empty decoder / empty screen  %zu / %zu bytes\n",
                heapEmptyDecoder - heapBefore, heapEmptyScreen - heapEmptyDecoder);
    screen.reset();
    decoder.reset();
    return 0;
}
