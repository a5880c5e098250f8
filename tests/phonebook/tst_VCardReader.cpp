// vCard files shaped like the exports of phones and mail programs, and
// broken ones.

#include "VCardReader.h"

#include <QTest>

using phonebook::ReadVCardFile;
using phonebook::ReadVCards;
using phonebook::TContact;

// Feeds vCard text to the reader and checks the contacts and the number of problems it reports.
// Exports reads whole fixture files through ReadVCardFile and expects no problems; the other tests
// hand bytes made in memory to ReadVCards. Damage should cost as little as possible: whatever
// still has a name and a number is kept, and the rest is left out. The metatype declaration lets a
// QTest column carry a list of contacts.
Q_DECLARE_METATYPE(QList<TContact>)

namespace {

// VCARD_FIXTURES has to expand to a string literal, as it is joined with the "/" at compile time.
QString Fixture(const char* Name) {
    return QStringLiteral(VCARD_FIXTURES "/") + QLatin1String(Name);
}

// Builds each TContact from a name and its numbers in that order, which keeps the expected lists
// in the rows short.
QList<TContact> Contacts(std::initializer_list<std::pair<QString, QList<QByteArray>>> List) {
    QList<TContact> contacts;
    for (const auto& [name, numbers] : List)
        contacts.append({name, numbers});
    return contacts;
}

} // namespace

class TestVCardReader : public QObject {
    Q_OBJECT
private slots:
    void Exports_data();
    void Exports();
    void Broken_data();
    void Broken();
    void OverlongLinePassedOver();
    void ReadsOnlyUpToTheLimit();
};

void TestVCardReader::Exports_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<TContact>>("expected");
    QTest::newRow("Android / Google Contacts 3.0")
        << Fixture("google-contacts-3.0.vcf")
        << Contacts({{u"Anna Berger"_qs, {"+49 171 2345678", "030 1234567"}},
                     {u"Jörg Müller, Jr."_qs, {"(089) 123 456-78", "0171 2345678"}},
                     {u"Stadtwerke Beispielstadt"_qs, {"0800 1234567"}}});
    // Numbers are expected as written, with brackets, blanks and even the extension 21; bringing
    // them into one form is not the reader's work.
    QTest::newRow("iOS / macOS 3.0, grouped")
        << Fixture("ios-3.0.vcf")
        << Contacts({{u"Clara Schmidt"_qs,
                      {"+49 (0)40 9876543", "+1 650 253 0000", "21", "0171 2345678"}}});
    QTest::newRow("Outlook / Nokia 2.1, QUOTED-PRINTABLE")
        << Fixture("outlook-nokia-2.1.vcf")
        << Contacts(
               {{u"Jürgen Müller vom Straßenbauamt Nord"_qs, {"+49-30-7654321", "0160/9876543"}},
                {u"Ayşe Özdemir"_qs, {"0221 123456"}}});
    // The "tel:" in front is gone from the expected numbers, but the dashes stay.
    QTest::newRow("4.0, tel: URIs")
        << Fixture("nextcloud-4.0.vcf")
        << Contacts({{u"Dana Fischer"_qs, {"+49-176-11223344", "+49-30-5550123"}},
                     {u"Emil Klein"_qs, {"110"}}});
}

void TestVCardReader::Exports() {
    QFETCH(QString, file);
    QFETCH(QList<TContact>, expected);
    const phonebook::TVCardResult read = ReadVCardFile(file);
    QCOMPARE(read.Problems, QStringList());
    // A failed QCOMPARE leaves the function, so the loop below cannot index past the end of a
    // shorter result.
    QCOMPARE(read.Contacts.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(read.Contacts.at(i).Name, expected.at(i).Name);
        QCOMPARE(read.Contacts.at(i).Numbers, expected.at(i).Numbers);
    }
}

