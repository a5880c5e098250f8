// The section [Source]: read with its defaults, written only where the user
// changed something, so a settings file without the section stays as it is.

#include "SourceSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened gives a marker text, so a comparison tells it apart from an empty
// file.
QByteArray ReadBytes(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns void because QVERIFY leaves the function with a plain return on failure; the bytes are
// flushed and the file closed when the local QFile goes out of scope.
void WriteBytes(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes);
}

} // namespace

class TestSourceSettings : public QObject {
    Q_OBJECT
private slots:
    void readsDefaultsAndValues_data();
    void readsDefaultsAndValues();
    void writesOnlyWhatChanged();
};

void TestSourceSettings::readsDefaultsAndValues_data() {
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<int>("Kind");
    QTest::addColumn<int>("EffectiveKind");
    QTest::addColumn<QString>("Command");
    QTest::addColumn<int>("Port");
    QTest::newRow("no section") << QByteArray("[Charge]\r\nChargeFactor=12\r\n") << 0 << 0
                                << QString() << 1012;
    // Section and key names match in any letter case: [source] and callmonitorport are found like
    // [Source] and CallMonitorPort.
    QTest::newRow("call monitor, letter case of names")
        << QByteArray("[source]\r\nkind=2\r\ncallmonitorport=4012\r\n") << 2 << 2 << QString()
        << 4012;
    // The semicolon belongs to the value; cutting there as if a comment began would leave only
    // "dump a".
    QTest::newRow("capture command with a ';'")
        << QByteArray("[Source]\r\nKind=1\r\nCaptureCommand=dump a;b\r\n") << 1 << 1
        << QStringLiteral("dump a;b") << 1012;
    // Kind keeps the 7 as read while EffectiveKind maps it to 0, and the port text abc, being no
    // number, gives the default 1012.
    QTest::newRow("a kind that names no source is CAPI")
        << QByteArray("[Source]\r\nKind=7\r\nCallMonitorPort=abc\r\n") << 7 << 0 << QString()
        << 1012;
}

void TestSourceSettings::readsDefaultsAndValues() {
    QFETCH(QByteArray, File);
    QFETCH(int, Kind);
    QFETCH(int, EffectiveKind);
    QFETCH(QString, Command);
    QFETCH(int, Port);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    WriteBytes(path, File);
    const TSourceSettings s = ReadSourceSettings(path);
    QCOMPARE(s.Kind, Kind);
    QCOMPARE(int(s.EffectiveKind()), EffectiveKind);
    QCOMPARE(s.CaptureCommand, Command);
    QCOMPARE(s.CallMonitorPort, Port);
}

void TestSourceSettings::writesOnlyWhatChanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    const QByteArray before = "[Charge]\r\nChargedUnits=3\r\n[Number-mapping]\r\n030=Alice\r\n";
    WriteBytes(path, before);
    const TSourceSettings read = ReadSourceSettings(path);
    // Nothing changed: the file is untouched.
    WriteSourceSettings(path, read, read);
    QCOMPARE(ReadBytes(path), before);
    // The kind and the host changed: those two keys, nothing else.
    TSourceSettings chosen = read;
    chosen.Kind = TSourceSettings::CallMonitor;
    chosen.CallMonitorHost = QStringLiteral("192.168.178.1");
    WriteSourceSettings(path, read, chosen);
    // The new section goes behind the existing bytes, which stay unchanged, and the port, equal in
    // both records, gets no key.
    QCOMPARE(ReadBytes(path), before + "[Source]\r\nKind=2\r\nCallMonitorHost=192.168.178.1\r\n");
    // Reading back must give an equal record, so the keys that were not written have to come out
    // as the same defaults.
    QCOMPARE(ReadSourceSettings(path), chosen);
}

QTEST_GUILESS_MAIN(TestSourceSettings)
#include "tst_SourceSettings.moc"
