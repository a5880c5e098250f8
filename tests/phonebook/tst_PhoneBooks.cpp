// The name look-up beyond the exact match: through the name mapper as the
// call core asks it, with the name table matched by canonical form and
// vCard books in their order.

#include "NumberToText.h"
#include "PhoneBooks.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using phonebook::TPhoneBooks;

namespace {

// Checks which name a caller's number gets when the settings file's name table and the vCard books
// work together. Make writes the settings into a temporary folder, starts a TPhoneBooks on them
// and hooks its NameOf into a TNumberToText; the tests then ask only that mapper. Debug lines
// collected on the way tell which source gave the name. init drops all this before each test, so
// Make has to run before a test's first look-up.
QString Fixture(const char* Name) {
    return QStringLiteral(VCARD_FIXTURES "/") + QLatin1String(Name);
}

// The second mapping has its own number as the name, the form in which AutoAddUnknownNumbers
// stores an unknown caller. The mapping section comes last, so lines appended to the file become
// entries of it.
const QByteArray Settings = "[Numbers]\r\nCountry=DE\r\nAreaCode=30\r\n"
                            "[Number-mapping]\r\n"
                            "030 1234567=Anna from the table\r\n"
                            "0401111111=0401111111\r\n"
                            "21=Kitchen\r\n";

} // namespace

class TestPhoneBooks : public QObject {
    Q_OBJECT
private slots:
    void init();
    void Lookup_data();
    void Lookup();
    void FirstBookWins();
    void AutoAddLeavesFoundNamesAlone();
    void ChangedFileReadAgain();
    void FolderOfFiles();

private:
    // The layer over SettingsText and VCardPaths, hooked into a name mapper.
    void Make(const QByteArray& SettingsText, const QString& VCardPaths);

    // Members are destroyed in reverse order: the mapper goes before the books its hook calls, and
    // the books before the folder that holds their files.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TPhoneBooks> FBooks;
    std::unique_ptr<TNumberToText> FNames;
    QStringList FDebugLines;
};

// The mapper is dropped first because its hook reaches into FBooks, then the books, and only then
// is the old folder replaced. Each test thus starts with an empty folder and no leftover entries.
void TestPhoneBooks::init() {
    FNames.reset();
    FBooks.reset();
    FDir = std::make_unique<QTemporaryDir>();
    FDebugLines.clear();
}

void TestPhoneBooks::Make(const QByteArray& SettingsText, const QString& VCardPaths) {
    const QString ini = FDir->filePath(QStringLiteral("Vigilon.ini"));
    testfiles::WriteBytes(ini, SettingsText);
    TPhonebookSettings settings = TPhonebookSettings::Read(ini);
    QVERIFY(settings.Enabled);
    // The paths are set here and not in the file, so the file keeps exactly the bytes of
    // SettingsText and can be compared with them later.
    settings.VCardPaths = VCardPaths;
    FBooks = std::make_unique<TPhoneBooks>(settings, ini, FDir->path());
    // Set before Start, so that lines written while the books are first read are collected too.
    FBooks->SetOnDebugLine([this](const QString& Line) { FDebugLines.append(Line); });
    FBooks->Start();
    FNames = std::make_unique<TNumberToText>(nullptr);
    FNames->SetBaseFolder(FDir->path());
    FNames->SetIniFileName(QStringLiteral("Vigilon.ini"));
    // The hook looks at FBooks at the time of the call, so FBooks must outlive the last look-up
    // through FNames.
    FNames->SetOtherNames([this](const QByteArray& Number) { return FBooks->NameOf(Number); });
}

void TestPhoneBooks::Lookup_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("origin"); // the debug line's end; empty: none

    const QString google = QStringLiteral("from vCard ") + Fixture("google-contacts-3.0.vcf");
    const QString ios = QStringLiteral("from vCard ") + Fixture("ios-3.0.vcf");
    const QString table = QStringLiteral("from the name table");
    // An empty origin means that the mapper's own exact match answered and the books reported
    // nothing.
    QTest::newRow("table, exact") << QByteArray("030 1234567") << QByteArray("Anna from the table")
                                  << QString();
    QTest::newRow("table, international")
        << QByteArray("+49301234567") << QByteArray("Anna from the table") << table;
    QTest::newRow("table, local") << QByteArray("1234567") << QByteArray("Anna from the table")
                                  << table;
    // The table comes before the books, which hold the same number.
    QTest::newRow("table before books")
        << QByteArray("0301234567") << QByteArray("Anna from the table") << table;
    QTest::newRow("extension, exact") << QByteArray("21") << QByteArray("Kitchen") << QString();
    // The book has this number as (089) 123 456-78; both writings become +498912345678.
    QTest::newRow("book, second number of a contact")
        << QByteArray("08912345678") << QByteArray("J\xc3\xb6rg M\xc3\xbcller, Jr.") << google;
    // Anna, Jörg (in the first book) and Clara (in the second) share it.
    QTest::newRow("number of three contacts: the first keeps it")
        << QByteArray("+49 171 2345678") << QByteArray("Anna Berger") << google;
    // Stored as +49 (0)40 9876543 and asked for as 0049409876543, both are +49409876543.
    QTest::newRow("grouped TEL, 00 form")
        << QByteArray("0049409876543") << QByteArray("Clara Schmidt") << ios;
    QTest::newRow("foreign number")
        << QByteArray("0016502530000") << QByteArray("Clara Schmidt") << ios;
    // Clara's card holds the bare extension 21. It must not be completed with the area code to
    // +493021, or this outside caller would get her name.
    QTest::newRow("extension stored in a book, written alike")
        << QByteArray("+4930 21") << QByteArray("+4930 21") << QString();
    // An entry that only repeats the number counts as no name. The books do not know the number
    // either, so it comes back unchanged and no source is reported.
    QTest::newRow("auto-added number falls through to the books")
        << QByteArray("0401111111") << QByteArray("0401111111") << QString();
    QTest::newRow("unknown") << QByteArray("0309999999") << QByteArray("0309999999") << QString();
    QTest::newRow("withheld") << QByteArray() << QByteArray() << QString();
}

