// Texts and list models of the monitor that need no window: charge amounts,
// elapsed times, the control-byte rule, log file lines, and the models'
// row bookkeeping over shared line lists.
#include "Exception.h"
#include "LineList.h"
#include "LineListModels.h"
#include "MonitorText.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <limits>

// Qt Test calls the private slots by name: a slot ending in _data fills a table, and its partner
// then runs once per row, fetching the columns with QFETCH. The text tests compare a function's
// result with a fixed expected text. The model tests change a TLineList first and then tell the
// model through AddLine or Sync, while a model tester checks that the signals match the rows. The
// default locale is process-wide state, so the test that changes it must put it back.
class TestMonitorText : public QObject {
    Q_OBJECT

private slots:
    void formatCharge_data() {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("factor");
        QTest::addColumn<QByteArray>("currency");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("zero") << 0 << 12 << QByteArray("DM") << QByteArray("0,00 DM");
        // Units times factor is the amount in hundredths: 1 x 5 = 5 needs a padding zero after the
        // comma and a zero before it.
        QTest::newRow("one digit") << 1 << 5 << QByteArray("DM") << QByteArray("0,05 DM");
        QTest::newRow("two digits") << 1 << 12 << QByteArray("DM") << QByteArray("0,12 DM");
        QTest::newRow("three digits") << 10 << 12 << QByteArray("DM") << QByteArray("1,20 DM");
        QTest::newRow("no thousands separator")
            << 1000 << 12 << QByteArray("DM") << QByteArray("120,00 DM");
        QTest::newRow("large") << 100000 << 100 << QByteArray("EUR") << QByteArray("100000,00 EUR");
        // The space before the currency stays even when no currency follows.
        QTest::newRow("empty currency") << 5 << 12 << QByteArray() << QByteArray("0,60 ");
        QTest::newRow("int32 max") << std::numeric_limits<int>::max() << 1 << QByteArray("DM")
                                   << QByteArray("21474836,47 DM");
        // -5 / 100 is 0 in integer division and has no sign, so the minus can't come from the
        // whole part.
        QTest::newRow("negative total") << -5 << 1 << QByteArray("DM") << QByteArray("-0,05 DM");
        QTest::newRow("negative factor") << 10 << -12 << QByteArray("DM") << QByteArray("-1,20 DM");
        // The magnitude 2147483648 does not fit an int, so negating the product as an int would
        // overflow.
        QTest::newRow("int32 min") << std::numeric_limits<int>::min() << 1 << QByteArray("DM")
                                   << QByteArray("-21474836,48 DM");
    }
    void formatCharge() {
        QFETCH(int, units);
        QFETCH(int, factor);
        QFETCH(QByteArray, currency);
        QFETCH(QByteArray, expected);
        QCOMPARE(monitor::FormatCharge(units, factor, currency), expected);
    }

    void formatChargeOverflow_data() {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("factor");
        // 178956970 x 12 = 2147483640 still fits an int; one unit more gives 2147483652, 5 above
        // the maximum.
        QTest::newRow("just above") << 178956971 << 12;
        QTest::newRow("max times two") << std::numeric_limits<int>::max() << 2;
        // The product is -2^32, whose low 32 bits are 0, so a check of the wrapped result's sign
        // would not notice it.
        QTest::newRow("below min") << std::numeric_limits<int>::min() << 2;
    }
    void formatChargeOverflow() {
        QFETCH(int, units);
        QFETCH(int, factor);
        QVERIFY_THROWS_EXCEPTION(EIntOverflow, monitor::FormatCharge(units, factor, "DM"));
    }

