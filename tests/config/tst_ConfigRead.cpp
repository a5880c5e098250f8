/*
 * Checks the round trip of a settings record between memory and an INI file on disk. A test puts
 * raw bytes into the file and compares the record that is read, or stores a record and compares
 * the bytes that result. Records are compared as maps from key to text, so a test can name the one
 * field it expects and still notice a change in any other. The tests share a folder and a reader,
 * both replaced before each test, so none depends on what an earlier one left behind.
 */
#include "ConfigRead.h"
#include "ConfigSamples.h"
#include "IniFile.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

using namespace testfiles;

namespace {

// The file that the default record is written as, from nothing.
const QByteArray DefaultFile = "[Charge]\r\n"
                               "ChargedUnits=0\r\n"
                               "ChargeFactor=12\r\n"
                               "ChargeType=DM\r\n"
                               "[DateTime]\r\n"
                               "SetISDNTime=0\r\n"
                               "Century=1900\r\n"
                               "[Logging]\r\n"
                               "AutoSaveCallerList=0\r\n"
                               "CallerListFile=\r\n"
                               "AutoSaveMainLog=0\r\n"
                               "MainLogFile=\r\n"
                               "AutoSaveConnectionSummary=0\r\n"
                               "ConnectionSummaryFile=\r\n"
                               "[Misc]\r\n"
                               "ShowIncomingCalls=0\r\n"
                               "AutoCloseCallBox=0\r\n"
                               "AutoCloseTime=10\r\n"
                               "AutoAddUnknownNumbers=0\r\n"
                               "AdvancedMainLogging=0\r\n"
                               "[Language]\r\n"
                               "Language=0\r\n"
                               "[Sound]\r\n"
                               "PlayFileOnIncomingCall=0\r\n"
                               "IncomingCallPlayFile=\r\n"
                               "PlayFileOnConnection=0\r\n"
                               "ConnectionPlayFile=\r\n"
                               "PlayFileOnChargeCost=0\r\n"
                               "ChargeCostPlayFile=\r\n";

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration. Two names are
// special: init runs before each test and each data row, and the slot ending in _data supplies the
// rows for encodings.
class TestConfigRead : public QObject {
    Q_OBJECT
private slots:
    void init();

    void missingFileGivesDefaultsAndFirstWriteCreatesIt();
    void encodings_data();
    void encodings();
    void everyFieldRoundTrips();
    void writeKeepsNameTablesAndHandEditedLines();
    void pathIsBuiltAnewAtEachAccess();
    void refusedWriteReachesTheCaller();
    void lineBreakInATextWritesNothing();

private:
    // Built from the folder and not from FConfig->FileName(), so a wrong path in the reader shows
    // up as a missing or unchanged file.
    QString Path() const { return FDir->filePath(QStringLiteral("Vigilon.ini")); }
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TConfigRead> FConfig;
};

// Replacing FDir deletes the previous folder with its files, so each test starts without a
// settings file. The reader is new as well, because some tests change its folder or file name.
void TestConfigRead::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FConfig = std::make_unique<TConfigRead>(nullptr);
    FConfig->SetIniFileName(QStringLiteral("Vigilon.ini"));
    FConfig->SetBaseFolder(FDir->path());
}

void TestConfigRead::missingFileGivesDefaultsAndFirstWriteCreatesIt() {
    const TMonitorConfig read = FConfig->CurrentConfig();
    QCOMPARE(read, DefaultMonitorConfig());
    QCOMPARE(read.ChargedUnits, 0);
    QCOMPARE(read.ChargeFactor, 12);
    QCOMPARE(read.ChargeType, QStringLiteral("DM"));
    QCOMPARE(read.Century, 1900);
    QCOMPARE(read.AutoCloseTime, 10);
    QCOMPARE(read.Language, 0);
    // The range takes over the temporary map, so the map outlives the loop. A Boolean that
    // defaults to true fails here, as does a key ending in File with a default text;
    // PlayFileOnConnection and its like do not end that way and get only the first check.
    for (const auto& [field, value] : Fields(read).asKeyValueRange()) {
        if (value == QStringLiteral("true"))
            QFAIL(field.constData());
        if (field.endsWith("File"))
            QVERIFY2(value.isEmpty(), field.constData());
    }
    // Reading must not create the file; only the write below does.
    QVERIFY(!QFile::exists(Path()));

    FConfig->SetCurrentConfig(read);
    QCOMPARE(ReadBytes(Path()), DefaultFile);
}

