#pragma once

// What the tests that run the real vigilon against linesim share: reading
// the files vigilon leaves behind, a private /dev/shm for libcapi20,
// waiting on a program's output, and one vigilon run against one linesim.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <sys/types.h>
#include <unistd.h>

namespace e2e {

using TSection = QList<QPair<QByteArray, QByteArray>>;

// Sections of an INI file in file order, names folded to lower case, each
// with its key/value pairs in file order.
inline QList<QPair<QByteArray, TSection>> readIni(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QPair<QByteArray, TSection>> sections;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            sections.append({line.mid(1, line.size() - 2).toLower(), {}});
        } else if (const int eq = line.indexOf('='); eq > 0 && !sections.isEmpty()) {
            sections.last().second.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
        }
    }
    return sections;
}

inline TSection section(const QList<QPair<QByteArray, TSection>>& ini, const QByteArray& name) {
    for (const auto& s : ini)
        if (s.first == name.toLower())
            return s.second;
    return {};
}

inline QByteArray value(const TSection& s, const QByteArray& key) {
    for (const auto& kv : s)
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0)
            return kv.second;
    return "<missing>";
}

// The lines of a file vigilon wrote: every line must end in CR LF.
inline QList<QByteArray> crlfLines(const QString& path, bool& allCrlf) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    allCrlf = data.endsWith("\r\n") && data.count('\n') == data.count("\r\n");
    if (data.endsWith("\r\n"))
        data.chop(2);
    QList<QByteArray> lines;
    for (const QByteArray& line : data.split('\n'))
        lines.append(line.endsWith('\r') ? line.chopped(1) : line);
    return lines;
}

// The number of lines of a file, 0 when it is missing.
inline qsizetype fileLineCount(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// A command prefix that gives a program a /dev/shm of its own where the
// system allows it, else empty. libcapi20 keeps the ApplID-to-socket table of
// the whole machine there; a client of another CAPI server that is handed the
// same ApplID (linesim spreads its numbers, but two instances can still meet)
// would take over vigilon's entry. unshare and sh exec in place, so the
// process started is vigilon itself and gets the SIGTERM.
inline QStringList privateShmPrefix() {
    const QString mountShm = QStringLiteral("mount -t tmpfs -o mode=1777 tmpfs /dev/shm");
    const QList<QStringList> candidates = {
        {QStringLiteral("--mount")},
        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")},
    };
    for (const QStringList& options : candidates) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    options + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), mountShm});
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return QStringList{QStringLiteral("unshare")} + options +
                   QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                               mountShm + QStringLiteral(" && exec \"$@\""),
                               QStringLiteral("private-shm")};
    }
    return {};
}

inline bool waitForOutput(QProcess& process, const QByteArray& line, int timeoutMs,
                          QByteArray& seen) {
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(line)) {
        if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return true;
}

