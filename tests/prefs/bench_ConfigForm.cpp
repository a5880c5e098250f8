// Figures for opening the preferences dialog on name tables of growing size:
// LoadConfig (which lists both tables from the settings file), showing the
// dialog, and then bringing the page of the table of numbers to the front and
// drawing it. Run by hand on the offscreen platform, in a Release build:
//   QT_QPA_PLATFORM=offscreen bin/bench_prefs_configform [entries ...]
// (default 10000 30000 100000 entries in the table of numbers; the table of
// MSNs holds a tenth as many).

#include "ConfigRead.h"
#include "ConfigUnit.h"
#include "PageControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray Table(const char* Section, int Entries) {
    QByteArray text = QByteArray("[") + Section + "]\r\n";
    text.reserve(Entries * 40);
    for (int i = 0; i < Entries; ++i)
        text += "004930" + QByteArray::number(1000000 + i) + "=Caller number " +
                QByteArray::number(i) + "\r\n";
    return text;
}

double Milliseconds(const QElapsedTimer& Timer) {
    return double(Timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        if (const int n = std::atoi(argv[i]); n > 0)
            sizes.push_back(n);
    if (sizes.empty())
        sizes = {10000, 30000, 100000};

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));

    std::printf("%10s %10s %14s %14s %16s\n", "numbers", "MSNs", "LoadConfig ms", "open ms",
                "number page ms");
    for (const int entries : sizes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(Table("Number-Mapping", entries) + Table("MSN-Mapping", entries / 10)) < 0)
            return 1;
        file.close();

        TConfigForm form(nullptr, path);
        QElapsedTimer timer;
        timer.start();
        form.LoadConfig(DefaultMonitorConfig());
        const double load = Milliseconds(timer);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        const double open = Milliseconds(timer);
        timer.restart();
        form.ConfigPageControl->SetActivePageIndex(form.ConfigPageControl->PageCount() -
                                                   3); // "Number mapping"
        form.NumberMapListBox->repaint();
        QApplication::processEvents();
        const double page = Milliseconds(timer);
        if (form.NumberMapListBox->count() != entries)
            return 1;
        std::printf("%10d %10d %14.1f %14.1f %16.1f\n", entries, entries / 10, load, open, page);
        std::fflush(stdout);
        form.hide();
    }
    return 0;
}
