/*
 * Checks how TNumberToText looks up the name of a number or an MSN in the settings file, and when
 * it may add an unknown one. The answer is the stored name, or the number itself where there is
 * none; with AutoAdd that number is also written to the file as its own name. Each lookup is
 * therefore judged twice, by its answer and by the exact bytes of the file afterwards. The
 * remaining tests cover repeated lookups, numbers that would damage the file if written, and write
 * errors that have to reach the caller.
 */
#include "IniFile.h"
#include "NumberToText.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace testfiles;

class TestNumberToText : public QObject {
    Q_OBJECT
private slots:
    void init();

    void lookups_data();
    void lookups();
    void addedNumberIsFoundByTheNextLookup();
    void numbersThatCouldForgeLinesAreNeverWritten_data();
    void numbersThatCouldForgeLinesAreNeverWritten();
    void refusedAdditionReachesTheCaller();

private:
    QString Path() const { return FDir->filePath(QStringLiteral("Vigilon.ini")); }
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TNumberToText> FNames;
};

// Runs before every test and every table row. The object is made anew along with the folder, so a
// base folder changed by one test does not carry over to the next.
void TestNumberToText::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FNames = std::make_unique<TNumberToText>(nullptr);
    // The file name is relative and is looked up in the base folder, which makes it the same file
    // as Path().
    FNames->SetIniFileName(QStringLiteral("Vigilon.ini"));
    FNames->SetBaseFolder(FDir->path());
}

// Each row: the file before (null: none), the table (true: MSNs), the number,
// AutoAdd, the answer and the file after.
void TestNumberToText::lookups_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("msn");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("autoAdd");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("after");

    // The cases lie in the details: 0301 has blanks around its name, 777 has an empty one, a blank
    // line ends the first table, and the MSN table comes last, so its additions land at the end of
    // the file.
    const QByteArray tables = "[Charge]\r\n"
                              "ChargedUnits=3\r\n"
                              "[Number-mapping]\r\n"
                              "12345=Office\r\n"
                              "0301=  Home  \r\n"
                              "777=\r\n"
                              "\r\n"
                              "[MSN-Mapping]\r\n"
                              "55=Fax\r\n";
    auto row = [](const QByteArray& name, QByteArray before, bool msn, QByteArray number,
                  bool autoAdd, QByteArray answer, QByteArray after) {
        QTest::newRow(name.constData()) << before << msn << number << autoAdd << answer << after;
    };
    // These rows hold with and without AutoAdd: a number that has a name and an empty number never
    // change the file.
    for (const bool autoAdd : {false, true}) {
        // The tag keeps the row names of the two rounds apart.
        const QByteArray tag = autoAdd ? " (AutoAdd)" : "";
        row("named number" + tag, tables, false, "12345", autoAdd, "Office", tables);
        // Blanks are taken off the answer only; the line in the file keeps them.
        row("name without its blanks" + tag, tables, false, "0301", autoAdd, "Home", tables);
        row("named MSN in a Mapping section" + tag, tables, true, "55", autoAdd, "Fax", tables);
        row("empty number" + tag, tables, false, "", autoAdd, "", tables);
        // An empty number must not bring a file into being, even with AutoAdd.
        row("empty number, no file" + tag, QByteArray(), false, "", autoAdd, "", QByteArray());
        row("empty MSN, no file" + tag, QByteArray(), true, "", autoAdd, "", QByteArray());
    }
    row("unknown number", tables, false, "999", false, "999", tables);
    row("unknown number, no file", QByteArray(), false, "999", false, "999", QByteArray());
    // An empty name counts as no name, so the answer is the number.
    row("entry with empty name", tables, false, "777", false, "777", tables);
    // 12345 has a name only in the other table, and the two are never mixed.
    row("number of the other table", tables, true, "12345", false, "12345", tables);

    QByteArray added = tables;
    // The new line goes behind the last key of its section and before the blank line, not at the
    // end of the file.
    added.replace("777=\r\n", "777=\r\n999=999\r\n");
    row("unknown number added at the end of its section", tables, false, "999", true, "999", added);
    added = tables;
    // The key exists already, so its line is filled in and no second one is added.
    added.replace("777=\r\n", "777=777\r\n");
    row("empty name replaced by the number", tables, false, "777", true, "777", added);
    row("unknown MSN added", tables, true, "56", true, "56", tables + "56=56\r\n");
    // 301 and 0301 are different keys, so 301 gets its own line. The replacement works on a copy
    // because replace() changes the array it is called on.
    row("no leading-zero matching", tables, false, "301", true, "301",
        QByteArray(tables).replace("777=\r\n", "777=\r\n301=301\r\n"));
    row("missing file created", QByteArray(), false, "0049301", true, "0049301",
        "[Number-mapping]\r\n0049301=0049301\r\n");
    row("missing section appended", "[Charge]\r\nChargedUnits=3\r\n", false, "1", true, "1",
        "[Charge]\r\nChargedUnits=3\r\n[Number-mapping]\r\n1=1\r\n");
    // The file's own habits win over the defaults: LF is kept, and the last line still has no line
    // end.
    row("missing MSN section appended", "[A]\nx=1", true, "10", true, "10",
        "[A]\nx=1\n[MSN-mapping]\n10=10");
}

