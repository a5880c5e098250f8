// The settings file on a full disk: an automatic name addition and a write of
// the settings record fail with the documented error and leave the file byte
// for byte as it was. The disk is a real full tmpfs where the test may mount
// one, and a write failure injected through the file layer everywhere.

#include "AtomicFile.h"
#include "ConfigRead.h"
#include "Exception.h"
#include "NumberToText.h"
#include "SmallDisk.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>

using namespace testfiles;

namespace {

// A settings file as a run leaves it: the record and both name tables.
QByteArray SettingsFile() {
    QByteArray file = "[Number-mapping]\r\n0301234567=Office\r\n";
    for (int i = 0; i < 200; ++i)
        file +=
            "0401" + QByteArray::number(100000 + i) + "=Caller " + QByteArray::number(i) + "\r\n";
    file += "[MSN-mapping]\r\n5551=Fax\r\n"
            "[Charge]\r\nChargedUnits=31\r\nChargeFactor=12\r\nChargeType=DM\r\n"
            "[Misc]\r\nAutoAddUnknownNumbers=1\r\n";
    return file;
}

} // namespace

class TestSettingsFullDisk : public QObject {
    Q_OBJECT
private slots:
    void fullDiskKeepsTheSettingsFile_data();
    void fullDiskKeepsTheSettingsFile();
};

// Each row: what writes, and how the disk is full.
void TestSettingsFullDisk::fullDiskKeepsTheSettingsFile_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("tmpfs");
    for (const bool tmpfs : {true, false})
        for (const char* write : {"automatic number name", "automatic MSN name", "settings record"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QLatin1String(write),
                tmpfs ? QStringLiteral("full tmpfs") : QStringLiteral("injected ENOSPC"))))
                << QString::fromLatin1(write) << tmpfs;
}

void TestSettingsFullDisk::fullDiskKeepsTheSettingsFile() {
    QFETCH(QString, write);
    QFETCH(bool, tmpfs);

    std::unique_ptr<TSmallDisk> disk;
    QTemporaryDir plainFolder;
    QString folder = plainFolder.path();
    if (tmpfs) {
        disk = std::make_unique<TSmallDisk>(1024 * 1024);
        if (!disk->Mounted())
            QSKIP(qPrintable(disk->Why()));
        folder = disk->Path();
    }
    const QString path = folder + QStringLiteral("/Vigilon.ini");
    const QByteArray before = SettingsFile();
    WriteBytes(path, before);

    TNumberToText names(nullptr);
    names.SetBaseFolder(folder);
    names.SetIniFileName(QStringLiteral("Vigilon.ini"));
    TConfigRead config(nullptr);
    config.SetBaseFolder(folder);
    config.SetIniFileName(QStringLiteral("Vigilon.ini"));
    TMonitorConfig record = config.CurrentConfig();
    QCOMPARE(record.ChargedUnits, 31);
    record.ChargedUnits = 36;

    const std::function<void()> run = [&] {
        if (write == QLatin1String("automatic number name"))
            names.NumberToText("0309999999", true);
        else if (write == QLatin1String("automatic MSN name"))
            names.MSNToText("5559", true);
        else
            config.SetCurrentConfig(record);
    };

    QString message;
    {
        TFileFault previous;
        if (tmpfs)
            QVERIFY(disk->Fill());
        else
            previous = SetFileFault([](TFileStep Step, const QString&) {
                return Step == TFileStep::Write ? ENOSPC : 0;
            });
        try {
            run();
        } catch (const EWriteError& e) {
            message = e.Message();
        }
        if (!tmpfs)
            SetFileFault(previous);
    }
    QCOMPARE(message, QStringLiteral("Unable to write to ") + path);
    QCOMPARE(ReadBytes(path), before);
    // No temporary file is left behind.
    const QStringList left =
        tmpfs ? QStringList{QStringLiteral(".filler"), QStringLiteral("Vigilon.ini")}
              : QStringList{QStringLiteral("Vigilon.ini")};
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);

    // With room again, the same write goes through.
    if (tmpfs)
        QVERIFY(QFile::remove(folder + QStringLiteral("/.filler")));
    run();
    QVERIFY(ReadBytes(path) != before);
    QCOMPARE(config.CurrentConfig().ChargedUnits,
             write == QLatin1String("settings record") ? 36 : 31);
}

QTEST_GUILESS_MAIN(TestSettingsFullDisk)
#include "tst_SettingsFullDisk.moc"
