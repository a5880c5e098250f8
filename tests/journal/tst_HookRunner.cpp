// The hook runner's bounds: a hook's whole process group ends at its time
// limit and with the runner, the queue of waiting hooks holds 64 and lets an
// incoming-call hook go stale, and a flood of output costs no memory.

#include "HookRunner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#if defined(__SANITIZE_ADDRESS__)
#define HOOK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOOK_TEST_ASAN 1
#endif
#endif

namespace {

// The processes of group Group that still live (zombies, which only wait
// for their parent to read their status, do not count).
int LiveMembers(qint64 Group) {
    int live = 0;
    const QStringList pids = QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs);
    for (const QString& pid : pids) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: comm may hold blanks and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == Group && fields[0] != "Z")
            ++live;
    }
    return live;
}

// The group a hook printed as its first line ("Hook: <pid of sh>").
qint64 PrintedGroup(const QSignalSpy& Lines) {
    static const QRegularExpression number(QStringLiteral("^Hook: (\\d+)$"));
    for (const auto& line : Lines) {
        const auto match = number.match(line[0].toString());
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return 0;
}

QStringList Texts(const QSignalSpy& Lines) {
    QStringList texts;
    for (const auto& line : Lines)
        texts.append(line[0].toString());
    return texts;
}

qint64 PeakMemoryKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TestHookRunner : public QObject {
    Q_OBJECT

private slots:
    void groupEndsAtTimeLimit_data();
    void groupEndsAtTimeLimit();
    void groupEndsWithRunner();
    void queueBoundAndStaleCalls();
    void outputBounded_data();
    void outputBounded();
};

void TestHookRunner::groupEndsAtTimeLimit_data() {
    QTest::addColumn<QString>("command");
    // Each prints its group (the shell's pid) once its background child runs.
    QTest::newRow("child beside the waiting hook") << "sh -c \"sleep 999 & echo $$; sleep 60\"";
    QTest::newRow("child left behind by a hook that ended") << "sh -c \"sleep 999 & echo $$\"";
    QTest::newRow("SIGTERM ignored: killed after the grace")
        << "sh -c \"trap '' TERM; sleep 999 & echo $$; sleep 60\"";
}

void TestHookRunner::groupEndsAtTimeLimit() {
    QFETCH(QString, command);
    THookRunner hook;
    hook.SetTimeLimit(1500);
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    hook.Run(command, "end", {});
    QTRY_VERIFY_WITH_TIMEOUT(PrintedGroup(lines) > 0 || !ended.isEmpty(), 10000);
    QVERIFY2(ended.isEmpty(), "the hook ended before it had started its child");
    const qint64 group = PrintedGroup(lines);
    QCOMPARE(hook.ProcessGroups(), QList<qint64>{group});
    QVERIFY(LiveMembers(group) >= 1); // sleep 999 at least
    // The slot stays taken while anything of the group runs.
    QCOMPARE(hook.Running(), 1);
    QVERIFY(ended.wait(20000));
    QCOMPARE(hook.Running(), 0);
    QVERIFY(Texts(lines).contains("Hook: ended after 1.5 s: sh"));
    QTRY_COMPARE_WITH_TIMEOUT(LiveMembers(group), 0, 2000);
}

void TestHookRunner::groupEndsWithRunner() {
    auto hook = std::make_unique<THookRunner>();
    QSignalSpy lines(hook.get(), &THookRunner::OutputLine);
    // Also one that waits for its turn: it never starts.
    for (int i = 0; i < THookRunner::MaxRunning + 1; ++i)
        hook->Run("sh -c \"trap '' TERM; sleep 999 & echo $$; sleep 60\"", "end", {});
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), THookRunner::MaxRunning, 10000);
    const QList<qint64> groups = hook->ProcessGroups();
    QCOMPARE(groups.size(), THookRunner::MaxRunning);
    QCOMPARE(hook->Waiting(), 1);
    for (qint64 group : groups)
        QVERIFY(LiveMembers(group) >= 2);
    QElapsedTimer took;
    took.start();
    hook.reset();
    QVERIFY2(took.elapsed() < 5000, "the end of the run waited too long");
    for (qint64 group : groups)
        QTRY_COMPARE_WITH_TIMEOUT(LiveMembers(group), 0, 2000);
}

