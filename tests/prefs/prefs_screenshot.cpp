// prefs-screenshot FOLDER
//
// Opens the preferences dialog on a sample settings file and writes one PNG
// per page into FOLDER: prefs-1-charge.png ... prefs-8-sounds.png.

#include "ConfigRead.h"
#include "ConfigUnit.h"
#include "PageControl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// The sections hold values for the controls on the pages, and both name tables have entries, so
// the pictures do not show empty lists. One number has itself as its name.
const char SampleIni[] =
    "[Charge]\r\nChargedUnits=57\r\nChargeFactor=12\r\nChargeType=DM\r\n"
    "[DateTime]\r\nSetISDNTime=1\r\nCentury=1900\r\n"
    "[Logging]\r\nAutoSaveCallerList=1\r\nCallerListFile=/home/user/vigilon/callers.txt\r\n"
    "AutoSaveMainLog=1\r\nMainLogFile=/home/user/vigilon/vigilon.log\r\n"
    "AutoSaveConnectionSummary=0\r\nConnectionSummaryFile=\r\n"
    "[Misc]\r\nShowIncomingCalls=1\r\nAutoCloseCallBox=1\r\nAutoCloseTime=15\r\n"
    "AutoAddUnknownNumbers=1\r\nAdvancedMainLogging=0\r\n"
    "[Language]\r\nLanguage=0\r\n"
    "[Sound]\r\nPlayFileOnIncomingCall=1\r\nIncomingCallPlayFile=/usr/share/sounds/vigilon/"
    "ring.wav\r\n"
    "PlayFileOnConnection=0\r\nConnectionPlayFile=\r\n"
    "PlayFileOnChargeCost=1\r\nChargeCostPlayFile=/usr/share/sounds/vigilon/coin.wav\r\n"
    "[Number-Mapping]\r\n0301234567=Office\r\n0897654321=Grandma\r\n0401112223=0401112223\r\n"
    "[MSN-Mapping]\r\n5551=Fax\r\n5552=Phone living room\r\n";

// Pages are numbered from 1 in the file names: index 7 with a sheet called SoundsTabSheet gives
// prefs-8-sounds.png.
QString FileNameFor(int Index, const QString& SheetName) {
    QString name = SheetName;
    name.remove(QStringLiteral("TabSheet"));
    return QStringLiteral("prefs-%1-%2.png").arg(Index + 1).arg(name.toLower());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options, such as -platform, out of argc and argv, so
    // they do not count as the folder argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: prefs-screenshot FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "prefs-screenshot: cannot create %s\n", argv[1]);
        return 1;
    }

    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("Vigilon.ini")));
    // Writing a plain C string stops at its closing NUL, which therefore does not end up in the
    // file.
    if (!folder.isValid() || !ini.open(QIODevice::WriteOnly) || ini.write(SampleIni) < 0) {
        std::fprintf(stderr, "prefs-screenshot: cannot write the sample settings\n");
        return 1;
    }
    // Closing flushes the buffered text, so the objects below, which open the file by name, find
    // it complete.
    ini.close();

    TConfigRead configRead(nullptr);
    configRead.SetBaseFolder(folder.path());
    configRead.SetIniFileName(QStringLiteral("Vigilon.ini"));

    TConfigForm form(nullptr, ini.fileName());
    // Must come before a row is picked, because loading is what fills the lists.
    form.LoadConfig(configRead.CurrentConfig());
    form.NumberMapListBox->setCurrentRow(0); // shows a picked entry with its buttons
    form.show();
    // The caption strip shows its active colours only in the active window.
    form.activateWindow();
    form.raise();
    // Gives up after 20 rounds of at most 50 ms of events and 50 ms of sleep, about two seconds,
    // so a platform that does not activate windows still gets its pictures.
    for (int i = 0; i < 20 && !form.isActiveWindow(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    QApplication::processEvents();

    for (int i = 0; i < form.ConfigPageControl->PageCount(); ++i) {
        form.ConfigPageControl->SetActivePageIndex(i);
        // Lets the newly shown page finish its pending layout and paint events before it is
        // grabbed.
        QApplication::processEvents();
        const QString path =
            out.filePath(FileNameFor(i, form.ConfigPageControl->Page(i)->objectName()));
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "prefs-screenshot: cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Finished paths go to standard output and failures to standard error, so a script can
        // read the list of pictures.
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
