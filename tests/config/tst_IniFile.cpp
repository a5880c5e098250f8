/*
 * Checks TIniFile against real files: each test puts bytes on disk, calls the class, then compares
 * the answer and the whole file with an exact expectation. The functions ending in _data fill
 * tables whose columns the test of the same name fetches by name, so a column renamed or retyped
 * on one side has to change on the other. The tests work inside a temporary folder that init()
 * makes anew, so no row sees what another one left. Plain tables cover parsing and editing; the
 * later tests cover outside changes, refused entries, failing writes, permissions and links.
 */
#include "IniFile.h"
#include "IntegerText.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace testfiles;

// QtTest runs the private slots as tests, except init() and the _data functions, which it calls
// around them. A helper that is no test must therefore stay outside the slots, as Path() does.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void init();

    void edits_data();
    void edits();
    void reads_data();
    void reads();
    void integers_data();
    void integers();

    void readsSeeEveryChangeOfTheFile();
    void listsEveryKeyOfALongSection();
    void refusesEntriesThatCannotBeStored_data();
    void refusesEntriesThatCannotBeStored();
    void failedWriteNamesTheFullPath();
    void unreadableFileIsNeverReplaced();
    void readOnlyFileInReadOnlyFolderIsRefused();
    void writesInPlaceWhereTheFolderTakesNoNewFile();
    void replacementKeepsPermissionsAndLinks();

private:
    // Needs init() to have run, since FDir is null before that.
    QString Path() const { return FDir->filePath(QStringLiteral("Vigilon.ini")); }
    // The folder is deleted with its content when this pointer is replaced or destroyed. A test
    // that takes write permission from the folder has to give it back first, or the deletion
    // fails.
    std::unique_ptr<QTemporaryDir> FDir;
};

// QtTest calls this before every test function and again before every table row. If the check here
// fails, the test itself is not run.
void TestIniFile::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