constexpr uid_t Nobody = 65534;
// How long a shutdown by signal may take.
constexpr int ShutdownMilliseconds = 2000;

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One entry of a log or list file: the time of day it was written at (null
// when the line has none) and what follows it.
struct TStampedEntry {
    QTime Time;
    QString Text;
};

// The entries of a log or list file with their time of day. linesim plays
// at full speed, so an online time is shown as "*".
inline QList<TStampedEntry> stampedEntriesOf(const QString& path) {
    static const QRegularExpression stamp(
        QStringLiteral("^.*?(\\d{1,2}):(\\d\\d):(\\d\\d)\\S*(?: ([AP]M))? (.*)$"));
    static const QRegularExpression duration(QStringLiteral("(Duration: )\\d.*$"));
    bool crlf = false;
    QList<TStampedEntry> entries;
    for (const QByteArray& line : crlfLines(path, crlf)) {
        const auto m = stamp.match(QString::fromUtf8(line));
        if (!m.hasMatch()) {
            entries.append({QTime(), QString::fromUtf8(line)});
            continue;
        }
        int hour = m.captured(1).toInt();
        if (m.captured(4) == QLatin1String("PM") && hour < 12)
            hour += 12;
        else if (m.captured(4) == QLatin1String("AM") && hour == 12)
            hour = 0;
        QString text = m.captured(5);
        entries.append({QTime(hour, m.captured(2).toInt(), m.captured(3).toInt()),
                        text.replace(duration, QStringLiteral("\\1*"))});
    }
    return entries;
}

// The entries of a log or list file without their date and time: what
// follows the time of day.
inline QStringList entriesOf(const QString& path) {
    QStringList entries;
    for (const TStampedEntry& entry : stampedEntriesOf(path))
        entries.append(entry.Text);
    return entries;
}

// One vigilon in a folder of its own ("app", with its Vigilon.ini), against
// one linesim playing a scenario.
class TVigilonRun {
public:
    QTemporaryDir Dir;
    QProcess LineSim;
    QProcess Vigilon;
    QByteArray LineSimOut;
    quint16 Port = 0; // where the last linesim served

    TVigilonRun() {
        QDir(Dir.path()).mkpath(QStringLiteral("app"));
        QDir(Dir.path()).mkpath(QStringLiteral("home"));
        QDir(Dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::copy(QStringLiteral(VIGILON_EXE), App(QStringLiteral("vigilon")));
        QFile::setPermissions(App(QStringLiteral("vigilon")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadOther | QFile::ExeOther);
        // Others (an unprivileged vigilon) may pass through.
        QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
    }
    ~TVigilonRun() {
        for (QProcess* p : {&Vigilon, &LineSim}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString App(const QString& name) const { return Dir.path() + QStringLiteral("/app/") + name; }
    QString Home() const { return Dir.path() + QStringLiteral("/home"); }

    // HOME's .capi20rc points libcapi20 at 127.0.0.1:Port. libcapi20 reads
    // it once per process: a vigilon started keeps that port.
    void WriteCapiRc(quint16 port) {
        writeAll(Home() + QStringLiteral("/.capi20rc"),
                 "REMOTE fritzbox 127.0.0.1 " + QByteArray::number(port) + "\n");
    }

    // Starts linesim with Scenario at Speed on Port (0: a free one) and
    // points HOME's .capi20rc at it. Started again on the port of one that
    // was stopped or killed, it plays a controller that restarts.
    bool StartLineSim(const QByteArray& scenario, const QString& speed, quint16 port = 0) {
        if (LineSim.state() != QProcess::NotRunning) {
            LineSim.terminate();
            LineSim.waitForFinished(10000);
        }
        const QString file = Dir.filePath(QStringLiteral("scenario.txt"));
        writeAll(file, scenario);
        LineSimOut.clear();
        LineSim.setProcessChannelMode(QProcess::MergedChannels);
        LineSim.start(QStringLiteral(LINESIM_EXE),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("--scenario"), file, QStringLiteral("--speed"), speed});
        if (!LineSim.waitForStarted() ||
            !waitForOutput(LineSim, "linesim: listening on 127.0.0.1:", 10000, LineSimOut))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("linesim: listening on 127\\.0\\.0\\.1:(\\d+)"));
        const auto m = listening.match(QString::fromUtf8(LineSimOut));
        Port = m.captured(1).toUShort();
        WriteCapiRc(Port);
        return m.hasMatch();
    }

    // Ends linesim at once (SIGKILL): its connections close without a word,
    // as those of a controller that crashes or loses power.
    void KillLineSim() {
        LineSim.kill();
        LineSim.waitForFinished(10000);
    }

    // Starts vigilon in WorkingFolder. Unprivileged runs it as an unprivileged
    // user where the test runs as root, and elsewhere as the test's own user
    // outside any user namespace (where it would pass every permission check
    // on the test's files).
    bool StartVigilon(const QString& workingFolder, bool unprivileged = false) {
        return StartProgram(App(QStringLiteral("vigilon")), {}, workingFolder, unprivileged);
    }

    // Starts Program with Arguments as StartVigilon starts vigilon (vigilond,
    // the same run without a display, on --config App("Vigilon.ini")).
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder, bool unprivileged = false) {
        Vigilon.setProcessChannelMode(QProcess::SeparateChannels);
        Vigilon.setWorkingDirectory(workingFolder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), Home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        Vigilon.setProcessEnvironment(env);
        const bool root = geteuid() == 0;
        QStringList command = unprivileged && !root ? QStringList() : privateShmPrefix();
        if (unprivileged && root)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(Nobody)
                    << QStringLiteral("--regid=%1").arg(Nobody) << QStringLiteral("--clear-groups")
                    << QStringLiteral("--");
        command << program << arguments;
        Vigilon.start(command.takeFirst(), command);
        return Vigilon.waitForStarted();
    }

    // Waits until linesim has played the whole scenario.
    bool ScenarioFinished() {
        return waitForOutput(LineSim, "linesim: scenario finished", 60000, LineSimOut);
    }

    // Sends SIGTERM and returns how many milliseconds vigilon took to end,
    // -1 when it did not end within 20 s.
    qint64 Terminate() {
        QElapsedTimer timer;
        timer.start();
        Vigilon.terminate();
        if (!Vigilon.waitForFinished(20000))
            return -1;
        return timer.elapsed();
    }
};

} // namespace e2e
