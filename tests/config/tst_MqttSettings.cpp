// [MQTT]: read with its defaults, a file without it stays as it is, only
// keys that were set are written, and what the publisher makes of the values.

#include "MqttSettings.h"
#include "TestFiles.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

class TestMqttSettings : public QObject {
    Q_OBJECT
private slots:
    void Read_data();
    void Read();
    void UntouchedFileKeepsItsBytes();
    void OnlyChangedKeysWritten();
    void Effective_data();
    void Effective();
};

void TestMqttSettings::Read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("discovery");
    QTest::addColumn<QString>("passwordFile");
    QTest::newRow("no section") << QByteArray("[Main]\r\nLanguage=0\r\n") << QString() << 1883
                                << u"vigilon"_qs << true << QString();
    QTest::newRow("all keys") << QByteArray("[MQTT]\r\nHost=broker.lan\r\nPort=8883\r\n"
                                            "TopicPrefix=house/isdn\r\nDiscovery=0\r\n"
                                            "PasswordFile=/etc/vigilon/mqtt.pw\r\n")
                              << u"broker.lan"_qs << 8883 << u"house/isdn"_qs << false
                              << u"/etc/vigilon/mqtt.pw"_qs;
    QTest::newRow("broken port") << QByteArray("[MQTT]\r\nHost=h\r\nPort=eighty\r\n") << u"h"_qs
                                 << 1883 << u"vigilon"_qs << true << QString();
    QTest::newRow("not an INI file") << QByteArray("\x01\x02garbage\r\n=\r\n[MQTT\r\n") << QString()
                                     << 1883 << u"vigilon"_qs << true << QString();
}

void TestMqttSettings::Read() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    testfiles::WriteBytes(path, file);
    const TMqttSettings s = TMqttSettings::Read(path);
    QTEST(s.Host, "host");
    QTEST(int(s.Port), "port");
    QTEST(s.TopicPrefix, "prefix");
    QTEST(s.Discovery, "discovery");
    QTEST(s.PasswordFile, "passwordFile");
    QCOMPARE(s.Enabled(), !s.Host.isEmpty());
}

void TestMqttSettings::UntouchedFileKeepsItsBytes() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    const QByteArray bytes = "[Number-mapping]\r\n0301234567=Anna\r\n";
    testfiles::WriteBytes(path, bytes);
    const TMqttSettings read = TMqttSettings::Read(path);
    QVERIFY(!read.Enabled());
    TMqttSettings::Write(path, read, read);
    QCOMPARE(testfiles::ReadBytes(path), bytes);
}

void TestMqttSettings::OnlyChangedKeysWritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    testfiles::WriteBytes(path, "[MQTT]\r\nTopicPrefix=vigilon\r\n");
    const TMqttSettings old = TMqttSettings::Read(path);
    TMqttSettings changed = old;
    changed.Host = QStringLiteral("127.0.0.1");
    changed.Discovery = false;
    TMqttSettings::Write(path, old, changed);
    const QByteArray bytes = testfiles::ReadBytes(path);
    QVERIFY2(bytes.contains("Host=127.0.0.1\r\n"), bytes.constData());
    QVERIFY2(bytes.contains("Discovery=0\r\n"), bytes.constData());
    // Held already: written again with its value.
    QVERIFY2(bytes.contains("TopicPrefix=vigilon\r\n"), bytes.constData());
    for (const char* unset : {"Port", "User", "PasswordFile", "CaFile", "ClientId"})
        QVERIFY2(!bytes.contains(unset), unset);
    QCOMPARE(TMqttSettings::Read(path), changed);
}

void TestMqttSettings::Effective_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<int>("effectivePort");
    QTest::addColumn<QString>("effectivePrefix");
    QTest::addColumn<QString>("effectiveClientId");
    const QString byHost = u"vigilon-"_qs + QSysInfo::machineHostName();
    QTest::newRow("defaults") << 1883 << u"vigilon"_qs << QString() << 1883 << u"vigilon"_qs
                              << byHost;
    QTest::newRow("port out of range")
        << 70000 << u"vigilon"_qs << QString() << 1883 << u"vigilon"_qs << byHost;
    QTest::newRow("port zero") << 0 << u"vigilon"_qs << QString() << 1883 << u"vigilon"_qs
                               << byHost;
    QTest::newRow("slashes and blanks")
        << 8883 << u" /house/isdn/ "_qs << u" desk "_qs << 8883 << u"house/isdn"_qs << u"desk"_qs;
    QTest::newRow("empty prefix") << 1 << u" / "_qs << u"x"_qs << 1 << u"vigilon"_qs << u"x"_qs;
}

void TestMqttSettings::Effective() {
    QFETCH(int, port);
    QFETCH(QString, prefix);
    QFETCH(QString, clientId);
    TMqttSettings s;
    s.Port = port;
    s.TopicPrefix = prefix;
    s.ClientId = clientId;
    QTEST(int(s.EffectivePort()), "effectivePort");
    QTEST(s.EffectiveTopicPrefix(), "effectivePrefix");
    QTEST(s.EffectiveClientId(), "effectiveClientId");
}

QTEST_GUILESS_MAIN(TestMqttSettings)
#include "tst_MqttSettings.moc"