void TestHookRunner::queueBoundAndStaleCalls() {
    QTemporaryDir dir;
    const QString gate = dir.filePath("gate");
    qint64 now = 0;
    THookRunner hook;
    hook.SetClock([&now] { return now; });
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    const QString blocker =
        QStringLiteral("sh -c 'while [ ! -e \"%1\" ]; do sleep 0.02; done'").arg(gate);
    for (int i = 0; i < THookRunner::MaxRunning; ++i)
        hook.Run(blocker, "end", {});
    QCOMPARE(hook.Running(), THookRunner::MaxRunning);

    // Two calls at 0 s, then at 30 s the rows of 62 calls: the queue is full.
    hook.Run("echo early", "incoming", {});
    hook.Run("echo early", "incoming", {});
    now = 30000;
    for (int i = 0; i < THookRunner::MaxWaiting - 2; ++i)
        hook.Run("echo end", "end", {});
    QCOMPARE(hook.Waiting(), THookRunner::MaxWaiting);
    hook.Run("echo overflow", "end", {});
    QCOMPARE(hook.Waiting(), THookRunner::MaxWaiting);
    QCOMPARE(Texts(lines), QStringList{"Hook: not run, 64 commands wait already: echo overflow"});

    // At 60 s the early calls are stale: a new call takes the room they leave.
    now = 60000;
    hook.Run("echo late", "incoming", {});
    QCOMPARE(hook.Waiting(), THookRunner::MaxWaiting - 1);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1][0].toString(), "Hook: not run, the call is more than 60 s ago: echo early");
    QCOMPARE(lines[2][0].toString(), "Hook: not run, the call is more than 60 s ago: echo early");

    // A minute later the queue moves: the late call is stale by its turn,
    // the rows (not bound to a call's moment) all run.
    now = 120000;
    QFile open(gate);
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.close();
    const int started = THookRunner::MaxRunning + THookRunner::MaxWaiting - 2;
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), started, 60000);
    QCOMPARE(hook.Waiting(), 0);
    const QStringList texts = Texts(lines);
    QCOMPARE(texts.count("Hook: end"), THookRunner::MaxWaiting - 2);
    QCOMPARE(texts.count("Hook: not run, the call is more than 60 s ago: echo late"), 1);
    QCOMPARE(texts.filter("early").size(), 2);
    QCOMPARE(texts.filter("overflow").size(), 1);
    QCOMPARE(texts.size(), THookRunner::MaxWaiting - 2 + 4);
    QCOMPARE(THookRunner::DefaultWaitLimit, 60000);
}

void TestHookRunner::outputBounded_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("shown"); // the lines expected, in order
    QTest::addColumn<qint64>("leftOut");    // bytes not shown
    const QString x4k(THookRunner::MaxLineLength, 'x');
    const QString y4k(THookRunner::MaxLineLength, 'y');
    QTest::newRow("one endless line of 50 MB")
        << "sh -c \"head -c 50000000 /dev/zero | tr '\\000' x\"" << QStringList{"Hook: " + x4k}
        << qint64(50'000'000 - THookRunner::MaxLineLength);
    QTest::newRow("a long line cut, the next one whole")
        << "sh -c \"head -c 10000 /dev/zero | tr '\\000' y; echo; echo after\""
        << QStringList{"Hook: " + y4k, "Hook: after"}
        << qint64(10'000 - THookRunner::MaxLineLength);
    QStringList thousand;
    for (int i = 0; i < THookRunner::MaxOutputLines; ++i)
        thousand.append("Hook: 0123456789");
    QTest::newRow("300,000 lines") << "sh -c 'yes 0123456789 | head -n 300000'" << thousand
                                   << qint64(300'000 - THookRunner::MaxOutputLines) * 11;
    QTest::newRow("line ends CR LF, the last one without an end")
        << "printf 'a\\r\\nb\\r\\nc'" << QStringList{"Hook: a", "Hook: b", "Hook: c"} << qint64(0);
}

void TestHookRunner::outputBounded() {
    QFETCH(QString, command);
    QFETCH(QStringList, shown);
    QFETCH(qint64, leftOut);
    [[maybe_unused]] const qint64 peakBefore = PeakMemoryKiB();
    THookRunner hook;
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    hook.Run(command, "end", {});
    QVERIFY(ended.wait(60000));
    QStringList texts = Texts(lines);
    if (leftOut > 0) {
        QCOMPARE(texts.takeLast(), QStringLiteral("Hook: %1 bytes of output not shown: %2")
                                       .arg(leftOut)
                                       .arg(command.section(' ', 0, 0)));
    }
    QCOMPARE(texts, shown);
    // Nothing of the flood was kept on its way: 50 MB of text held even
    // once would raise the peak by that much at least. (The address
    // sanitizer keeps freed memory in quarantine, so the peak says nothing
    // there.)
#ifndef HOOK_TEST_ASAN
    QVERIFY2(PeakMemoryKiB() - peakBefore < 16 * 1024,
             qPrintable(QString::number(PeakMemoryKiB() - peakBefore) + " KiB"));
#endif
}

QTEST_GUILESS_MAIN(TestHookRunner)
#include "tst_HookRunner.moc"