// Each row: the file before (null: no file), one write or deletion, the file
// after. Every byte outside the line written stays as it was.
void TestIniFile::edits_data() {
    // A null array and an empty one are different rows here: QByteArray() stands for no file, ""
    // for a file of zero bytes.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Expected bytes also fix the line ends. One CRLF anywhere is enough for new lines to take
    // CRLF, while "[A]\nx=1\n" gets LF. A file without a final line end stays so: adding y=2 to
    // "[A]\r\nx=1" puts the CRLF between the two lines and none behind the new one.
    QTest::addColumn<QByteArray>("after");

    // Section and key are C strings and end at their first NUL. The other texts are QByteArray so
    // that a row can give a length and hold NUL bytes.
    auto set = [](const char* name, QByteArray before, const char* section, const char* key,
                  QByteArray value, QByteArray after) {
        QTest::newRow(name) << before << false << QByteArray(section) << QByteArray(key) << value
                            << after;
    };
    // The empty value only fills its column, because a row has to supply data for every column in
    // order.
    auto del = [](const char* name, QByteArray before, const char* section, const char* key,
                  QByteArray after) {
        QTest::newRow(name) << before << true << QByteArray(section) << QByteArray(key)
                            << QByteArray() << after;
    };

    set("new file is written with CRLF", QByteArray(), "Charge", "ChargeFactor", "12",
        "[Charge]\r\nChargeFactor=12\r\n");
    set("empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n");
    set("new section at the end, LF kept", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n");
    set("new section at the end, CRLF kept", "; head\r\n[A]\r\nx=1\r\n\r\n", "B", "k", "v",
        "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n");
    set("mixed line ends take CRLF", "[A]\nx=1\r\n", "B", "k", "v", "[A]\nx=1\r\n[B]\r\nk=v\r\n");
    set("value replaced in its place", "; c\r\n[A]\r\nX = old  \r\ny=2\r\n", "A", "X", "new",
        "; c\r\n[A]\r\nX = new\r\ny=2\r\n");
    set("names matched in any letter case, file spelling kept", "[number-MAPPING]\r\nAbc=1\r\n",
        "Number-mapping", "aBC", "2", "[number-MAPPING]\r\nAbc=2\r\n");
    set("new key after the last key line, before blank lines",
        "[A]\r\nx=1\r\n\r\n\r\n[B]\r\nz=3\r\n", "A", "y", "2",
        "[A]\r\nx=1\r\ny=2\r\n\r\n\r\n[B]\r\nz=3\r\n");
    set("new key before a trailing comment of its section", "[A]\nx=1\n; about B\n[B]\n", "A", "y",
        "2", "[A]\nx=1\ny=2\n; about B\n[B]\n");
    set("new key right after the header of a section without keys", "[A]\n; c\njunk\n\n[B]\n", "A",
        "k", "v", "[A]\nk=v\n; c\njunk\n\n[B]\n");
    set("missing final line end kept: new key", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2");
    set("missing final line end kept: new section", "[A]\nx=1", "B", "k", "v",
        "[A]\nx=1\n[B]\nk=v");
    set("missing final line end kept: replaced value", "[A]\r\nx=1", "A", "x", "22", "[A]\r\nx=22");
    set("header without line end", "[A]", "a", "k", "v", "[A]\r\nk=v");
    set("first of two sections of one name", "[A]\r\nx=1\r\n[B]\r\n[a]\r\ny=1\r\n", "A", "y", "3",
        "[A]\r\nx=1\r\ny=3\r\n[B]\r\n[a]\r\ny=1\r\n");
    set("key before any section is no key", "x=0\r\n[A]\r\n", "A", "x", "1",
        "x=0\r\n[A]\r\nx=1\r\n");
    set("header with blanks", "  [ A ] ; c\r\n", "A", "k", "v", "  [ A ] ; c\r\nk=v\r\n");
    set("byte order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "A", "y", "2",
        "\xEF\xBB\xBF[A]\r\nx=1\r\ny=2\r\n");
    set("any byte kept and written", QByteArray("[A]\r\nx=\xff\0y\r\n", 12), "A", "z",
        QByteArray("\x01\0\xfe", 3), QByteArray("[A]\r\nx=\xff\0y\r\nz=\x01\0\xfe\r\n", 19));
    set("empty value", "[A]\r\nx=1\r\n", "A", "x", "", "[A]\r\nx=\r\n");

    // Section and key are asked for in another letter case, and the x=1 of section B has to
    // survive.
    del("key line removed", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nx=1\r\n", "a", "X",
        "[A]\r\ny=2\r\n[B]\r\nx=1\r\n");
    // The line end before the removed line goes with it, so the file still ends without one.
    del("last line without line end", "[A]\r\nx=1\r\ny=2", "A", "y", "[A]\r\nx=1");
    // Reading takes the first of doubled keys. Removing just that one would bring x=2 to light as
    // the new value, and the key would still exist.
    del("every line of a doubled key", "[A]\nx=1\nx=2\ny=3\n", "A", "x", "[A]\ny=3\n");
    del("missing key leaves the file", "[A]\nx=1", "A", "q", "[A]\nx=1");
    // Deleting from a file that is not there is no error: an exception would fail the row.
    del("missing file stays missing", QByteArray(), "A", "q", QByteArray());
}

void TestIniFile::edits() {
    QFETCH(QByteArray, before);
    QFETCH(bool, remove);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);

    WriteBytes(Path(), before);
    TIniFile ini(Path());
    if (remove) {
        ini.DeleteKey(section, key);
        QVERIFY(!ini.ValueExists(section, key));
    } else {
        // The value is read back before the bytes are compared, so a row's value must survive
        // reading: no blanks or pair of quotes around it and at most 1023 bytes.
        ini.WriteString(section, key, value);
        QCOMPARE(ini.ReadString(section, key, "default"), value);
    }
    // Compares the whole file, which also catches a change to a line the edit should have left
    // alone.
    QCOMPARE(ReadBytes(Path()), after);
}

void TestIniFile::reads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected"); // null: missing

    auto row = [](const char* name, QByteArray file, const char* section, const char* key,
                  QByteArray expected) {
        QTest::newRow(name) << file << QByteArray(section) << QByteArray(key) << expected;
    };
    row("plain", "[A]\r\nk=v\r\n", "A", "k", "v");
    // The file ends in a CR without LF, which still counts as a line end and not as part of the
    // value.
    row("LF and CR at the end", "[A]\nk=v\nj=w\r", "A", "j", "w");
    row("blanks and tabs stripped", "[A]\r\n \tk \t= \t x y \t\r\n", "A", "k", "x y");
    // Blanks go first, then one outer pair of quotes. What was inside that pair is not stripped
    // again, so the inner quotes and the two blanks before x remain.
    row("one pair of quotes removed", "[A]\r\nk= \"\"  x \"\" \r\n", "A", "k", "\"  x \"");
    // The single quote is both the first and the last byte; a pair needs two.
    row("lone quote kept", "[A]\r\nk=\"\r\n", "A", "k", "\"");
    row("unmatched quote kept", "[A]\r\nk=\"x\r\n", "A", "k", "\"x");
    // The first = ends the key, and later ones belong to the value.
    row("value holds =", "[A]\r\nk=a=b\r\n", "A", "k", "a=b");
    row("names in other letter case", "[charge]\r\nchargefactor=5\r\n", "Charge", "ChargeFactor",
        "5");
    // "" becomes an empty array that is not null, so reads() expects the key to exist and the
    // answer to be empty instead of the default.
    row("empty value is present", "[A]\r\nk=\r\n", "A", "k", "");
    row("missing section", "[A]\r\nk=v\r\n", "B", "k", QByteArray());
    row("missing key", "[A]\r\nk=v\r\n", "A", "j", QByteArray());
    row("key of another section", "[A]\r\nk=v\r\n[B]\r\nj=w\r\n", "A", "j", QByteArray());
    row("comment is no key", "[A]\r\n;k=v\r\n", "A", ";k", QByteArray());
    row("empty name is no key", "[A]\r\n = v\r\n", "A", "", QByteArray());
    row("first of doubled keys", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "1");
    // "[B" opens no section, so k still belongs to A.
    row("header without ] is no header", "[A]\r\n[B\r\nk=v\r\n", "A", "k", "v");
    row("byte order mark skipped", "\xEF\xBB\xBF[A]\r\nk=v\r\n", "A", "k", "v");
    row("cut to 1023 bytes", "[A]\r\nk=" + QByteArray(2000, 'a') + "\r\n", "A", "k",
        QByteArray(1023, 'a'));
    // Without its quotes the value has 1100 bytes and is cut to 1023. Cutting first would lose the
    // closing quote, and the opening one would stay as the first byte of the answer.
    row("cut after the quotes are removed", "[A]\r\nk=\"" + QByteArray(1100, 'b') + "\"\r\n", "A",
        "k", QByteArray(1023, 'b'));
    // The limit itself: a value of exactly 1023 bytes loses nothing, here also without a final
    // line end.
    row("1023 bytes stay whole", "[A]\r\nk=" + QByteArray(1023, 'c'), "A", "k",
        QByteArray(1023, 'c'));
}

