#include "Exception.h"
#include "LineList.h"

#include <cerrno>
#include <cstdio>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestLineList : public QObject {
    Q_OBJECT
private slots:
    void keepsEveryLineWithAnyBytes();
    void viewsStayValidWhileTheListGrows();
    void indexOutsideThrows();
    void savesWithCrLf();
    void saveFailureNamesThePath();
    void lineFileEndsAsAWholeWrite_data();
    void lineFileEndsAsAWholeWrite();
    void lineFileKeepsWhatAFailedAppendDidNotWrite();
    void linesKeptByTheFileOnly_data();
    void linesKeptByTheFileOnly();
    void memoryPerLineStaysBounded_data();
    void memoryPerLineStaysBounded();
    void boundedKeepsTheLastLines_data();
    void boundedKeepsTheLastLines();
};

void TestLineList::keepsEveryLineWithAnyBytes() {
    TLineList list;
    QCOMPARE(list.Count(), 0);
    const QByteArray withZero("a\0b\r\n", 5);
    const QByteArray large(300 * 1024, 'x'); // longer than any block
    list.AddLine("first");
    list.AddLine("");
    list.AddLine(withZero);
    list.AddLine(large);
    list.AddLine("last");
    QCOMPARE(list.Count(), 5);
    QCOMPARE(list.Line(0), QByteArrayView("first"));
    QCOMPARE(list.Line(1).size(), 0);
    QCOMPARE(list.Line(2).toByteArray(), withZero);
    QCOMPARE(list.Line(3).toByteArray(), large);
    QCOMPARE(list.Line(4), QByteArrayView("last"));
    QCOMPARE(list.TextBytes(), quint64(5 + 0 + 5 + large.size() + 4));
}

void TestLineList::viewsStayValidWhileTheListGrows() {
    TLineList list;
    list.AddLine("kept");
    const QByteArrayView early = list.Line(0);
    for (int i = 0; i < 100000; ++i)
        list.AddLine(QByteArray::number(i).repeated(i % 7 + 1));
    QCOMPARE(early, QByteArrayView("kept"));
    QCOMPARE(list.Line(12345).toByteArray(), QByteArray::number(12344).repeated(12344 % 7 + 1));
    QCOMPARE(list.Count(), 100001);
}

void TestLineList::indexOutsideThrows() {
    TLineList list;
    list.AddLine("one");
    QVERIFY_THROWS_EXCEPTION(ERangeError, list.Line(1));
    QVERIFY_THROWS_EXCEPTION(ERangeError, list.Line(-1));
}

void TestLineList::savesWithCrLf() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("trace.log");
    TLineList list;
    list.AddLine("Link level: D3-Channel");
    list.AddLine("");
    list.AddLine(QByteArray("\xE4\x00z", 3));
    list.SaveToFile(path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Link level: D3-Channel\r\n\r\n\xE4\x00z\r\n", 31));

    // Saving again replaces the file as a whole.
    TLineList shorter;
    shorter.AddLine("x");
    shorter.SaveToFile(path);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("x\r\n"));
}

void TestLineList::saveFailureNamesThePath() {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/trace.log");
    TLineList list;
    list.AddLine("line");
    try {
        list.SaveToFile(path);
        QFAIL("no error for an unwritable path");
    } catch (const EWriteError& error) {
        QCOMPARE(error.Message(), "Unable to write to " + path);
    }
}

// Memory per stored line at most twice its length plus 64 bytes, counted
// over all lines held, slack of blocks and index included, once the list
// holds more than a handful of lines (the first block is allocated whole).
void TestLineList::memoryPerLineStaysBounded_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("minLength");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("empty lines") << 50000 << 0 << 0;
    QTest::newRow("one-byte lines") << 5000 << 1 << 1;
    QTest::newRow("trace-like lines") << 200000 << 0 << 110;
    QTest::newRow("long lines") << 3000 << 1000 << 200000;
}

void TestLineList::memoryPerLineStaysBounded() {
    QFETCH(int, count);
    QFETCH(int, minLength);
    QFETCH(int, maxLength);
    TLineList list;
    quint64 bound = 0;
    quint32 seed = 1;
    const QByteArray text(maxLength, 'a');
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int length = minLength + int((seed >> 8) % quint32(maxLength - minLength + 1));
        list.AddLine(QByteArrayView(text.constData(), length));
        bound += 2 * quint64(length) + 64;
        if (i >= 1000 && i % 997 == 0)
            QVERIFY2(list.AllocatedBytes() <= bound, qPrintable(QString::number(i)));
    }
    QVERIFY2(list.AllocatedBytes() <= bound,
             qPrintable(QStringLiteral("%1 > %2").arg(list.AllocatedBytes()).arg(bound)));
}

