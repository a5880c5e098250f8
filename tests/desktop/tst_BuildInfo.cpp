#include "BuildInfo.h"
#include "Version.h"
#include "VersionBlockWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform;

// Qt Test runs the private slots in declaration order and pairs each "_data" slot with its test by
// name, so renaming one means renaming both.
class TestBuildInfo : public QObject {
    Q_OBJECT
private slots:
    void fixtureFiles_data();
    void fixtureFiles();
    void buildNumberOfText_data();
    void buildNumberOfText();
    void missingAndForeignFiles();
    void ownExecutableReportsBuild8();
    void ownVersionBlockHasUsualEntries();
    void readelfShowsTheSection();
    void truncatedFilesAndBlocksReadNothingWrong();
    void queryIgnoresCaseAndStopsAtZero();
};

namespace {

QString Fixture(const QString& name) {
    if (name.startsWith(QLatin1String("seeds/")))
        return QDir(QStringLiteral(VERSION_SEEDS)).filePath(name.mid(6));
    return QDir(QStringLiteral(VERSION_FIXTURES)).filePath(name);
}

} // namespace

void TestBuildInfo::fixtureFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<int>("buildNumber");
    QTest::newRow("1.0.0.8") << "v1.0.0.8"
                             << "1.0.0.8" << 8;
    QTest::newRow("2.1.5.123") << "v2.1.5.123"
                               << "2.1.5.123" << 123;
    QTest::newRow("1.2: after the last dot") << "v1.2"
                                             << "1.2" << 2;
    QTest::newRow("7: no dot") << "v7"
                               << "7" << 7;
    // The text is still returned whole; only the number falls back to 0, because a fourth dot is
    // one more than the parser accepts.
    QTest::newRow("1.0.0.8.1: a fourth dot") << "v1.0.0.8.1"
                                             << "1.0.0.8.1" << 0;
    QTest::newRow("text after the fourth number") << "v-text"
                                                  << "1.0.0.8 beta" << 0;
    QTest::newRow("no version section") << "no-section"
                                        << "" << 0;
    QTest::newRow("no FileVersion entry") << "no-fileversion"
                                          << "" << 0;
    // Only the first translation is consulted, so an entry that exists solely under a later one
    // counts as absent.
    QTest::newRow("entry only under the second translation") << "other-translation"
                                                             << "" << 0;
    QTest::newRow("no translation table") << "no-translation"
                                          << "" << 0;
    QTest::newRow("32-bit ELF file") << "seeds/elf32-2.1.5.123"
                                     << "2.1.5.123" << 123;
    QTest::newRow("raw block, no ELF file") << "seeds/block-two-translations"
                                            << "" << 0;
}

void TestBuildInfo::fixtureFiles() {
    QFETCH(QString, file);
    QFETCH(QString, fileVersion);
    QFETCH(int, buildNumber);
    const QString path = Fixture(file);
    // Without this check a missing fixture would pass the rows that expect "" and 0, as an absent
    // file gives the same results.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QString value = TBuildInfo::GetVersionValue(path, QStringLiteral("FileVersion"));
    // A null QString equals an empty one here, so rows with "" accept either.
    QCOMPARE(value, fileVersion);
    QVERIFY(!fileVersion.isEmpty() || value.isNull() || value.isEmpty());
    TBuildInfo info(nullptr, path);
    QCOMPARE(info.BuildNumber(), buildNumber);
}

// The number is what follows the last dot, and all of it must be digits. 2147483647 is the largest
// int; one more gives 0 instead of wrapping to a negative number.
void TestBuildInfo::buildNumberOfText_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("buildNumber");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("three dots, nothing after") << "1.0.0." << 0;
    QTest::newRow("leading blank") << "1.0.0. 8" << 0;
    QTest::newRow("largest") << "1.0.0.2147483647" << 2147483647;
    QTest::newRow("too large") << "1.0.0.2147483648" << 0;
    QTest::newRow("far too large") << "1.0.0.99999999999999999999" << 0;
    QTest::newRow("letters") << "1.0.0.b8" << 0;
    QTest::newRow("two numbers") << "3.4" << 4;
}

void TestBuildInfo::buildNumberOfText() {
    QFETCH(QString, version);
    QFETCH(int, buildNumber);
    QCOMPARE(TBuildInfo::BuildNumberOf(version), buildNumber);
}

void TestBuildInfo::missingAndForeignFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("FileVersion 1.0.0.8\n");
    // Closing flushes the text to disk, so the reads below see its content and not an empty file.
    f.close();
    for (const QString& path :
         {dir.filePath(QStringLiteral("absent")), text, dir.path(), QString()}) {
        QCOMPARE(GetFileVersionInfoSize(path), 0u);
        QVERIFY(TBuildInfo::GetVersionValue(path, QStringLiteral("FileVersion")).isEmpty());
        // An explicitly passed empty path gives 0, while leaving the argument out reads the
        // program's own file and gives 8. The two must stay distinct.
        QCOMPARE(TBuildInfo(nullptr, path).BuildNumber(), 0);
    }
}

void TestBuildInfo::ownExecutableReportsBuild8() {
    QCOMPARE(QFileInfo(TBuildInfo::OwnExecutable()).fileName(),
             QStringLiteral("test_desktop_buildinfo"));
    TBuildInfo info(nullptr);
    QCOMPARE(info.BuildNumber(), 8);
}