void TestIniFile::reads() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);

    WriteBytes(Path(), file);
    TIniFile ini(Path());
    // ValueExists and ReadString must agree: a key that is missing for one gives the default in
    // the other.
    QCOMPARE(ini.ValueExists(section, key), !expected.isNull());
    QCOMPARE(ini.ReadString(section, key, "default"),
             expected.isNull() ? QByteArray("default") : expected);
}

void TestIniFile::integers_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    // Rows that are not valid leave value at 0, which integers() does not compare for them.
    auto row = [](const char* text, bool valid, int value = 0) {
        QTest::newRow(text) << QByteArray(text) << valid << value;
    };
    row("0", true, 0);
    row("007", true, 7);
    row("-5", true, -5);
    row("+7", true, 7);
    row("0x1A", true, 26);
    row("0X1a", true, 26);
    row("$ff", true, 255);
    row("$7FFFFFFF", true, 2147483647);
    // One more than the largest int. Hex digits are refused here, not wrapped round to a negative
    // number.
    row("0x80000000", false);
    row("2147483647", true, 2147483647);
    row("2147483648", false);
    // Written as a difference because 2147483648 alone does not fit an int.
    row("-2147483648", true, -2147483647 - 1);
    row("-2147483649", false);
    // Leading zeros do not count towards overflow; the value decides, not the number of digits.
    row("000000000000000000000042", true, 42);
    row("99999999999999999999999", false);
    row("", false);
    row("0x", false);
    row("$", false);
    row("-", false);
    // A sign goes with decimal digits only, so it is refused both before and after the hex prefix.
    row("-0x5", false);
    row("0x-5", false);
    row("$g", false);
    row("12a", false);
    row("1 2", false);
    row("yes", false);
}

