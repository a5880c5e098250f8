// Two real vigilon processes on one settings file: the second one says so on
// standard error and ends with status 0 without touching a file, however it
// reaches the settings file; on another settings file it runs beside the
// first. Both run on Qt's offscreen platform (no display: no box) with a
// private HOME that names no CAPI server.

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Every file of a folder, hidden ones too, with its size, time and content.
QStringList Snapshot(const QString& Folder) {
    QStringList files;
    for (const QFileInfo& info :
         QDir(Folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile file(info.filePath());
        QByteArray hash;
        if (file.open(QIODevice::ReadOnly))
            hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        files.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(info.fileName())
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch())
                         .arg(QString::fromLatin1(hash)));
    }
    return files;
}

// Whether the process Pid holds an flock on File, as the kernel lists it.
bool HoldsLock(qint64 Pid, const QString& File) {
    struct stat info {};
    if (::stat(QFile::encodeName(File).constData(), &info) != 0)
        return false;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino)) + ' ';
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4] == QByteArray::number(Pid) &&
            (fields[5] + ' ').endsWith(inode))
            return true;
    }
    return false;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondInstanceEndsTouchingNothing_data();
    void secondInstanceEndsTouchingNothing();

private:
    QString Folder(const QString& Name) const { return FDir.filePath(Name); }
    // A folder with its own copy of vigilon; Settings: its Vigilon.ini, or a
    // link to another one when it starts with '@'.
    void MakeProgramFolder(const QString& Name, const QByteArray& Settings);
    void Start(QProcess& Process, const QString& Program);

    QTemporaryDir FDir;
};

void TestSingleInstance::initTestCase() {
    QVERIFY(FDir.isValid());
    QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("home")));
    QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(Folder(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSingleInstance::MakeProgramFolder(const QString& Name, const QByteArray& Settings) {
    const QString folder = Folder(Name);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(VIGILON_EXE), folder + QStringLiteral("/vigilon")));
    QFile::setPermissions(folder + QStringLiteral("/vigilon"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (Settings.startsWith('@')) {
        QVERIFY(QFile::link(QString::fromLocal8Bit(Settings.mid(1)),
                            folder + QStringLiteral("/Vigilon.ini")));
        return;
    }
    QFile ini(folder + QStringLiteral("/Vigilon.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(Settings);
}

void TestSingleInstance::Start(QProcess& Process, const QString& Program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Folder(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Folder(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Process.setProcessEnvironment(env);
    Process.start(Program, {});
    QVERIFY2(Process.waitForStarted(10000), qPrintable(Process.errorString()));
}

// Each row: how the second program reaches a settings file (folder, program
// path), and whether that is the first one's settings file.
void TestSingleInstance::secondInstanceEndsTouchingNothing_data() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("sameSettings");
    QTest::newRow("the same program") << "first/vigilon" << true;
    QTest::newRow("a link to the program") << "linked-program/vigilon" << true;
    QTest::newRow("a link to the folder") << "linked-folder/vigilon" << true;
    QTest::newRow("a link to the settings file") << "linked-settings/vigilon" << true;
    QTest::newRow("another settings file") << "other/vigilon" << false;
}

void TestSingleInstance::secondInstanceEndsTouchingNothing() {
    QFETCH(QString, second);
    QFETCH(bool, sameSettings);

    const QString first = Folder(QStringLiteral("first"));
    if (!QFileInfo::exists(first)) {
        MakeProgramFolder(QStringLiteral("first"), "[Charge]\r\nChargedUnits=31\r\n");
        QVERIFY(QDir().mkpath(Folder(QStringLiteral("linked-program"))));
        QVERIFY(QFile::link(first + QStringLiteral("/vigilon"),
                            Folder(QStringLiteral("linked-program/vigilon"))));
        QVERIFY(QFile::link(first, Folder(QStringLiteral("linked-folder"))));
        MakeProgramFolder(QStringLiteral("linked-settings"),
                          '@' + QFile::encodeName(first + QStringLiteral("/Vigilon.ini")));
        MakeProgramFolder(QStringLiteral("other"), "[Charge]\r\nChargedUnits=5\r\n");
    }

    QProcess firstRun;
    Start(firstRun, first + QStringLiteral("/vigilon"));
    const QString lockFile = first + QStringLiteral("/.Vigilon.ini.lock");
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(firstRun.processId(), lockFile), 20000);

    const QString secondFolder = QFileInfo(Folder(second)).absolutePath();
    const QStringList before = Snapshot(first);
    const QStringList secondBefore = Snapshot(secondFolder);
    QProcess secondRun;
    Start(secondRun, Folder(second));
    if (sameSettings) {
        QVERIFY(secondRun.waitForFinished(20000));
        QCOMPARE(secondRun.exitStatus(), QProcess::NormalExit);
        QCOMPARE(secondRun.exitCode(), 0);
        QCOMPARE(secondRun.readAllStandardError(),
                 "Vigilon is already running on the settings file " +
                     QFile::encodeName(first + QStringLiteral("/Vigilon.ini")) + '\n');
        QCOMPARE(Snapshot(first), before);
        QCOMPARE(Snapshot(secondFolder), secondBefore);
    } else {
        // Its own settings file: it runs and holds its own lock.
        QTRY_VERIFY_WITH_TIMEOUT(
            HoldsLock(secondRun.processId(), secondFolder + QStringLiteral("/.Vigilon.ini.lock")),
            20000);
        QCOMPARE(secondRun.state(), QProcess::Running);
        ::kill(pid_t(secondRun.processId()), SIGTERM);
        QVERIFY(secondRun.waitForFinished(20000));
        QCOMPARE(secondRun.exitCode(), 0);
    }
    QCOMPARE(firstRun.state(), QProcess::Running);
    ::kill(pid_t(firstRun.processId()), SIGTERM);
    QVERIFY(firstRun.waitForFinished(20000));
    QCOMPARE(firstRun.exitStatus(), QProcess::NormalExit);
    QCOMPARE(firstRun.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
