#include "AtomicFile.h"
#include "SmallDisk.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <map>
#include <sys/stat.h>

using namespace testfiles;

Q_DECLARE_METATYPE(TFileStep)

namespace {

// Text of about Size bytes, in lines, different for each Seed.
QByteArray Text(qsizetype Size, char Seed) {
    QByteArray text;
    for (int line = 0; text.size() < Size; ++line)
        text += QByteArray("line ") + Seed + QByteArray::number(line) + "\r\n";
    return text;
}

// Fails the Count-th time the given step is reached, with Error.
struct TFaultAt {
    TFileStep Step;
    int Count;
    int Error;
};

class TFaultScope {
public:
    explicit TFaultScope(const QList<TFaultAt>& Faults) {
        FPrevious = SetFileFault([this, Faults](TFileStep Step, const QString&) {
            const int seen = ++FSeen[Step];
            for (const TFaultAt& fault : Faults)
                if (fault.Step == Step && fault.Count == seen)
                    return fault.Error;
            return 0;
        });
    }
    ~TFaultScope() { SetFileFault(FPrevious); }

private:
    TFileFault FPrevious;
    std::map<TFileStep, int> FSeen;
};

ino_t Inode(const QString& Path) {
    struct stat info {};
    return ::stat(QFile::encodeName(Path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The names in a folder, hidden ones (temporary files) included.
QStringList Entries(const QString& Folder) {
    return QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT
private slots:
    void init();

    void failedStepLeavesTheOldFile_data();
    void failedStepLeavesTheOldFile();
    void writesInPlaceWithoutTruncatingFirst_data();
    void writesInPlaceWithoutTruncatingFirst();
    void fullDiskLeavesTheOldFile_data();
    void fullDiskLeavesTheOldFile();

private:
    QString Path() const { return FDir->filePath(QStringLiteral("Vigilon.ini")); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestAtomicFile::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

// Each row: the file before (null: none), the new text, the failures
// injected, the errno reported and the file after (null: none).
void TestAtomicFile::failedStepLeavesTheOldFile_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<TFaultAt>>("faults");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("after");

    const QByteArray old = Text(300, 'a');
    const QByteArray small = Text(500, 'b');
    // Handed over in several pieces: the failure comes after some were written.
    const QByteArray large = Text(300 * 1024, 'c');
    const QByteArray none;
    using S = TFileStep;
    auto row = [&](const char* name, const QByteArray& before, const QByteArray& text,
                   QList<TFaultAt> faults, int error, const QByteArray& after) {
        QTest::newRow(name) << before << text << faults << error << after;
    };
    row("written", old, small, {}, 0, small);
    row("new file written", none, small, {}, 0, small);
    row("no temporary file", old, small, {{S::Create, 1, ENOSPC}}, ENOSPC, old);
    row("disk full at the first write", old, small, {{S::Write, 1, ENOSPC}}, ENOSPC, old);
    row("disk full after some writes", old, large, {{S::Write, 3, ENOSPC}}, ENOSPC, old);
    row("disk full, new file", none, small, {{S::Write, 1, ENOSPC}}, ENOSPC, none);
    row("I/O error at the write", old, large, {{S::Write, 2, EIO}}, EIO, old);
    row("I/O error at the flush", old, small, {{S::Sync, 1, EIO}}, EIO, old);
    row("rename refused", old, small, {{S::Rename, 1, EACCES}}, EACCES, old);
    row("rename across file systems", old, large, {{S::Rename, 1, EXDEV}}, EXDEV, old);
    row("rename refused, new file", none, small, {{S::Rename, 1, EBUSY}}, EBUSY, none);
    // Reported, though the new file is in place by then.
    row("folder flush fails after the rename", old, small, {{S::SyncFolder, 1, EIO}}, EIO, small);
    // The folder takes no new file: in place, all or nothing.
    row("folder takes no new file", old, large, {{S::Create, 1, EACCES}}, 0, large);
    row("folder takes no new file, new file", none, small, {{S::Create, 1, EACCES}}, EACCES, none);
    row("in place, disk full at the write", old, large,
        {{S::Create, 1, EPERM}, {S::Write, 1, ENOSPC}}, ENOSPC, old);
    row("in place, shorter text, I/O error at the write", large, small,
        {{S::Create, 1, EACCES}, {S::Write, 1, EIO}}, EIO, large);
    row("in place, I/O error at the flush", old, large, {{S::Create, 1, EACCES}, {S::Sync, 1, EIO}},
        EIO, old);
}

void TestAtomicFile::failedStepLeavesTheOldFile() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, text);
    QFETCH(QList<TFaultAt>, faults);
    QFETCH(int, error);
    QFETCH(QByteArray, after);

    WriteBytes(Path(), before);
    TAtomicFile file(Path());
    bool done = false;
    {
        TFaultScope scope(faults);
        // Handed over in pieces, as the line lists write their lines.
        done = file.Open();
        for (qsizetype at = 0; done && at < text.size(); at += 1000)
            done = file.Write(
                QByteArrayView(text).sliced(at, std::min<qsizetype>(1000, text.size() - at)));
        done = done && file.Commit();
    }
    QCOMPARE(done, error == 0);
    QCOMPARE(file.Error(), error);
    QCOMPARE(ReadBytes(Path()), after);
    // No temporary file is left behind.
    QCOMPARE(Entries(FDir->path()),
             after.isNull() ? QStringList() : QStringList{QStringLiteral("Vigilon.ini")});
}

// The file is written in place over a longer and over a shorter old text.
void TestAtomicFile::writesInPlaceWithoutTruncatingFirst_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("longer text") << Text(100, 'a') << Text(5000, 'b');
    QTest::newRow("shorter text") << Text(5000, 'a') << Text(100, 'b');
    QTest::newRow("empty text") << Text(100, 'a') << QByteArray("");
}

void TestAtomicFile::writesInPlaceWithoutTruncatingFirst() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, text);
    WriteBytes(Path(), before);
    const ino_t inode = Inode(Path());
    TFaultScope scope({{TFileStep::Create, 1, EACCES}});
    TAtomicFile file(Path());
    QVERIFY(file.Open());
    QVERIFY(file.InPlace());
    QVERIFY(file.Write(text));
    // Nothing reaches the file before Commit.
    QCOMPARE(ReadBytes(Path()), before);
    QVERIFY(file.Commit());
    QCOMPARE(ReadBytes(Path()), text);
    // The same file, not a replacement.
    QCOMPARE(Inode(Path()), inode);
    QCOMPARE(Entries(FDir->path()), QStringList{QStringLiteral("Vigilon.ini")});
}