void TestIniFile::integers() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const auto parsed = ParseInt32(text, TIntegerSyntax::DecimalOrHex);
    QCOMPARE(parsed.has_value(), valid);
    // An empty optional must not be dereferenced, so the value is compared only where one is
    // expected.
    if (valid)
        QCOMPARE(*parsed, value);

    // Through the file: the default for what is not a number; Booleans are
    // integers where any non-zero value is true.
    WriteBytes(Path(), "[A]\r\nk=" + text + "\r\n");
    TIniFile ini(Path());
    // No row has the value -99, so a default given by mistake cannot pass for a parsed number.
    QCOMPARE(ini.ReadInteger("A", "k", -99), valid ? value : -99);
    // Asked with both defaults to tell a stored value from a default: "0" gives false twice and
    // "-5" true twice, while "yes" gives back whichever default was passed.
    QCOMPARE(ini.ReadBool("A", "k", true), valid ? value != 0 : true);
    QCOMPARE(ini.ReadBool("A", "k", false), valid ? value != 0 : false);
}

void TestIniFile::readsSeeEveryChangeOfTheFile() {
    // This one object lives through the whole test, so any content it kept from an earlier call
    // would show up as a stale answer.
    TIniFile ini(Path());
    QCOMPARE(ini.ReadString("A", "k", "none"), QByteArray("none"));
    ini.WriteString("A", "k", "1");
    QCOMPARE(ini.ReadString("A", "k", "none"), QByteArray("1"));

    // Another writer changes the file between two calls.
    WriteBytes(Path(), "[A]\r\nk=2\r\nj=3\r\n");
    QCOMPARE(ini.ReadString("A", "k", "none"), QByteArray("2"));
    QCOMPARE(ini.ReadSection("A"), (QList<QByteArray>{"k", "j"}));
    // The write has to start from the file as it is now. Starting from what the object wrote
    // before would lose j=3 and turn k back to 1.
    ini.WriteInteger("A", "i", -4);
    QCOMPARE(ReadBytes(Path()), QByteArray("[A]\r\nk=2\r\nj=3\r\ni=-4\r\n"));

    // With the file gone, reads fall back to the default and to empty lists without throwing.
    QFile::remove(Path());
    QCOMPARE(ini.ReadString("A", "k", "none"), QByteArray("none"));
    QVERIFY(ini.ReadSection("A").isEmpty());
    QVERIFY(!ini.SectionExists("A"));
}

void TestIniFile::listsEveryKeyOfALongSection() {
    // Far more than 8 KB of key names: none is dropped.
    QByteArray file = "[Other]\r\nq=1\r\n[Number-Mapping]\r\n";
    QList<QByteArray> expected;
    for (int i = 0; i < 3000; ++i) {
        // Keys run from 00493012340 to 00493012342999, 11 to 14 bytes each, about 40 KB of names
        // in all.
        const QByteArray key = "0049301234" + QByteArray::number(i);
        file += key + "=Name " + QByteArray::number(i) + "\r\n";
        expected.append(key);
    }
    // None of these lines may add to the list: the first repeats the key of i = 0, the next three
    // are a comment, a line without = and an empty name, and the last key belongs to another
    // section.
    file +=
        "00493012340=again\r\n;comment=x\r\nno key here\r\n=no name\r\n[MSN-mapping]\r\n1=2\r\n";
    WriteBytes(Path(), file);

    TIniFile ini(Path());
    QCOMPARE(ini.ReadSection("number-mapping"), expected);
    // The whole table with its names in one pass; a doubled key counts once,
    // with its first value.
    const QList<TIniEntry> entries = ini.Load().Entries("Number-mapping");
    // Sizes are compared first, because the loop uses the same index in both lists.
    QCOMPARE(entries.size(), expected.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries[i].Key, expected[i]);
        // For i = 0 this also shows that the doubled key kept "Name 0" and not "again".
        QCOMPARE(entries[i].Value, "Name " + QByteArray::number(i));
    }
    QVERIFY(ini.SectionExists("NUMBER-MAPPING"));
    QCOMPARE(ini.ReadString("Number-mapping", "00493012342999", ""), QByteArray("Name 2999"));
    QVERIFY(ini.ReadSection("Missing").isEmpty());
}

