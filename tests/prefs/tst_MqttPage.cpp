// The preferences page "MQTT": what it is loaded with comes back from it
// (blanks at the ends taken off), a port the spin box cannot show stays as
// the file had it unless another is chosen, and the password is asked for
// as a file, never as text.

#include "MqttPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

class TestMqttPage : public QObject {
    Q_OBJECT
private slots:
    void RoundTrip_data();
    void RoundTrip();
    void ChosenPortCounts();
    void NoPasswordField();
};

void TestMqttPage::RoundTrip_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("discovery");
    QTest::newRow("defaults") << QString() << 1883 << u"vigilon"_qs << true;
    QTest::newRow("TLS broker") << u"broker.lan"_qs << 8883 << u"house/isdn"_qs << false;
    QTest::newRow("port out of range") << u"10.0.0.2"_qs << 70000 << u"vigilon"_qs << true;
}

void TestMqttPage::RoundTrip() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, prefix);
    QFETCH(bool, discovery);
    TMqttPage page(nullptr);
    TMqttSettings s;
    s.Host = host;
    s.Port = port;
    s.User = u"vigilon"_qs;
    s.PasswordFile = u"/etc/vigilon/mqtt-password"_qs;
    s.CaFile = u"/etc/ssl/certs/ca-certificates.crt"_qs;
    s.TopicPrefix = prefix;
    s.ClientId = u"desk"_qs;
    s.Discovery = discovery;
    page.LoadSettings(s);
    QCOMPARE(page.StoreSettings(), s);
    // Blanks typed around a value are not kept.
    page.HostEdit->setText(u"  "_qs + host + u" "_qs);
    page.ClientIdEdit->setText(u" desk "_qs);
    QCOMPARE(page.StoreSettings(), s);
}

void TestMqttPage::ChosenPortCounts() {
    TMqttPage page(nullptr);
    TMqttSettings s;
    s.Port = 0;
    page.LoadSettings(s);
    QCOMPARE(page.PortEdit->value(), 1883);
    QCOMPARE(page.StoreSettings().Port, 0);
    page.PortEdit->setValue(8883);
    QCOMPARE(page.StoreSettings().Port, 8883);
}

void TestMqttPage::NoPasswordField() {
    TMqttPage page(nullptr);
    for (const QLineEdit* edit : page.findChildren<QLineEdit*>())
        QVERIFY2(edit->echoMode() == QLineEdit::Normal &&
                     !edit->objectName().endsWith(u"PasswordEdit"),
                 qPrintable(edit->objectName()));
    QVERIFY(page.PasswordFileEdit);
}

QTEST_MAIN(TestMqttPage)
#include "tst_MqttPage.moc"