// Each row: the file's text, the field to look at and what it reads as.
void TestConfigRead::encodings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("expected");

    // The file is passed as raw bytes, while the expected text is decoded from UTF-8.
    auto row = [](const char* name, QByteArray file, const char* field, const char* expected) {
        QTest::newRow(name) << file << QByteArray(field) << QString::fromUtf8(expected);
    };
    row("hex 0x", "[Charge]\r\nChargeFactor=0x1A\r\n", "ChargeFactor", "26");
    row("hex $", "[Charge]\r\nChargeFactor=$1a\r\n", "ChargeFactor", "26");
    row("not a number", "[Charge]\r\nChargeFactor=abc\r\n", "ChargeFactor", "12");
    row("bare 0x", "[Charge]\r\nChargeFactor=0x\r\n", "ChargeFactor", "12");
    row("empty integer", "[Charge]\r\nChargeFactor=\r\n", "ChargeFactor", "12");
    // 2147483648 is one more than the largest 32-bit integer, so the field falls back to its
    // default 12 and does not wrap to a negative number.
    row("beyond 32 bits", "[Charge]\r\nChargeFactor=2147483648\r\n", "ChargeFactor", "12");
    row("negative", "[Charge]\r\nChargedUnits=-5\r\n", "ChargedUnits", "-5");
    row("blanks around a number", "[DateTime]\r\nCentury =  2000 \r\n", "Century", "2000");
    // Booleans are read as integers and whatever is not zero counts as true: 2, -1 and 0x10 in
    // these rows. A word such as yes is no integer and gives the default, false.
    row("Boolean 2", "[DateTime]\r\nSetISDNTime=2\r\n", "SetISDNTime", "true");
    row("Boolean -1", "[Misc]\r\nShowIncomingCalls=-1\r\n", "ShowIncomingCalls", "true");
    row("Boolean 0x10", "[Misc]\r\nAutoCloseCallBox=0x10\r\n", "AutoCloseCallBox", "true");
    row("Boolean 0", "[Sound]\r\nPlayFileOnConnection=0\r\n", "PlayFileOnConnection", "false");
    row("Boolean yes", "[Logging]\r\nAutoSaveMainLog=yes\r\n", "AutoSaveMainLog", "false");
    row("empty text stays empty", "[Charge]\r\nChargeType=\r\n", "ChargeType", "");
    // A key that merely begins like ChargeType must not be taken for it.
    row("missing text gives default", "[Charge]\r\nchargetype2=x\r\n", "ChargeType", "DM");
    // The blanks outside the quotes and the quotes themselves go, but the blank inside stays, so
    // the result is four characters long.
    row("text without blanks and quotes", "[Charge]\r\nChargeType= \"EUR \" \r\n", "ChargeType",
        "EUR ");
    // The escape \xbc ends at the r only because r is not a hex digit; a letter from a to f there
    // would become part of it.
    row("text in UTF-8", "[Logging]\r\nMainLogFile=/home/j\xc3\xbcrgen/log.txt\r\n", "MainLogFile",
        "/home/j\u00fcrgen/log.txt");
    row("names in other letter case", "[charge]\r\nchargefactor=30\r\n", "ChargeFactor", "30");
    row("language", "[Language]\r\nLanguage=5\r\n", "Language", "5");
    row("key in the wrong section", "[Misc]\r\nCentury=2000\r\n", "Century", "1900");
}