void TestIniFile::refusesEntriesThatCannotBeStored_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    // Written as it stands, this value would end its line early and open a section B.
    QTest::newRow("LF in value") << QByteArray("A") << QByteArray("k") << QByteArray("a\n[B]");
    QTest::newRow("CR in value") << QByteArray("A") << QByteArray("k") << QByteArray("a\rb");
    QTest::newRow("line break in key")
        << QByteArray("A") << QByteArray("1\r\n[Charge]") << QByteArray("v");
    QTest::newRow("line break in section")
        << QByteArray("A]\n[B") << QByteArray("k") << QByteArray("v");
    // The line a=b=v would be read back as key a with the value b=v.
    QTest::newRow("= in key") << QByteArray("A") << QByteArray("a=b") << QByteArray("v");
    QTest::newRow("key opens a header") << QByteArray("A") << QByteArray("[B]") << QByteArray("v");
    QTest::newRow("key opens a comment") << QByteArray("A") << QByteArray(";k") << QByteArray("v");
    // Reading strips blanks around a key, so " k" could not be found again under its own name.
    QTest::newRow("key with blank around")
        << QByteArray("A") << QByteArray(" k") << QByteArray("v");
    QTest::newRow("empty key") << QByteArray("A") << QByteArray("") << QByteArray("v");
    QTest::newRow("] in section") << QByteArray("A]") << QByteArray("k") << QByteArray("v");
    QTest::newRow("empty section") << QByteArray("") << QByteArray("k") << QByteArray("v");
}

void TestIniFile::refusesEntriesThatCannotBeStored() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);

    const QByteArray before = "[A]\r\nk=old\r\n";
    WriteBytes(Path(), before);
    TIniFile ini(Path());
    try {
        ini.WriteString(section, key, value);
        QFAIL("the write was taken");
    } catch (const EIniEntryError& e) {
        // The message names the file and then adds a reason after a colon, unlike the plain
        // EWriteError message checked in failedWriteNamesTheFullPath().
        QVERIFY2(e.Message().startsWith(QStringLiteral("Unable to write to ") +
                                        QFileInfo(Path()).absoluteFilePath() + ": "),
                 qPrintable(e.Message()));
        // The refused text may itself hold a line break, which must not get into the message.
        QVERIFY(!e.Message().contains(QLatin1Char('\n')));
    }
    QCOMPARE(ReadBytes(Path()), before);

    // Several changes at once: one refused entry keeps the others out too.
    try {
        // The first change is valid and the second one throws. The file can stay as it was only if
        // nothing reaches the disk before the whole function has returned.
        ini.Update([&](TIniText& text) {
            text.SetValue("A", "k", "new");
            text.SetValue(section, key, value);
        });
        QFAIL("the write was taken");
    } catch (const EIniEntryError&) {
    }
    QCOMPARE(ReadBytes(Path()), before);
}

void TestIniFile::failedWriteNamesTheFullPath() {
    // The parent of the settings file is a plain file: refused for root too.
    const QString parent = FDir->filePath(QStringLiteral("plain"));
    WriteBytes(parent, "not a folder");
    const QString path = parent + QStringLiteral("/Vigilon.ini");
    TIniFile ini(path);
    try {
        ini.WriteString("Charge", "ChargedUnits", "5");
        QFAIL("the write was taken");
    } catch (const EWriteError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + path);
    }
    // Where writing throws, reading the same impossible path quietly gives the default.
    QCOMPARE(ini.ReadString("Charge", "ChargedUnits", "none"), QByteArray("none"));
    QCOMPARE(ReadBytes(parent), QByteArray("not a folder"));

    // A relative name is reported with its full path.
    QVERIFY(QDir::setCurrent(FDir->path()));
    try {
        TIniFile(QStringLiteral("plain/x.ini")).WriteBool("A", "b", true);
        QFAIL("the write was taken");
    } catch (const EWriteError& e) {
        // "Vigilon.ini" has 11 characters, so chopping them leaves the folder with its final
        // slash, and x.ini completes the expected full path.
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + path.chopped(11) +
                                  QStringLiteral("x.ini"));
    }
}