// A list with a bound holds exactly its last MaxLines lines, byte for byte
// (the drops cross index pages and blocks, long lines have blocks of their
// own), counts the others, saves what it holds and gives back the memory of
// what it dropped.
void TestLineList::boundedKeepsTheLastLines_data() {
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("not full yet") << 5 << 3 << 20;
    QTest::newRow("one line") << 1 << 3000 << 300;
    QTest::newRow("one index page") << 4096 << 20000 << 110;
    QTest::newRow("one more than a page") << 4097 << 20000 << 110;
    QTest::newRow("long lines, own blocks") << 7 << 200 << 600 * 1024;
    QTest::newRow("a million trace-like lines") << 100000 << 1000000 << 110;
}

void TestLineList::boundedKeepsTheLastLines() {
    QFETCH(int, maxLines);
    QFETCH(int, count);
    QFETCH(int, maxLength);
    const QByteArray fill(maxLength, 'f');
    auto lineOf = [&fill, maxLength](qint64 i) {
        const QByteArray number = QByteArray::number(i) + ':';
        const int length = int((quint64(i) * 2654435761u) % quint64(maxLength + 1));
        return number + fill.left(length);
    };
    TLineList list(maxLines);
    quint64 largest = 0;
    for (int i = 0; i < count; ++i) {
        list.AddLine(lineOf(i));
        largest = std::max(largest, list.AllocatedBytes());
    }
    const qsizetype held = std::min(count, maxLines);
    QCOMPARE(list.Count(), held);
    QCOMPARE(list.MaxLines(), qsizetype(maxLines));
    QCOMPARE(list.Dropped(), qint64(count - held));
    quint64 text = 0;
    QByteArray saved;
    for (qsizetype i = 0; i < held; ++i) {
        const QByteArray expected = lineOf(list.Dropped() + i);
        QCOMPARE(list.Line(i).toByteArray(), expected);
        text += quint64(expected.size());
        saved += expected + "\r\n";
    }
    QCOMPARE(list.TextBytes(), text);
    QVERIFY_THROWS_EXCEPTION(ERangeError, list.Line(held));
    // What a full list holds at most: its lines, as an unbounded list would,
    // and the blocks at both ends (the largest block is 256 KiB, a longer
    // line has one of its own) and one index page of 48 KiB.
    const quint64 bound =
        2 * (quint64(maxLines) * quint64(maxLength + 8) + 64 * quint64(maxLines)) +
        2 * std::max<quint64>(256 * 1024, quint64(maxLength)) + 48 * 1024;
    QVERIFY2(largest <= bound, qPrintable(QStringLiteral("%1 > %2").arg(largest).arg(bound)));
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.log");
    list.SaveToFile(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
    QCOMPARE(list.Text(0), saved);
}

// The file that a TLineFile keeps holds, after each save, the very bytes of
// writing the list whole; what happened to the file between two saves
// decides whether a save appends (the file grows by the new lines only) or
// writes it whole.
void TestLineList::lineFileEndsAsAWholeWrite_data() {
    QTest::addColumn<QByteArray>("loaded");    // the file when the run starts
    QTest::addColumn<bool>("canonical");       // read as saving leaves it
    QTest::addColumn<QByteArray>("meanwhile"); // what someone else does between the saves
    QTest::addColumn<bool>("appends");         // whether the second save appends
    QTest::newRow("as saving leaves it")
        << QByteArray("a\r\nb\r\n") << true << QByteArray() << true;
    QTest::newRow("empty file") << QByteArray() << true << QByteArray() << true;
    QTest::newRow("grown by someone else")
        << QByteArray("a\r\n") << true << QByteArray("append") << false;
    QTest::newRow("replaced by someone else")
        << QByteArray("a\r\n") << true << QByteArray("replace") << false;
    QTest::newRow("removed") << QByteArray("a\r\n") << true << QByteArray("remove") << false;
    QTest::newRow("read with LF ends") << QByteArray("a\nb\n") << false << QByteArray() << true;
}

void TestLineList::lineFileEndsAsAWholeWrite() {
    QFETCH(QByteArray, loaded);
    QFETCH(bool, canonical);
    QFETCH(QByteArray, meanwhile);
    QFETCH(bool, appends);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.log"));
    auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    auto read = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(path, loaded);
    TLineList lines;
    TLineFile file;
    for (const QByteArray& line : loaded.split('\n'))
        if (!line.isEmpty())
            lines.AddLine(line.endsWith('\r') ? line.chopped(1) : line);
    if (canonical)
        file.Loaded(path, lines.Count(), MarkOfFile(path));

    lines.AddLine("first");
    file.Save(lines, path);
    QCOMPARE(file.WroteWhole(), !canonical);
    const QByteArray afterFirst = read(path);
    QCOMPARE(afterFirst, lines.Text(0));

    if (meanwhile == "append") {
        write(path, afterFirst + "theirs\r\n");
    } else if (meanwhile == "replace") {
        const QString other = dir.filePath(QStringLiteral("other"));
        write(other, "theirs\r\n");
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(path).constData()) == 0);
    } else if (meanwhile == "remove") {
        QVERIFY(QFile::remove(path));
    }
    lines.AddLine("second");
    lines.AddLine("");
    file.Save(lines, path);
    QCOMPARE(file.WroteWhole(), !appends);
    QCOMPARE(read(path), lines.Text(0));
    // Saving with nothing new leaves the file alone.
    const TFileMark mark = MarkOfFile(path);
    file.Save(lines, path);
    QVERIFY(!file.WroteWhole());
    QVERIFY(MarkOfFile(path) == mark);
}

