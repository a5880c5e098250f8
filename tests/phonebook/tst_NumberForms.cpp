// Numbers in the forms they arrive in and are stored in, against their
// canonical form.

#include "NumberForms.h"

#include <QTest>

using phonebook::TNumberForms;

// Runs single phone numbers through TNumberForms::Canonical and compares what comes back with the
// expected international form. Canonical_data fills a table and QTest calls Canonical once per
// row, building a fresh TNumberForms from the row's country and area code. Some rows are different
// writings that must meet in one "+" form; the others must give an empty result, because guessing
// a form for them could match a wrong subscriber.
class TestNumberForms : public QObject {
    Q_OBJECT
private slots:
    void Canonical_data();
    void Canonical();
};

void TestNumberForms::Canonical_data() {
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("areaCode");
    // QTest stores a bare literal as a QString, so values for this column and the next are wrapped
    // in QByteArray; QFETCH needs the exact column type.
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("expected"); // empty: matches only as written

    const QByteArray berlin = "+49301234567";
    QTest::newRow("international") << "DE"
                                   << "" << QByteArray("+49 30 1234567") << berlin;
    // The bracketed 0 is dialled only inside the country, so it has to go: +49 (0)30 1234567
    // becomes +49301234567.
    QTest::newRow("international, trunk zero kept")
        << "DE"
        << "" << QByteArray("+49 (0)30 1234567") << berlin;
    QTest::newRow("00 prefix") << "DE"
                               << "" << QByteArray("0049301234567") << berlin;
    QTest::newRow("trunk prefix") << "DE"
                                  << "" << QByteArray("0301234567") << berlin;
    QTest::newRow("local with area code") << "DE"
                                          << "30" << QByteArray("1234567") << berlin;
    // The area code may be set with its trunk zero; 030 and 30 must both give +49 30 1234567, not
    // +49 030.
    QTest::newRow("area code written with 0") << "DE"
                                              << "030" << QByteArray("1234567") << berlin;
    QTest::newRow("local, no area code set") << "DE"
                                             << "" << QByteArray("1234567") << QByteArray();
    QTest::newRow("spaces") << "DE"
                            << "" << QByteArray("030 123 45 67") << berlin;
    QTest::newRow("slash") << "DE"
                           << "" << QByteArray("030/123 45 67") << berlin;
    QTest::newRow("dashes") << "DE"
                            << "" << QByteArray("030-123-45-67") << berlin;
    QTest::newRow("brackets") << "DE"
                              << "" << QByteArray("(030) 1234567") << berlin;
    // The leading 0 shows that the number brings its own prefix, so the area code 30 must stay
    // out.
    QTest::newRow("mobile") << "DE"
                            << "30" << QByteArray("0171 2345678") << QByteArray("+491712345678");
    QTest::newRow("other country, 00")
        << "DE"
        << "" << QByteArray("001 650 253 0000") << QByteArray("+16502530000");
    QTest::newRow("country in lower case") << "de"
                                           << "" << QByteArray("0301234567") << berlin;
    QTest::newRow("US national") << "US"
                                 << "" << QByteArray("(650) 253-0000")
                                 << QByteArray("+16502530000");
    // The international prefix depends on the country: 011 is replaced by "+" here, as 00 is for
    // DE.
    QTest::newRow("US international prefix") << "US"
                                             << "" << QByteArray("011 49 30 1234567") << berlin;
    QTest::newRow("unknown country is DE") << "XX"
                                           << "" << QByteArray("0301234567") << berlin;
    QTest::newRow("withheld") << "DE"
                              << "30" << QByteArray() << QByteArray();
    QTest::newRow("internal extension") << "DE"
                                        << "30" << QByteArray("21") << QByteArray();
    QTest::newRow("internal extension, 3 digits") << "DE"
                                                  << "30" << QByteArray("123") << QByteArray();
    // Putting the area code in front would turn 110 into +4930110, an ordinary Berlin number.
    QTest::newRow("emergency") << "DE"
                               << "30" << QByteArray("110") << QByteArray();
    QTest::newRow("short code") << "DE"
                                << "30" << QByteArray("116117") << QByteArray();
    QTest::newRow("letters") << "DE"
                             << "" << QByteArray("0800-FLOWERS") << QByteArray();
    // The space also ends the hex escape; a digit directly after \x01 would be read as part of it.
    QTest::newRow("control byte") << "DE"
                                  << "" << QByteArray("030\x01 1234567") << QByteArray();
    QTest::newRow("second plus") << "DE"
                                 << "" << QByteArray("+49+301234567") << QByteArray();
    QTest::newRow("too many digits") << "DE"
                                     << "" << QByteArray("0301234567890123456789") << QByteArray();
    // Without a lower limit this would become +493021, extension 21 behind the area code 30.
    QTest::newRow("too short for a number") << "DE"
                                            << "" << QByteArray("03021") << QByteArray();
}

void TestNumberForms::Canonical() {
    QFETCH(QString, country);
    QFETCH(QString, areaCode);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, expected);
    const TNumberForms forms(country, areaCode);
    QCOMPARE(forms.Canonical(number), expected);
}

QTEST_GUILESS_MAIN(TestNumberForms)
#include "tst_NumberForms.moc"