void TestIniFile::unreadableFileIsNeverReplaced() {
    // A folder in the file's place cannot be read as a file: reads give the
    // defaults, writes fail and leave it alone.
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("Vigilon.ini")));
    // A file inside shows afterwards that the folder was neither removed nor replaced.
    WriteBytes(Path() + QStringLiteral("/inside.txt"), "kept");
    TIniFile ini(Path());
    QCOMPARE(ini.ReadInteger("A", "k", 7), 7);
    QVERIFY_THROWS_EXCEPTION(EWriteError, ini.WriteString("A", "k", "1"));
    QVERIFY_THROWS_EXCEPTION(EWriteError, ini.DeleteKey("A", "k"));
    QVERIFY(QFileInfo(Path()).isDir());
    QVERIFY(QFileInfo::exists(Path() + QStringLiteral("/inside.txt")));

    if (RunsAsRoot())
        return; // root reads every file
    // A settings file without read permission keeps its content.
    const QString other = FDir->filePath(QStringLiteral("other.ini"));
    WriteBytes(other, "[A]\r\nk=1\r\n[Number-mapping]\r\n1=One\r\n");
    // The file can be written but not read. A write that took it for empty would replace both
    // sections with the single key it was given.
    QVERIFY(QFile::setPermissions(other, QFileDevice::WriteOwner));
    TIniFile unreadable(other);
    QCOMPARE(unreadable.ReadInteger("A", "k", 7), 7);
    QVERIFY_THROWS_EXCEPTION(EWriteError, unreadable.WriteString("A", "k", "2"));
    // Read permission has to come back before the content can be compared.
    QVERIFY(QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(ReadBytes(other), QByteArray("[A]\r\nk=1\r\n[Number-mapping]\r\n1=One\r\n"));
}

void TestIniFile::readOnlyFileInReadOnlyFolderIsRefused() {
    if (RunsAsRoot())
        QSKIP("root writes into read-only folders; failedWriteNamesTheFullPath covers root");
    WriteBytes(Path(), "[A]\r\nk=1\r\n");
    QVERIFY(QFile::setPermissions(Path(), QFileDevice::ReadOwner));
    const auto folderPermissions = QFile::permissions(FDir->path());
    // Without write permission the folder takes no new file, and the file itself is read-only, so
    // neither replacing it nor writing into it can work. ExeOwner stays because files in the
    // folder could not be reached without it.
    QVERIFY(QFile::setPermissions(FDir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    TIniFile ini(Path());
    QString message;
    try {
        ini.WriteString("A", "k", "2");
    } catch (const EWriteError& e) {
        // Only noted here and compared later: a failing check leaves the function at once, and the
        // folder would stay read-only. If nothing is thrown, the message stays empty and the
        // comparison fails.
        message = e.Message();
    }
    QVERIFY(QFile::setPermissions(FDir->path(), folderPermissions));
    QCOMPARE(message, QStringLiteral("Unable to write to ") + Path());
    QCOMPARE(ReadBytes(Path()), QByteArray("[A]\r\nk=1\r\n"));
}

void TestIniFile::writesInPlaceWhereTheFolderTakesNoNewFile() {
    // A folder that takes no new file but a settings file that may be
    // written: the change is written into the file itself.
    WriteBytes(Path(), "[A]\r\nk=1\r\n");
    const auto folderPermissions = QFile::permissions(FDir->path());
    // Unlike in the test before, the file keeps its write permission, so writing into it is the
    // way left. Root needs no exception here, since the write succeeds for root as well.
    QVERIFY(QFile::setPermissions(FDir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    TIniFile ini(Path());
    bool written = false;
    try {
        ini.WriteString("A", "k", "2");
        written = true;
    } catch (const EWriteError&) {
    }
    // Permissions come back before the result is judged, so that the temporary folder can be
    // deleted even when the test fails.
    QVERIFY(QFile::setPermissions(FDir->path(), folderPermissions));
    QVERIFY(written);
    QCOMPARE(ReadBytes(Path()), QByteArray("[A]\r\nk=2\r\n"));
    // The settings file must be alone in the folder, with no helper file left beside it.
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{"Vigilon.ini"});
}

void TestIniFile::replacementKeepsPermissionsAndLinks() {
    // The file is replaced as a whole, yet stays what it was: its
    // permissions, and a link stays a link to the same file.
    const QString target = FDir->filePath(QStringLiteral("real.ini"));
    WriteBytes(target, "[A]\r\nk=1\r\n");
    const auto permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(target, permissions));
    // Path() becomes the link and real.ini the file behind it, so the write below goes through the
    // link.
    QVERIFY(QFile::link(target, Path()));

    TIniFile ini(Path());
    ini.WriteString("A", "j", "2");
    // Replacing the file under the link's own name would have left a plain file here and the old
    // content in real.ini.
    QVERIFY(QFileInfo(Path()).isSymLink());
    QCOMPARE(ReadBytes(target), QByteArray("[A]\r\nk=1\r\nj=2\r\n"));
    // Qt also reports what the current user may do in the User flags. They were not part of what
    // was set, so they are masked out before comparing.
    QCOMPARE(QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             permissions);
    // The two entries are real.ini and the link; a leftover helper file would be a third.
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::System).size(), 2);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_IniFile.moc"