void TestNumberToText::lookups() {
    QFETCH(QByteArray, before);
    QFETCH(bool, msn);
    QFETCH(QByteArray, number);
    QFETCH(bool, autoAdd);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, after);

    WriteBytes(Path(), before);
    const QByteArray result =
        msn ? FNames->MSNToText(number, autoAdd) : FNames->NumberToText(number, autoAdd);
    QCOMPARE(result, answer);
    QCOMPARE(ReadBytes(Path()), after);
}

void TestNumberToText::addedNumberIsFoundByTheNextLookup() {
    QCOMPARE(FNames->NumberToText("4711", true), QByteArray("4711"));
    const QByteArray once = ReadBytes(Path());
    QCOMPARE(once, QByteArray("[Number-mapping]\r\n4711=4711\r\n"));
    // The first call stored the number as its own name, so this one finds it and must not write a
    // second line.
    QCOMPARE(FNames->NumberToText("4711", true), QByteArray("4711"));
    QCOMPARE(ReadBytes(Path()), once);

    // The user names it in the dialog; the very next lookup sees the name,
    // and automatic addition never changes it.
    TIniFile(Path()).WriteString("Number-Mapping", "4711", "Cologne");
    QCOMPARE(FNames->NumberToText("4711", true), QByteArray("Cologne"));
    QCOMPARE(ReadBytes(Path()), QByteArray("[Number-mapping]\r\n4711=Cologne\r\n"));
    // The name was given in the number table only, so the same digits asked as an MSN still answer
    // themselves.
    QCOMPARE(FNames->MSNToText("4711", false), QByteArray("4711"));
}

void TestNumberToText::numbersThatCouldForgeLinesAreNeverWritten_data() {
    QTest::addColumn<QByteArray>("number");
    // Written unchecked, this number would put a second Charge section with its own ChargedUnits
    // into the file.
    QTest::newRow("line break forging a section") << QByteArray("1\r\n[Charge]\r\nChargedUnits=0");
    QTest::newRow("lone LF") << QByteArray("1\n2");
    // The literal is split because "\03" would be read as one octal escape. The length 4 is given
    // because the text would otherwise end at the NUL.
    QTest::newRow("NUL") << QByteArray("12\0"
                                       "3",
                                       4);
    QTest::newRow("DEL") << QByteArray("12\x7f");
    QTest::newRow("tab") << QByteArray("1\t2");
    // The line would be read back with the key 12, so the number would not be found again and 12
    // would get a wrong name.
    QTest::newRow("equals sign") << QByteArray("12=34");
    QTest::newRow("opening bracket") << QByteArray("[Charge]");
    QTest::newRow("closing bracket") << QByteArray("12]");
    QTest::newRow("leading blank") << QByteArray(" 12");
    QTest::newRow("trailing blank") << QByteArray("12 ");
    QTest::newRow("comment mark") << QByteArray(";12");
}

void TestNumberToText::numbersThatCouldForgeLinesAreNeverWritten() {
    QFETCH(QByteArray, number);
    QVERIFY(!TNumberToText::IsStorableNumber(number));

    const QByteArray before = "[Charge]\r\nChargedUnits=5\r\n[Number-mapping]\r\n1=One\r\n";
    WriteBytes(Path(), before);
    // Such a number is still answered with itself and nothing is thrown, although AutoAdd is on;
    // only the writing is left out. Both tables are tried.
    QCOMPARE(FNames->NumberToText(number, true), number);
    QCOMPARE(FNames->MSNToText(number, true), number);
    QCOMPARE(ReadBytes(Path()), before);

    // Without a file, no file comes into being.
    QFile::remove(Path());
    // Checked again without a file, because a write that adds nothing could still create an empty
    // one.
    QCOMPARE(FNames->NumberToText(number, true), number);
    QVERIFY(!QFile::exists(Path()));

    // What a number may hold besides: any other byte, inner blanks, '#', '+'.
    for (const QByteArray& ok : {QByteArray("+49 30 1234"), QByteArray("#31#0301"),
                                 QByteArray("\xe4\xff"), QByteArray("*")})
        QVERIFY2(TNumberToText::IsStorableNumber(ok), ok.constData());
}

void TestNumberToText::refusedAdditionReachesTheCaller() {
    // The settings folder is a plain file: refused for root too.
    const QString folder = FDir->filePath(QStringLiteral("plain"));
    WriteBytes(folder, "x");
    FNames->SetBaseFolder(folder);
    try {
        // The number is storable and unknown, so the lookup really tries to write. The error has
        // to come out of the call and not be swallowed for the sake of an answer.
        FNames->MSNToText("123", true);
        QFAIL("the addition was taken");
    } catch (const EWriteError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + folder + "/Vigilon.ini");
    }
    // Without AutoAdd nothing is written, so nothing fails.
    QCOMPARE(FNames->NumberToText("123", false), QByteArray("123"));
}

QTEST_GUILESS_MAIN(TestNumberToText)
#include "tst_NumberToText.moc"