void TestVCardReader::Broken_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("problems");
    const QByteArray good = "BEGIN:VCARD\r\nFN:Good\r\nTEL:0301234567\r\nEND:VCARD\r\n";
    QTest::newRow("empty") << QByteArray() << QStringList() << 0;
    // The cut card already has its name and number, so it is kept; the missing END counts as one
    // problem.
    QTest::newRow("no END at the end")
        << QByteArray(good + "BEGIN:VCARD\r\nFN:Cut\r\nTEL:0401234567\r\n")
        << QStringList{"Good", "Cut"} << 1;
    // The TEL after the bad line must still be read: without a number the card would be dropped,
    // as the "no number" row shows.
    QTest::newRow("line without colon")
        << QByteArray("BEGIN:VCARD\r\nFN:A\r\ngarbage\r\nTEL:1\r\nEND:VCARD\r\n")
        << QStringList{"A"} << 1;
    QTest::newRow("END without BEGIN")
        << QByteArray("END:VCARD\r\n" + good) << QStringList{"Good"} << 0;
    // A card without a name is left out silently and does not disturb the one after it.
    QTest::newRow("no name") << QByteArray("BEGIN:VCARD\r\nTEL:0301234567\r\nEND:VCARD\r\n" + good)
                             << QStringList{"Good"} << 0;
    QTest::newRow("no number") << QByteArray("BEGIN:VCARD\r\nFN:X\r\nEND:VCARD\r\n" + good)
                               << QStringList{"Good"} << 0;
    // The "=" promises another line that never comes. Reading must end there, with one problem and
    // no contact, since the card has no number.
    QTest::newRow("QP soft break at the end of the file")
        << QByteArray("BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:A=\r\n") << QStringList() << 1;
    // =Z1 is not a hex pair and =4 lacks its second digit, so both stay as they are written.
    QTest::newRow("QP with a broken escape")
        << QByteArray("BEGIN:VCARD\nFN;QUOTED-PRINTABLE:A=Z1=4\nTEL:1\nEND:VCARD\n")
        << QStringList{"A=Z1=4"} << 0;
    // The byte E9 alone is not valid UTF-8; it is expected to be read as the Latin-1 letter é.
    QTest::newRow("unknown charset")
        << QByteArray("BEGIN:VCARD\nFN;CHARSET=X-NONE:Ab\xe9\nTEL:1\nEND:VCARD\n")
        << QStringList{u"Abé"_qs} << 0;
    // The escaped line break becomes a blank, and the two control bytes after B together become
    // one more. The printable rest of the terminal sequence, [31m, stays.
    QTest::newRow("control bytes in the name")
        << QByteArray("BEGIN:VCARD\nFN:A\\nB\x01\x1b[31m\nTEL:1\nEND:VCARD\n")
        << QStringList{u"A B [31m"_qs} << 0;
    // The colon between the quotes must not end the parameters; the value is only Q.
    QTest::newRow("colon in quoted parameter")
        << QByteArray("BEGIN:VCARD\nFN;X-A=\"a:b\":Q\nTEL:1\nEND:VCARD\n") << QStringList{"Q"} << 0;
    QTest::newRow("bare CR line ends")
        << QByteArray("BEGIN:VCARD\rFN:Mac\rTEL:1\rEND:VCARD\r") << QStringList{"Mac"} << 0;
}

void TestVCardReader::Broken() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(int, problems);
    const phonebook::TVCardResult read = ReadVCards(text);
    QStringList got;
    for (const TContact& contact : read.Contacts)
        got.append(contact.Name);
    QCOMPARE(got, names);
    QCOMPARE(read.Problems.size(), problems);
}

// A photo longer than a line may be is passed over; the card keeps its name
// and numbers.
void TestVCardReader::OverlongLinePassedOver() {
    QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:With Photo\r\nPHOTO;ENCODING=b:";
    // Each "\r\n " folds the line, so every piece is short while the joined PHOTO line has over
    // 280,000 characters (4000 times 70).
    for (int i = 0; i < 4000; ++i)
        text += QByteArray(70, 'A') + "\r\n ";
    text += "AA\r\nTEL:0301234567\r\nEND:VCARD\r\n";
    const phonebook::TVCardResult read = ReadVCards(text);
    QCOMPARE(read.Contacts.size(), 1);
    QCOMPARE(read.Contacts.first().Name, u"With Photo"_qs);
    QCOMPARE(read.Contacts.first().Numbers, QList<QByteArray>{"0301234567"});
    // The whole photo counts as one problem, not one for each folded piece.
    QCOMPARE(read.Problems.size(), 1);
}

void TestVCardReader::ReadsOnlyUpToTheLimit() {
    // One byte over the limit, and blanks only: an empty text gives no problem, so the one
    // expected here comes from the size.
    const QByteArray text(phonebook::MaxVCardFileSize + 1, ' ');
    const phonebook::TVCardResult read = ReadVCards(text);
    QVERIFY(read.Contacts.isEmpty());
    QCOMPARE(read.Problems.size(), 1);
}

QTEST_GUILESS_MAIN(TestVCardReader)
#include "tst_VCardReader.moc"
