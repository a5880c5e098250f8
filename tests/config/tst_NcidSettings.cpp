// The section [NCID] (where the NCID server listens) and the NCID server as a
// source in [Source]: read with their defaults, written only where the user
// changed something; the listen address as the server takes it, loopback
// unless another address is given.

#include "NcidSettings.h"
#include "SourceSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray ReadBytes(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes);
}

} // namespace

class TestNcidSettings : public QObject {
    Q_OBJECT
private slots:
    void listenAddress_data();
    void listenAddress();
    void readsAndWritesOnlyWhatChanged();
    void sourceKindNcid();
};

void TestNcidSettings::listenAddress_data() {
    QTest::addColumn<QString>("Listen");
    QTest::addColumn<bool>("Valid");
    QTest::addColumn<QString>("Address");
    QTest::addColumn<int>("Port");
    QTest::newRow("a bare port is loopback") << "3333" << true << "127.0.0.1" << 3333;
    QTest::newRow("port 0, loopback") << "0" << true << "127.0.0.1" << 0;
    QTest::newRow("this machine") << "127.0.0.1:4000" << true << "127.0.0.1" << 4000;
    QTest::newRow("the network") << "0.0.0.0:3333" << true << "0.0.0.0" << 3333;
    QTest::newRow("localhost") << "localhost:3334" << true << "127.0.0.1" << 3334;
    QTest::newRow("IPv6 loopback") << "[::1]:3335" << true << "::1" << 3335;
    QTest::newRow("address without a port") << " 127.0.0.1 " << true << "127.0.0.1" << 3333;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("port out of range") << "70000" << false << "" << 0;
    QTest::newRow("address:port out of range") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("not a port") << "127.0.0.1:abc" << false << "" << 0;
    QTest::newRow("a host name is not looked up") << "example.org:3333" << false << "" << 0;
    QTest::newRow("bracket not closed") << "[::1:3333" << false << "" << 0;
    QTest::newRow("text after the bracket") << "[::1]x" << false << "" << 0;
    QTest::newRow("negative port") << "-1" << false << "" << 0;
}

void TestNcidSettings::listenAddress() {
    QFETCH(QString, Listen);
    QFETCH(bool, Valid);
    QFETCH(QString, Address);
    QFETCH(int, Port);
    QString why;
    const auto address = ParseListenAddress(Listen, why);
    QCOMPARE(address.has_value(), Valid);
    if (!Valid) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(address->Address, QHostAddress(Address));
    QCOMPARE(int(address->Port), Port);
}

void TestNcidSettings::readsAndWritesOnlyWhatChanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    const QByteArray before = "[Charge]\r\nChargedUnits=3\r\n[Number-mapping]\r\n030=Alice\r\n";
    WriteBytes(path, before);
    const TNcidSettings read = TNcidSettings::Read(path);
    QCOMPARE(read.Listen, QString()); // no section: no server
    TNcidSettings::Write(path, read, read);
    QCOMPARE(ReadBytes(path), before);
    TNcidSettings chosen;
    chosen.Listen = QStringLiteral("127.0.0.1:3333");
    TNcidSettings::Write(path, read, chosen);
    QCOMPARE(ReadBytes(path), before + "[NCID]\r\nListen=127.0.0.1:3333\r\n");
    QCOMPARE(TNcidSettings::Read(path), chosen);
    // Emptied again: the key stays, empty (no server).
    TNcidSettings::Write(path, chosen, TNcidSettings());
    QCOMPARE(TNcidSettings::Read(path).Listen, QString());
    QVERIFY(ReadBytes(path).contains("[NCID]\r\nListen=\r\n"));
}

void TestNcidSettings::sourceKindNcid() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    WriteBytes(path, "[Source]\r\nKind=3\r\nNcidHost=192.168.1.5\r\n");
    TSourceSettings s = ReadSourceSettings(path);
    QCOMPARE(int(s.EffectiveKind()), int(TSourceSettings::Ncid));
    QCOMPARE(s.NcidHost, QStringLiteral("192.168.1.5"));
    QCOMPARE(s.NcidPort, 3333);
    TSourceSettings chosen = s;
    chosen.NcidPort = 4444;
    WriteSourceSettings(path, s, chosen);
    QCOMPARE(ReadBytes(path), QByteArray("[Source]\r\nKind=3\r\nNcidHost=192.168.1.5\r\n"
                                         "NcidPort=4444\r\n"));
    QCOMPARE(ReadSourceSettings(path), chosen);
}

QTEST_GUILESS_MAIN(TestNcidSettings)
#include "tst_NcidSettings.moc"