// A disk that refuses the append: the file is cut back to what it held, the
// save fails with the file's name, and the next save writes the lines that
// were not written, once.
void TestLineList::lineFileKeepsWhatAFailedAppendDidNotWrite() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.log"));
    TLineList lines;
    TLineFile file;
    lines.AddLine("a");
    file.Save(lines, path);
    for (const TFileStep step : {TFileStep::Write, TFileStep::Sync}) {
        lines.AddLine(step == TFileStep::Write ? "refused write" : "refused flush");
        const TFileFault previous = SetFileFault(
            [step](TFileStep Step, const QString&) { return Step == step ? ENOSPC : 0; });
        QString message;
        try {
            file.Save(lines, path);
        } catch (const EWriteError& e) {
            message = e.Message();
        }
        SetFileFault(previous);
        QCOMPARE(message, QStringLiteral("Unable to write to ") + path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), lines.Text(0).chopped(lines.Line(lines.Count() - 1).size() + 2));
        f.close();
        file.Save(lines, path);
        QVERIFY(!file.WroteWhole());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), lines.Text(0));
    }
}

void TestLineList::linesKeptByTheFileOnly_data() {
    QTest::addColumn<QByteArray>("meanwhile"); // what someone else does between the saves
    QTest::addColumn<QByteArray>("expected");  // the file after the second save
    QTest::newRow("left alone") << QByteArray() << QByteArray("old\r\nfirst\r\nsecond\r\n");
    // A rotated or trimmed log is appended to as it is, not written back whole.
    QTest::newRow("grown by someone else")
        << QByteArray("append") << QByteArray("old\r\nfirst\r\ntheirs\r\nsecond\r\n");
    QTest::newRow("rotated") << QByteArray("replace") << QByteArray("theirs\r\nsecond\r\n");
    QTest::newRow("removed") << QByteArray("remove") << QByteArray("second\r\n");
    QTest::newRow("last line without its end")
        << QByteArray("partial") << QByteArray("old\r\nfirst\r\ntheirs\r\nsecond\r\n");
}

// A list whose written lines leave it (a program without windows): it holds
// only what its file has not got yet, and the file gets every line once.
void TestLineList::linesKeptByTheFileOnly() {
    QFETCH(QByteArray, meanwhile);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.log"));
    auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    auto read = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(path, "old\r\n");
    TLineList lines;
    TLineFile file;
    lines.AddLine("old");
    file.Loaded(path, 1, MarkOfFile(path));
    lines.DropFront(qsizetype(file.SavedLines() - lines.Dropped()));
    QCOMPARE(lines.Count(), 0);
    lines.AddLine("first");
    file.Save(lines, path);
    lines.DropFront(qsizetype(file.SavedLines() - lines.Dropped()));
    QCOMPARE(lines.Count(), 0);
    QCOMPARE(lines.Dropped(), 2);
    QCOMPARE(read(path), QByteArray("old\r\nfirst\r\n"));

    if (meanwhile == "append") {
        write(path, read(path) + "theirs\r\n");
    } else if (meanwhile == "partial") {
        write(path, read(path) + "theirs");
    } else if (meanwhile == "replace") {
        const QString other = dir.filePath(QStringLiteral("other"));
        write(other, "theirs\r\n");
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(path).constData()) == 0);
    } else if (meanwhile == "remove") {
        QVERIFY(QFile::remove(path));
    }
    lines.AddLine("second");
    file.Save(lines, path);
    QVERIFY(!file.WroteWhole());
    QCOMPARE(read(path), expected);
    QCOMPARE(file.SavedLines(), 3);
    // Nothing new: the file stays as it is.
    lines.DropFront(qsizetype(file.SavedLines() - lines.Dropped()));
    const TFileMark mark = MarkOfFile(path);
    file.Save(lines, path);
    QVERIFY(MarkOfFile(path) == mark);
}

QTEST_GUILESS_MAIN(TestLineList)
#include "tst_LineList.moc"
