// The live capture source: records from a named pipe, a regular file that
// grows (its past passed over), a file truncated, a command (restarted when
// it ends, its arguments taken literally), a broken capture reported once.
// Captures are written with the LAPD capture writer linesim uses; every
// wait is on the record, line or link change awaited.

#include "CaptureSource.h"
#include "LapdCaptureWriter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sources;

namespace {

// A network SETUP with call reference N and only a bearer capability.
QByteArray Setup(uint8_t N) {
    return QByteArray::fromHex("020108010" + QByteArray::number(N % 10) + "0504038090A3");
}

struct TCollected {
    QList<QByteArray> Records;
    QStringList Links;
    QList<QByteArray> Debug;

    void Watch(TCaptureSource& Source) {
        Source.SetOnD3Message([this](QObject*, const QByteArray& R) { Records << R; });
        Source.SetOnLinkEvent([this](QObject*, TLinkEvent E) {
            Links << (E == TLinkEvent::Lost       ? QStringLiteral("lost")
                      : E == TLinkEvent::Restored ? QStringLiteral("restored")
                                                  : QStringLiteral("start failed"));
        });
        Source.SetOnDebugLine([this](QObject*, const QByteArray& L) { Debug << L.mid(13); });
    }
    bool Said(const QByteArray& Text) const {
        for (const QByteArray& line : Debug)
            if (line.contains(Text))
                return true;
        return false;
    }
};

QByteArray Frames(TLapdCaptureWriter& Writer, std::initializer_list<uint8_t> References) {
    QByteArray out;
    for (uint8_t n : References)
        out += Writer.Frame(Setup(n), 1'000'000);
    return out;
}

void Append(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

} // namespace

class TestCaptureSource : public QObject {
    Q_OBJECT
private slots:
    void namedPipe();
    void growingFileSkipsItsPast();
    void commandRestartedWithLiteralArguments();
    void brokenCaptureReportedOnce();
    void fileThatAppearsLater();
    void damagedFrameInAGrowingFile_data();
    void damagedFrameInAGrowingFile();
    void badFramesAreCounted();
    void commandThatEndsAtOnce();
};

void TestCaptureSource::namedPipe() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("d-channel"));
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    TCaptureSource source(nullptr, fifo, QString(), 50, 200);
    TCollected got;
    got.Watch(source);
    source.Start();
    // Opening for writing waits until the source has the pipe open.
    TLapdCaptureWriter writer;
    int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QByteArray bytes = TLapdCaptureWriter::FileHeader() + Frames(writer, {1, 2});
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    QTRY_COMPARE(got.Records, (QList<QByteArray>{Setup(1), Setup(2)}));
    QVERIFY(got.Links.isEmpty());
    // The writer goes: the link is lost; a new writer brings it back.
    ::close(fd);
    QTRY_COMPARE(got.Links, QStringList{"lost"});
    fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    TLapdCaptureWriter second;
    bytes = TLapdCaptureWriter::FileHeader() + Frames(second, {3});
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    QTRY_COMPARE(got.Records.size(), 3);
    QCOMPARE(got.Records.last(), Setup(3));
    QCOMPARE(got.Links, (QStringList{"lost", "restored"}));
    ::close(fd);
}