    void escapeControlBytes_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("plain") << QByteArray("0301 123456") << QByteArray("0301 123456");
        // The length is passed because the constructor would otherwise stop at the zero byte. The
        // literal is split because "\03" would be read as one octal escape.
        QTest::newRow("zero byte") << QByteArray("12\0"
                                                 "3",
                                                 4)
                                   << QByteArray("12\\x003");
        QTest::newRow("line breaks") << QByteArray("a\r\nb") << QByteArray("a\\x0D\\x0Ab");
        // These are the edges of the rule: 0x1F is the last code below the space, and 0x7F stands
        // alone above the printable characters.
        QTest::newRow("unit separator and DEL")
            << QByteArray("\x1F\x7F") << QByteArray("\\x1F\\x7F");
        QTest::newRow("high bytes stay")
            << QByteArray("B\xFCro \x80") << QByteArray("B\xFCro \x80");
        // A backslash is not escaped, so the output can't be turned back into the input with
        // certainty. In return, text that is already escaped passes unchanged.
        QTest::newRow("backslash stays") << QByteArray("\\x41") << QByteArray("\\x41");
    }
    void escapeControlBytes() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(monitor::EscapeControlBytes(input), expected);
        // Escaping twice changes nothing more: texts may pass the rule twice.
        QCOMPARE(monitor::EscapeControlBytes(expected), expected);
    }

    void splitTextLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("lines");
        // Empty content has no lines, not one empty line.
        QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("cr") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
        // CR LF counts as one line end, so the LF after it ends an empty line; the lone CR ends
        // "b", and "c" counts without any line end.
        QTest::newRow("mixed, last unended")
            << QByteArray("a\r\n\nb\rc") << QList<QByteArray>{"a", "", "b", "c"};
        QTest::newRow("empty lines kept") << QByteArray("\r\n\r\n") << QList<QByteArray>{"", ""};
    }
    void splitTextLines() {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(monitor::SplitTextLines(content), lines);
    }

    void elapsedText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        // The half second is cut off, not rounded up.
        QTest::newRow("65 s") << qint64(65'500) << QStringLiteral("00:01:05");
        QTest::newRow("hours") << qint64(((3 * 60 + 25) * 60 + 7) * 1000LL)
                               << QStringLiteral("03:25:07");
        // 90002 s less one day of 86400 s leaves 3602 s, because the result is a time of day and
        // can't show days.
        QTest::newRow("over a day wraps")
            << qint64((25 * 3600 + 2) * 1000LL) << QStringLiteral("01:00:02");
        // An end before the start gives the size of the difference, not a negative time.
        QTest::newRow("clock set back") << qint64(-90'000) << QStringLiteral("00:01:30");
    }
    void elapsedText() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        const QDateTime start(QDate(2026, 12, 16), QTime(10, 0));
        QCOMPARE(monitor::ElapsedText(start, start.addMSecs(ms)), expected);
    }

    // The elapsed time is written as a time of day in the default locale: 184 s is three minutes
    // past midnight, which a twelve-hour clock shows as 12 AM.
    void twelveHourLocaleShowsMorningMarker() {
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QDateTime start(QDate(2026, 12, 16), QTime(10, 0));
        const QString text = monitor::ElapsedText(start, start.addSecs(3 * 60 + 4));
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the US locale to later tests.
        QLocale::setDefault(previous);
        QCOMPARE(text, QStringLiteral("12:03:04 AM"));
    }

    void logTimeHasNoTimeZone() {
        QCOMPARE(monitor::LongTimeText(QTime(9, 5, 7)), QStringLiteral("09:05:07"));
    }

    void lineListModelAnnouncesAppendedLines() {
        TLineList lines;
        lines.AddLine("before");
        TDebugLinesModel model(&lines, nullptr);
        // The tester listens to the model's signals and turns a broken announcement into a test
        // failure.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // The decoder's order: its own list first, then the mirror.
        lines.AddLine("one \\x01");
        model.AddLine("one \\x01");
        lines.AddLine("two");
        model.AddLine("two");
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.size(), 2);
        // The arguments of rowsInserted are parent, first and last row, so this is the first row
        // of the second insertion.
        QCOMPARE(inserted.at(1).at(1).toInt(), 2);
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("one \\x01"));
        QCOMPARE(model.data(model.index(2)).toString(), QStringLiteral("two"));
        QVERIFY(!model.data(model.index(3)).isValid());
        // Lines someone else appended show up at the next announcement.
        lines.AddLine("three");
        lines.AddLine("four");
        // The row count changes only with an announcement, so views never meet rows they were not
        // told of.
        QCOMPARE(model.rowCount(), 3);
        model.Sync();
        QCOMPARE(model.rowCount(), 5);
    }

    void lineListModelFollowsABoundedList() {
        // A history of three lines: each new line takes the oldest one's row.
        TLineList lines(3);
        lines.AddLine("0");
        TDebugLinesModel model(&lines, nullptr);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        auto rows = [&model] {
            QStringList texts;
            for (int row = 0; row < model.rowCount(); ++row)
                texts.append(model.data(model.index(row)).toString());
            return texts;
        };
        // "1" and "2" fill the list up to three lines; "3" then pushes out "0", and "4" pushes out
        // "1".
        for (const char* line : {"1", "2", "3", "4"}) {
            lines.AddLine(line);
            model.AddLine(line);
        }
        QCOMPARE(rows(), (QStringList{"2", "3", "4"}));
        QCOMPARE(removed.size(), 2); // one row each for "0" and "1"
        // Before an announcement a row whose line is gone shows nothing...
        lines.AddLine("5");
        // The list now holds 3, 4, 5 while the model still has rows for 2, 3, 4. Row 1 must still
        // find "3", which has moved to the list's first place.
        QVERIFY(!model.data(model.index(0)).isValid());
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("3"));
        // ...and more lines than the list holds announced at once replace
        // every row.
        for (const char* line : {"6", "7", "8", "9"})
            lines.AddLine(line);
        model.Sync();
        QCOMPARE(rows(), (QStringList{"7", "8", "9"}));
        // Ten lines were added, "0" to "9", and three are held.
        QCOMPARE(lines.Dropped(), qint64(7));
        // A model made over a list that has dropped lines starts at its first.
        TDebugLinesModel later(&lines, nullptr);
        QCOMPARE(later.rowCount(), 3);
        QCOMPARE(later.data(later.index(0)).toString(), QStringLiteral("7"));
    }

    void callerListModel() {
        TCallerListModel model(nullptr);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("MSN"));
        model.Append({"16/12/26", "10:00:00", "Office", "Home"});
        model.Append({"16/12/26", "10:01:00", "", "Fax"});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("Office"));
        // An empty and a null QString compare equal, so this accepts either for the missing name.
        QCOMPARE(model.data(model.index(1, 2)).toString(), QString());
        QCOMPARE(model.data(model.index(1, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignLeft | Qt::AlignVCenter);
        // AlignCenter is a plain enumerator, unlike the combined flags above, and QCOMPARE needs
        // both sides to have the same type.
        QCOMPARE(model.data(model.index(1, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::Alignment(Qt::AlignCenter));
    }
};

// This main creates a QCoreApplication, so the tests run without a display; widgets can't be used
// here.
QTEST_GUILESS_MAIN(TestMonitorText)
#include "tst_MonitorText.moc"
