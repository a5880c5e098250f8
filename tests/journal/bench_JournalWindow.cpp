// Opens the journal window over a journal of 100,000 rows and prints the
// time until the window has been shown and painted, and the memory it took.
// Run: vigilon-journal-bench [rows]

#include "JournalRow.h"
#include "JournalWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Resident memory of this process in KiB (VmRSS), 0 when unknown.
long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:\t  51200 kB" loses its six-character label, then the tab and blanks
    // around it, and the first piece before a blank, "51200", is the number.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // toInt() gives 0 for text that is no number, so "abc", "0" and "-5" all end up as 1 row.
    const int rows = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    {
        // The file lives in its own block: its destructor flushes and closes it before the form
        // opens the same path, and the CSV text is freed before memory is measured.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text = journal::CsvHeader();
        const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
        for (int i = 0; i < rows; ++i) {
            TJournalRow row;
            // A call starts every 300 s and lasts 95 s, so calls never overlap. The product is
            // taken in 64 bits because an int would overflow beyond some 7.1 million rows.
            row.Start = start.addSecs(qint64(i) * 300);
            row.End = row.Start.addSecs(95);
            row.Incoming = i % 3 != 0;
            row.Line = 1 + i % 2;
            row.OwnNumber = QStringLiteral("5550%1").arg(i % 4);
            row.OwnName = QStringLiteral("Office %1").arg(i % 4);
            row.RemoteNumber = QStringLiteral("030%1").arg(1000000 + i * 7919 % 9000000);
            row.RemoteName = i % 5 ? QStringLiteral("Caller %1, Berlin").arg(i % 977) : QString();
            // Rows 0, 7, 14 and so on are missed, 14,286 of the default 100,000; the same test
            // gives them 0 connected seconds below.
            row.Result = QString::fromLatin1(i % 7 == 0 ? "missed" : "answered");
            row.ConnectedSeconds = i % 7 == 0 ? 0 : 90;
            // Only odd rows carry a charge; even rows keep the defaults of a fresh TJournalRow.
            if (i % 2) {
                row.Units = uint32_t(i % 30);
                row.ChargeFactor = 12;
                row.Currency = QStringLiteral("EUR");
            }
            row.Cause = 16;
            row.CauseText = QStringLiteral("Normal call clearing");
            row.Source = QStringLiteral("capi");
            text += journal::CsvRecord(journal::Fields(row));
        }
        file.write(text);
        std::printf("journal: %d rows, %lld bytes\n", rows, static_cast<long long>(text.size()));
    }
    TJournalForm form;
    // Taken once the form exists, so the difference leaves out the cost of constructing it.
    const long before = ResidentKiB();
    QElapsedTimer took;
    took.start();
    form.ShowJournal(path);
    // repaint() paints at once, where update() would only queue it, so painting falls within the
    // measured time.
    form.Table()->viewport()->repaint();
    QApplication::processEvents();
    // Read before the memory figure, which keeps the /proc read out of the time.
    const qint64 openMs = took.elapsed();
    const long after = ResidentKiB();
    std::printf("open and paint: %lld ms, rows shown: %d\n", static_cast<long long>(openMs),
                form.Model()->rowCount());
    std::printf("memory: %ld KiB more resident (%ld KiB in all)\n", after - before, after);
    took.restart();
    form.Table()->sortByColumn(6, Qt::AscendingOrder);
    QApplication::processEvents();
    std::printf("sort by remote number: %lld ms\n", static_cast<long long>(took.elapsed()));
    took.restart();
    // The filter works on the model after the sort above, so its time belongs to that state.
    form.Model()->SetFilter(TJournalModel::fMissed);
    QApplication::processEvents();
    std::printf("filter missed: %lld ms, rows shown: %d\n", static_cast<long long>(took.elapsed()),
                form.Model()->rowCount());
    return 0;
}
