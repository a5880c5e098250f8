#pragma once

// What the tests that run the real vigilon against linesim share: reading
// the files vigilon leaves behind, a private /dev/shm for libcapi20, and
// waiting on a program's output.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>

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

} // namespace e2e