void TestBuildInfo::ownVersionBlockHasUsualEntries() {
    const QString self = TBuildInfo::OwnExecutable();
    QCOMPARE(TBuildInfo::GetVersionValue(self, QStringLiteral("FileVersion")),
             QStringLiteral("1.0.0.8"));
    QCOMPARE(TBuildInfo::GetVersionValue(self, QStringLiteral("ProductVersion")),
             QStringLiteral("1.0.0.8"));
    QCOMPARE(TBuildInfo::GetVersionValue(self, QStringLiteral("ProductName")),
             QStringLiteral("Vigilon"));
    QCOMPARE(TBuildInfo::GetVersionValue(self, QStringLiteral("OriginalFilename")),
             QStringLiteral("test_desktop_buildinfo"));
    QCOMPARE(TBuildInfo::GetVersionValue(self, QStringLiteral("FileDescription")),
             QStringLiteral("Vigilon build number tests"));
    QVERIFY(TBuildInfo::GetVersionValue(self, QStringLiteral("NoSuchKey")).isEmpty());

    QByteArray block;
    QVERIFY(GetFileVersionInfo(self, GetFileVersionInfoSize(self), block));
    QByteArrayView translation;
    QVERIFY(VerQueryValue(block, "\\VarFileInfo\\Translation", translation));
    // Two little-endian 16-bit words: 07 04 is 0x0407 and E4 04 is 0x04E4, which together form the
    // table name 040704E4.
    QCOMPARE(QByteArray(translation.data(), translation.size()), QByteArray("\x07\x04\xE4\x04", 4));
    // Fixed information: signature, layout, then file version 1.0 / 0.8.
    QByteArrayView fixed;
    QVERIFY(VerQueryValue(block, "\\", fixed));
    QVERIFY(fixed.size() >= 16);
    // Bytes 8 to 15 are two little-endian 32-bit values, 0x00010000 for 1.0 and 0x00000008 for
    // 0.8. The explicit length is needed because the literal contains zero bytes.
    QCOMPARE(QByteArray(fixed.data() + 8, 8), QByteArray("\x00\x00\x01\x00\x08\x00\x00\x00", 8));
}

void TestBuildInfo::readelfShowsTheSection() {
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        QSKIP("readelf is not installed");
    QProcess p;
    // An independent tool dumps the section's strings, so a mistake shared by the block's writer
    // and reader would still show up.
    p.start(readelf, {QStringLiteral("-p"), QString::fromLatin1(VersionSectionName),
                      TBuildInfo::OwnExecutable()});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(out.contains("FileVersion") && out.contains("1.0.0.8") && out.contains("040704E4"),
             out.constData());
}

void TestBuildInfo::truncatedFilesAndBlocksReadNothingWrong() {
    QFile file(Fixture(QStringLiteral("v1.0.0.8")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    QBuffer full;
    full.setData(whole);
    full.open(QIODevice::ReadOnly);
    const QByteArray block = ReadVersionSection(full);
    // An empty block here would let the loop below pass without proving anything.
    QVERIFY(!block.isEmpty());

    // A file cut anywhere gives either no block or the whole block (the
    // section lies before the section table, which a cut loses first).
    for (qsizetype cut = 0; cut < whole.size(); cut += 7) {
        // A fresh buffer for each cut, since QBuffer ignores setData while it is open.
        QBuffer part;
        part.setData(whole.left(cut));
        part.open(QIODevice::ReadOnly);
        const QByteArray got = ReadVersionSection(part);
        QVERIFY2(got.isEmpty() || got == block, qPrintable(QString::number(cut)));
    }
    // A block cut anywhere never yields the entry.
    const QByteArray path = "\\StringFileInfo\\040704E4\\FileVersion";
    QByteArrayView value;
    // The uncut block must yield the entry first; otherwise a mistyped path would make every cut
    // below appear to pass.
    QVERIFY(VerQueryValue(block, path, value));
    QCOMPARE(value, QByteArrayView("1.0.0.8"));
    // The last cut drops a single byte, and even that must fail. Only the result is checked, as a
    // view into the temporary block would dangle afterwards.
    for (qsizetype cut = 0; cut < block.size(); ++cut)
        QVERIFY2(!VerQueryValue(block.left(cut), path, value), qPrintable(QString::number(cut)));
}

void TestBuildInfo::queryIgnoresCaseAndStopsAtZero() {
    TVersionInfoSpec spec;
    spec.Translations.append({0x0407, 0x04E4});
    spec.StringTables.append({0x0407, 0x04E4, {{"FileVersion", "3.2.1.0"}, {"Comments", ""}}});
    const QByteArray block = BuildVersionBlock(spec);
    QByteArrayView value;
    QVERIFY(VerQueryValue(block, "\\stringfileinfo\\040704e4\\FILEVERSION", value));
    QCOMPARE(value, QByteArrayView("3.2.1.0"));
    // An entry with an empty value is found and yields an empty view, unlike a missing entry,
    // where the query returns false.
    QVERIFY(VerQueryValue(block, "\\StringFileInfo\\040704E4\\Comments", value));
    QVERIFY(value.isEmpty());
    // The language matches but the code page does not, and there is no fallback to the 040704E4
    // table.
    QVERIFY(!VerQueryValue(block, "\\StringFileInfo\\04070000\\FileVersion", value));
    // The length of 3 keeps the zero byte inside the value; the writer must refuse such a value by
    // throwing.
    QVERIFY_THROWS_EXCEPTION(
        std::invalid_argument,
        BuildVersionBlock({{}, {}, {}, {{1, 2, {{"Key", QByteArray("a\0b", 3)}}}}}));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestBuildInfo)
#include "tst_BuildInfo.moc"
