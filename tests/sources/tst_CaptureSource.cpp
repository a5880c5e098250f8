// The live capture source: records from a named pipe, a regular file that
// grows (its past passed over), a file truncated, a command (restarted when
// it ends, its arguments taken literally), a broken capture reported once.
// Captures are written with the LAPD capture writer linesim uses; every
// wait is on the record, line or link change awaited.

#include "CaptureSource.h"
#include "LapdCaptureWriter.h"

#include <QFile>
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
    void missingFileAtStart();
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

void TestCaptureSource::missingFileAtStart() {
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
    QTRY_COMPARE(got.Links, (QStringList{"start failed", "restored"}));
    // What the file held when it was first opened is its past.
    QTRY_VERIFY(got.Said("waiting for new frames"));
    QVERIFY(got.Records.isEmpty());
}

QTEST_GUILESS_MAIN(TestCaptureSource)
#include "tst_CaptureSource.moc"