// A real full disk: a tmpfs of 1 MiB, filled up. Each row: the old text, the
// new text, whether the folder takes new files, whether the write succeeds.
void TestAtomicFile::fullDiskLeavesTheOldFile_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("written");
    QTest::newRow("replacement") << Text(20000, 'a') << Text(20000, 'b') << false << false;
    QTest::newRow("in place, longer text refused")
        << Text(20000, 'a') << Text(40000, 'b') << true << false;
    // In place, a shorter text needs no room of its own.
    QTest::newRow("in place, shorter text") << Text(40000, 'a') << Text(20000, 'b') << true << true;
}

void TestAtomicFile::fullDiskLeavesTheOldFile() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, text);
    QFETCH(bool, inPlace);
    QFETCH(bool, written);

    TSmallDisk disk(1024 * 1024);
    if (!disk.Mounted())
        QSKIP(qPrintable(disk.Why()));
    const QString path = disk.FilePath(QStringLiteral("Vigilon.ini"));
    WriteBytes(path, before);
    QVERIFY(disk.Fill());

    TFaultScope scope(inPlace ? QList<TFaultAt>{{TFileStep::Create, 1, EACCES}}
                              : QList<TFaultAt>{});
    TAtomicFile file(path);
    const bool done = file.Open() && file.Write(text) && file.Commit();
    QCOMPARE(done, written);
    QCOMPARE(file.Error(), written ? 0 : ENOSPC);
    QCOMPARE(ReadBytes(path), written ? text : before);
    QCOMPARE(Entries(disk.Path()),
             (QStringList{QStringLiteral(".filler"), QStringLiteral("Vigilon.ini")}));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_AtomicFile.moc"