void TestConfigRead::encodings() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, field);
    QFETCH(QString, expected);

    WriteBytes(Path(), file);
    const auto fields = Fields(FConfig->CurrentConfig());
    // Needed before the comparison: value() gives a null string for an unknown key, which compares
    // equal to the empty text that one row expects.
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
    // Every other field keeps its default.
    auto defaults = Fields(DefaultMonitorConfig());
    // Puts the one expected change into the defaults, so the comparison of whole maps fails if the
    // line also affected another field.
    defaults[field] = expected;
    QCOMPARE(fields, defaults);
}

// Five integers and seven texts match the number of such fields, and none equals the default of
// its field, so each sample is used once. They include both ends of the 32-bit range, a character
// outside Latin-1, and the INI signs =, [ and ; inside values.
void TestConfigRead::everyFieldRoundTrips() {
    // The integers in table order: ChargedUnits, ChargeFactor, Century,
    // AutoCloseTime, Language; the texts: ChargeType, then the file names.
    const TMonitorConfig c = NonDefaultConfig(
        {-2147483647 - 1, 2147483647, 2000, 120, -1},
        {QStringLiteral("\u20ac"), QStringLiteral("/var/log/callers list.txt"),
         QStringLiteral("main=log.txt"), QStringLiteral("[summary].txt"),
         QStringLiteral("ring.wav"), QStringLiteral(";connect.wav"), QStringLiteral("coin.wav")});
    // Makes sure the sample differs everywhere; a field equal to its default would pass the round
    // trip even if it were never written.
    const auto fields = Fields(c);
    const auto defaults = Fields(DefaultMonitorConfig());
    for (const auto& [key, value] : fields.asKeyValueRange())
        QVERIFY2(value != defaults.value(key), key.constData());

    FConfig->SetCurrentConfig(c);
    QCOMPARE(FConfig->CurrentConfig(), c);
    const QByteArray file = ReadBytes(Path());
    // The leading line break ties the match to a whole line, so a longer key with the same ending
    // cannot satisfy it.
    QVERIFY(file.contains("\r\nChargedUnits=-2147483648\r\n"));
    QVERIFY(file.contains("\r\nSetISDNTime=1\r\n"));
    QVERIFY(file.contains("\r\nLanguage=-1\r\n"));

    // Every key is written each time, in its place.
    FConfig->SetCurrentConfig(DefaultMonitorConfig());
    QCOMPARE(ReadBytes(Path()), DefaultFile);
}

// The section [charge] is found despite its letter case, and chargeFactor keeps its spelling and
// blanks while 9 becomes 12. The two missing keys go after the section's last entry, before the
// blank line. Sections not yet present follow at the end, after 55=Fax has been given a line end;
// chopped(2) is there because the file had no final line break and gets none.
void TestConfigRead::writeKeepsNameTablesAndHandEditedLines() {
    const QByteArray before = "; Vigilon settings\r\n"
                              "[Number-mapping]\r\n"
                              "0301234=Office\r\n"
                              "\r\n"
                              "[charge]\r\n"
                              "chargeFactor = 9\r\n"
                              "Unknown=kept\r\n"
                              "\r\n"
                              "[MSN-Mapping]\r\n"
                              "55=Fax";
    const QByteArray after = "; Vigilon settings\r\n"
                             "[Number-mapping]\r\n"
                             "0301234=Office\r\n"
                             "\r\n"
                             "[charge]\r\n"
                             "chargeFactor = 12\r\n"
                             "Unknown=kept\r\n"
                             "ChargedUnits=0\r\n"
                             "ChargeType=DM\r\n"
                             "\r\n"
                             "[MSN-Mapping]\r\n"
                             "55=Fax\r\n" +
                             DefaultFile.sliced(DefaultFile.indexOf("[DateTime]")).chopped(2);
    WriteBytes(Path(), before);
    QCOMPARE(FConfig->CurrentConfig().ChargeFactor, 9);
    FConfig->SetCurrentConfig(DefaultMonitorConfig());
    QCOMPARE(ReadBytes(Path()), after);
}