void TestPhoneBooks::Lookup() {
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, name);
    QFETCH(QString, origin);
    // The blanks around the semicolon must not become part of the paths; FirstBookWins passes the
    // list without them.
    Make(Settings, Fixture("google-contacts-3.0.vcf") + u" ; "_qs + Fixture("ios-3.0.vcf"));
    // Starting the books may have written lines already; only those of the look-up count.
    FDebugLines.clear();
    QCOMPARE(FNames->NumberToText(number, false), name);
    const QStringList named = FDebugLines.filter(QStringLiteral("Name for"));
    if (origin.isEmpty()) {
        QCOMPARE(named, QStringList());
    } else {
        QCOMPARE(named.size(), 1);
        QVERIFY2(named.first().endsWith(origin), qPrintable(named.first()));
    }
}

// With the books in the opposite order to Lookup, the shared mobile number goes to Clara instead
// of Anna.
void TestPhoneBooks::FirstBookWins() {
    Make("[Phonebooks]\r\n", Fixture("ios-3.0.vcf") + u";"_qs + Fixture("google-contacts-3.0.vcf"));
    QCOMPARE(FNames->NumberToText("01712345678", false), QByteArray("Clara Schmidt"));
}

// A name from a book is known: AutoAddUnknownNumbers stores only the unknown.
void TestPhoneBooks::AutoAddLeavesFoundNamesAlone() {
    Make(Settings, Fixture("google-contacts-3.0.vcf"));
    const QString ini = FDir->filePath(QStringLiteral("Vigilon.ini"));
    QCOMPARE(FNames->NumberToText("08001234567", true), QByteArray("Stadtwerke Beispielstadt"));
    // Compared byte for byte: a name found in a book must not cause any write to the settings
    // file.
    QCOMPARE(testfiles::ReadBytes(ini), Settings);
    QCOMPARE(FNames->NumberToText("0309999999", true), QByteArray("0309999999"));
    QVERIFY(testfiles::ReadBytes(ini).endsWith("0309999999=0309999999\r\n"));
    // The name table's new entry is seen at the next look-up.
    testfiles::WriteBytes(ini, testfiles::ReadBytes(ini) + "0409999999=Neu\r\n");
    // Compared at once, without waiting for events, so the look-up itself has to notice the
    // changed table. The entry 0409999999 is found through its canonical form +49409999999.
    QCOMPARE(FNames->NumberToText("+49409999999", false), QByteArray("Neu"));
}

void TestPhoneBooks::ChangedFileReadAgain() {
    const QString file = FDir->filePath(QStringLiteral("mine.vcf"));
    testfiles::WriteBytes(file, "BEGIN:VCARD\nFN:Before\nTEL:0301234567\nEND:VCARD\n");
    Make("[Phonebooks]\r\n", file);
    QCOMPARE(FNames->NumberToText("+49301234567", false), QByteArray("Before"));
    // Written anew, as programs that export do (a new file in its place).
    testfiles::WriteBytes(file, "BEGIN:VCARD\nFN:After\nTEL:0301234567\nEND:VCARD\n");
    // QTRY_COMPARE keeps the event loop running and repeats the look-up until the name changes or
    // its time runs out; the change need not be seen at once.
    QTRY_COMPARE(FNames->NumberToText("+49301234567", false), QByteArray("After"));
    // Changed again: the watch stays on the new file.
    testfiles::WriteBytes(file, "BEGIN:VCARD\nFN:Again\nTEL:0301234567\nEND:VCARD\n");
    // "After" and "Again" are equally long, so the file size alone would not give this change
    // away.
    QTRY_COMPARE(FNames->NumberToText("+49301234567", false), QByteArray("Again"));
}

void TestPhoneBooks::FolderOfFiles() {
    QDir folder(FDir->path());
    QVERIFY(folder.mkdir(QStringLiteral("cards")));
    for (const char* name : {"ios-3.0.vcf", "outlook-nokia-2.1.vcf"})
        QVERIFY(QFile::copy(Fixture(name),
                            folder.filePath(QStringLiteral("cards/")) + QLatin1String(name)));
    // The path names a folder this time; the next two look-ups need one file each, so both must
    // have been read.
    Make("[Phonebooks]\r\n", folder.filePath(QStringLiteral("cards")));
    QCOMPARE(FNames->NumberToText("0409876543", false), QByteArray("Clara Schmidt"));
    QCOMPARE(FNames->NumberToText("+49 221 123456", false), u"Ayşe Özdemir"_qs.toLocal8Bit());
    // A file added to the folder is read.
    QVERIFY(QFile::copy(Fixture("nextcloud-4.0.vcf"),
                        folder.filePath(QStringLiteral("cards/dana.vcf"))));
    // Also repeated while events run, as the new file is noticed only after the copy. It stores
    // the number as +49-176-11223344.
    QTRY_COMPARE(FNames->NumberToText("0176 11223344", false), QByteArray("Dana Fischer"));
}

// The main function creates a QCoreApplication, which gives the waiting tests their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestPhoneBooks)
#include "tst_PhoneBooks.moc"
