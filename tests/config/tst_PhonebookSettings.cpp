// [Numbers] and [Phonebooks]: a file without them stays as it is, and only
// keys that were set are written.

#include "PhonebookSettings.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

class TestPhonebookSettings : public QObject {
    Q_OBJECT
private slots:
    void UntouchedFileKeepsItsBytes();
    void OnlyChangedKeysWritten();
    void EffectiveCountry_data();
    void EffectiveCountry();
};

void TestPhonebookSettings::UntouchedFileKeepsItsBytes() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    // Neither of the two sections is present, which Read reports as Enabled being false; the CRLF
    // line ends are part of what must survive.
    const QByteArray bytes = "[Number-mapping]\r\n0301234567=Anna\r\n";
    testfiles::WriteBytes(path, bytes);
    const TPhonebookSettings read = TPhonebookSettings::Read(path);
    QVERIFY(!read.Enabled);
    // The same record stands for old and new, so no key differs and Write has nothing to put into
    // the file.
    TPhonebookSettings::Write(path, read, read);
    QCOMPARE(testfiles::ReadBytes(path), bytes);
}

void TestPhonebookSettings::OnlyChangedKeysWritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    testfiles::WriteBytes(path, "[Number-mapping]\r\n");
    const TPhonebookSettings old = TPhonebookSettings::Read(path);
    TPhonebookSettings changed = old;
    changed.AreaCode = QStringLiteral("30");
    // The blanks and the closing semicolon matter: VCardPathList below must trim each part and
    // drop the empty last one.
    changed.VCardPaths = QStringLiteral("/a.vcf; /b ;");
    TPhonebookSettings::Write(path, old, changed);
    const QByteArray bytes = testfiles::ReadBytes(path);
    QVERIFY(bytes.contains("[Numbers]\r\nAreaCode=30\r\n"));
    // Country and the CardDav keys are equal in old and changed, so they must stay out, even as
    // empty entries.
    QVERIFY(!bytes.contains("Country"));
    QVERIFY(!bytes.contains("CardDav"));
    const TPhonebookSettings again = TPhonebookSettings::Read(path);
    // The file now holds [Numbers], and Read reports it as enabled although the test did not set
    // Enabled itself.
    QVERIFY(again.Enabled);
    QCOMPARE(again.AreaCode, u"30"_qs);
    QCOMPARE(again.VCardPathList(), (QStringList{u"/a.vcf"_qs, u"/b"_qs}));
}

void TestPhonebookSettings::EffectiveCountry_data() {
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("expected");
    // The tests run in the C locale, which names no country.
    QTest::newRow("none") << QString() << u"DE"_qs;
    // Blanks around the code are trimmed and its letters raised, so " at " gives AT.
    QTest::newRow("lower case") << u" at "_qs << u"AT"_qs;
    QTest::newRow("not a code") << u"Germany"_qs << u"DE"_qs;
}

void TestPhonebookSettings::EffectiveCountry() {
    QFETCH(QString, country);
    QFETCH(QString, expected);
    TPhonebookSettings s;
    s.Country = country;
    QCOMPARE(s.EffectiveCountry(), expected);
}

QTEST_GUILESS_MAIN(TestPhonebookSettings)
#include "tst_PhonebookSettings.moc"