// Without a base folder the path starts at the program's own folder.
void TestConfigRead::pathIsBuiltAnewAtEachAccess() {
    TConfigRead plain(nullptr);
    plain.SetIniFileName(QStringLiteral("Vigilon.ini"));
    QCOMPARE(plain.FileName(), QCoreApplication::applicationDirPath() + "/Vigilon.ini");

    // Leaves Vigilon.ini with AutoCloseTime=10, so reading 3 below proves that the new name is in
    // use.
    FConfig->SetCurrentConfig(DefaultMonitorConfig());
    FConfig->SetIniFileName(QStringLiteral("Other.ini"));
    QCOMPARE(FConfig->FileName(), FDir->path() + QStringLiteral("/Other.ini"));
    WriteBytes(FDir->filePath(QStringLiteral("Other.ini")), "[Misc]\r\nAutoCloseTime=3\r\n");
    QCOMPARE(FConfig->CurrentConfig().AutoCloseTime, 3);

    // A folder given with a trailing slash must not lead to a double one.
    FConfig->SetBaseFolder(FDir->path() + QStringLiteral("/"));
    QCOMPARE(FConfig->FileName(), FDir->path() + QStringLiteral("/Other.ini"));

    // Another writer changes the file between two reads.
    WriteBytes(FDir->filePath(QStringLiteral("Other.ini")), "[Misc]\r\nAutoCloseTime=4\r\n");
    QCOMPARE(FConfig->CurrentConfig().AutoCloseTime, 4);
}

void TestConfigRead::refusedWriteReachesTheCaller() {
    // The settings folder is a plain file: refused for root too.
    const QString folder = FDir->filePath(QStringLiteral("plain"));
    WriteBytes(folder, "x");
    FConfig->SetBaseFolder(folder);
    // Caught by hand because the message is compared too, including the full path.
    try {
        FConfig->SetCurrentConfig(DefaultMonitorConfig());
        QFAIL("the write was taken");
    } catch (const EWriteError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + folder + "/Vigilon.ini");
    }
    // Reading from the same impossible path does not throw but gives the defaults.
    QCOMPARE(FConfig->CurrentConfig(), DefaultMonitorConfig());

    if (RunsAsRoot())
        return; // root writes into read-only folders and files
    FConfig->SetBaseFolder(FDir->path());
    WriteBytes(Path(), "[Charge]\r\nChargedUnits=1\r\n");
    // The file and its folder are both made read-only, since a writable folder would still let the
    // file be replaced by a new one.
    QVERIFY(QFile::setPermissions(Path(), QFileDevice::ReadOwner));
    const auto folderPermissions = QFile::permissions(FDir->path());
    QVERIFY(QFile::setPermissions(FDir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    TMonitorConfig c = DefaultMonitorConfig();
    c.ChargedUnits = 7;
    QVERIFY_THROWS_EXCEPTION(EWriteError, FConfig->SetCurrentConfig(c));
    // Restored so that the temporary folder can be emptied and removed afterwards.
    QVERIFY(QFile::setPermissions(FDir->path(), folderPermissions));
    QCOMPARE(ReadBytes(Path()), QByteArray("[Charge]\r\nChargedUnits=1\r\n"));
}

// ChargedUnits comes first in the file and ChargeCostPlayFile last, so a writer that saved field
// by field would leave 99 behind before meeting the bad text. Taken literally, that text would add
// a second [Charge] section.
void TestConfigRead::lineBreakInATextWritesNothing() {
    WriteBytes(Path(), DefaultFile);
    TMonitorConfig c = DefaultMonitorConfig();
    c.ChargedUnits = 99;
    c.ChargeCostPlayFile = QStringLiteral("coin.wav\r\n[Charge]\r\nChargedUnits=0");
    QVERIFY_THROWS_EXCEPTION(EIniEntryError, FConfig->SetCurrentConfig(c));
    QCOMPARE(ReadBytes(Path()), DefaultFile);
}

// Creates a QCoreApplication without a GUI, which applicationDirPath() relies on.
QTEST_GUILESS_MAIN(TestConfigRead)
#include "tst_ConfigRead.moc"