void TestCaptureSource::growingFileSkipsItsPast() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.pcap"));
    TLapdCaptureWriter writer;
    Append(path, TLapdCaptureWriter::FileHeader() + Frames(writer, {1, 2}));
    TCaptureSource source(nullptr, path, QString(), 50, 200);
    TCollected got;
    got.Watch(source);
    source.Start();
    QTRY_VERIFY(got.Said("waiting for new frames"));
    QVERIFY(got.Records.isEmpty()); // the past
    // Appended, also a frame written in two pieces.
    const QByteArray later = Frames(writer, {3, 4});
    Append(path, later.left(30));
    Append(path, later.mid(30));
    QTRY_COMPARE(got.Records, (QList<QByteArray>{Setup(3), Setup(4)}));
    // Truncated and written anew: read from its start.
    TLapdCaptureWriter fresh;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(TLapdCaptureWriter::FileHeader());
    }
    Append(path, Frames(fresh, {5}));
    QTRY_COMPARE(got.Records.size(), 3);
    QCOMPARE(got.Records.last(), Setup(5));
    // Replaced by another file under its name.
    const QString other = dir.filePath(QStringLiteral("next.pcap"));
    Append(other, TLapdCaptureWriter::FileHeader() + Frames(fresh, {6}));
    QVERIFY(::rename(other.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
    QTRY_COMPARE(got.Records.size(), 4);
    QCOMPARE(got.Records.last(), Setup(6));
}

void TestCaptureSource::commandRestartedWithLiteralArguments() {
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.pcap"));
    TLapdCaptureWriter writer;
    Append(capture, TLapdCaptureWriter::FileHeader() + Frames(writer, {1}));
    // The command writes its arguments, one a line, then the capture, and ends.
    const QString script = dir.filePath(QStringLiteral("capture.sh"));
    const QString arguments = dir.filePath(QStringLiteral("arguments"));
    const QString mark = dir.filePath(QStringLiteral("mark"));
    Append(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + arguments.toLocal8Bit() +
                       "'\nexec cat '" + capture.toLocal8Bit() + "'\n");
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    const QString command =
        script + QStringLiteral(" a;b $(touch %1) '\"q\"' \"x y\" `id` |").arg(mark);
    TCaptureSource source(nullptr, QString(), command, 50, 100);
    TCollected got;
    got.Watch(source);
    source.Start();
    // Each run ends; the next one comes after the back-off.
    QTRY_VERIFY(got.Records.size() >= 3);
    for (const QByteArray& record : got.Records)
        QCOMPARE(record, Setup(1));
    QCOMPARE(got.Links.mid(0, 3), (QStringList{"lost", "restored", "lost"}));
    QFile written(arguments);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    const QList<QByteArray> run = {"a;b",  "$(touch", mark.toLocal8Bit() + ")", "\"q\"", "x y",
                                   "`id`", "|"};
    QCOMPARE(lines.mid(0, run.size()), run);
    QVERIFY(!QFile::exists(mark));
    source.Stop();
    QCOMPARE(source.CommandProcessId(), 0);
}

void TestCaptureSource::brokenCaptureReportedOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken"));
    // A capture header of another link type, read again and again by a
    // command that notes each run before it writes (the source ends a
    // command's process group as soon as its capture is found broken).
    QByteArray header = TLapdCaptureWriter::FileHeader();
    header[20] = char(1); // Ethernet
    Append(path, header);
    const QString runs = dir.filePath(QStringLiteral("runs"));
    TCaptureSource source(nullptr, QString(),
                          QStringLiteral("sh -c \"echo run >> '%2'; cat '%1'\"").arg(path, runs),
                          20, 40);
    TCollected got;
    got.Watch(source);
    source.Start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile(runs).size() >= 3 * 4, 30000); // several runs
    // Never up, so never lost: the log is not filled with it.
    QCOMPARE(got.Links, QStringList{"start failed"});
    int reports = 0;
    for (const QByteArray& line : got.Debug)
        reports += line.contains("unsupported link type 1") ? 1 : 0;
    QCOMPARE(reports, 1);
}

// A file that is not there at the start has no past: all it holds when it
// appears is new.
void TestCaptureSource::fileThatAppearsLater() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later.pcap"));
    TCaptureSource source(nullptr, path, QString(), 50, 100);
    TCollected got;
    got.Watch(source);
    source.Start();
    QTRY_COMPARE(got.Links, QStringList{"start failed"});
    QVERIFY(got.Said("cannot open"));
    TLapdCaptureWriter writer;
    Append(path, TLapdCaptureWriter::FileHeader() + Frames(writer, {7}));
    QTRY_COMPARE(got.Records, QList<QByteArray>{Setup(7)});
    QCOMPARE(got.Links, (QStringList{"start failed", "restored"}));
    Append(path, Frames(writer, {8}));
    QTRY_COMPARE(got.Records, (QList<QByteArray>{Setup(7), Setup(8)}));
    QVERIFY(!got.Said("waiting for new frames"));
}

// A frame after which the stream cannot be framed any more: reading goes
// on at the end the file had then (said once), never again from its start,
// and the frames appended later are read.
void TestCaptureSource::damagedFrameInAGrowingFile_data() {
    QTest::addColumn<QByteArray>("Damage");
    QByteArray huge = QByteArray(8, '\0');
    huge += QByteArray::fromHex("F0FFFFFF") + QByteArray::fromHex("F0FFFFFF");
    QTest::newRow("a huge capture length") << huge;
    QTest::newRow("32 bytes of garbage") << QByteArray(32, '\xEE');
}

void TestCaptureSource::damagedFrameInAGrowingFile() {
    QFETCH(QByteArray, Damage);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("growing.pcap"));
    TLapdCaptureWriter writer;
    Append(path, TLapdCaptureWriter::FileHeader() + Frames(writer, {1}));
    TCaptureSource source(nullptr, path, QString(), 50, 100);
    TCollected got;
    got.Watch(source);
    source.Start();
    QTRY_VERIFY(got.Said("waiting for new frames"));
    Append(path, Frames(writer, {2}));
    QTRY_COMPARE(got.Records, QList<QByteArray>{Setup(2)});
    const auto reports = [&] {
        int n = 0;
        for (const QByteArray& line : got.Debug)
            n += line.contains("reading goes on at the end of") ? 1 : 0;
        return n;
    };
    for (const uint8_t next : {3, 4}) {
        Append(path, Damage);
        QTRY_COMPARE(reports(), next - 2);
        // Only what comes after the damage, once each.
        Append(path, Frames(writer, {next}));
        QTRY_COMPARE(got.Records.size(), next - 1);
        QCOMPARE(got.Records.last(), Setup(next));
    }
    QCOMPARE(got.Records, (QList<QByteArray>{Setup(2), Setup(3), Setup(4)}));
    QVERIFY(got.Links.isEmpty());
    QCOMPARE(reports(), 2);
}

// Frames that fail the address check: those of the past cost nothing, the
// later ones are counted and said at most once a second, and a good frame
// after them is handed on.
void TestCaptureSource::badFramesAreCounted() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.pcap"));
    TLapdCaptureWriter writer;
    QByteArray bad = Frames(writer, {1});
    bad[32] = char(bad[32] | 0x01); // address octet 1 with its EA bit set
    const int count = 20'000;
    Append(path, TLapdCaptureWriter::FileHeader() + bad.repeated(count));
    TCaptureSource source(nullptr, path, QString(), 50, 100);
    TCollected got;
    got.Watch(source);
    source.Start();
    QTRY_VERIFY(got.Said("waiting for new frames"));
    QCOMPARE(got.Debug.size(), 1); // the past said nothing
    Append(path, bad.repeated(count) + Frames(writer, {5}));
    QTRY_COMPARE(got.Records, QList<QByteArray>{Setup(5)});
    // Every bad frame counted, in a few lines.
    qint64 said = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            said = 0;
            static const QRegularExpression more(QStringLiteral("^Capture: (\\d+) more frames"));
            for (const QByteArray& line : got.Debug) {
                const auto m = more.match(QString::fromLatin1(line));
                if (m.hasMatch())
                    said += m.captured(1).toLongLong();
                else if (line.contains("not a LAPD address field (passed over)"))
                    ++said;
            }
            return said == count;
        }(),
        5000);
    QVERIFY2(got.Debug.size() < 10, qPrintable(QString::number(got.Debug.size())));
}

// A command that prints its usage and ends: no capture, so never up, never
// lost, and the pauses between its runs keep growing.
void TestCaptureSource::commandThatEndsAtOnce() {
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("runs"));
    TCaptureSource source(
        nullptr, QString(),
        QStringLiteral("sh -c \"date +%s%N >> '%1'; echo usage; exit 1\"").arg(runs), 20, 1000);
    TCollected got;
    got.Watch(source);
    source.Start();
    const auto started = [&] {
        QFile file(runs);
        QList<qint64> at;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    at << line.toLongLong() / 1'000'000;
        return at;
    };
    QTRY_VERIFY_WITH_TIMEOUT(started().size() >= 5, 20'000);
    const QList<qint64> at = started();
    // 20, 40, 80, 160 ms (and the end of each run): the fourth pause would
    // be 20 ms had each run started the row again.
    QVERIFY2(at[4] - at[3] >= 150, qPrintable(QString::number(at[4] - at[3])));
    QCOMPARE(got.Links, QStringList{"start failed"});
}

QTEST_GUILESS_MAIN(TestCaptureSource)
#include "tst_CaptureSource.moc"
