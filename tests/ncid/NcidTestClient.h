#pragma once

// An NCID client as the tests of the server need it, written from the NCID
// API: it connects to 127.0.0.1, collects the server's lines (each must end
// in CR LF) and can send lines of its own. Nothing here blocks the event
// loop: the server under test runs on the same thread.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QtTest>

namespace ncid_test {

inline constexpr const char* StartupEnd = "300 End of connection startup";

class TNcidTestClient {
public:
    QTcpSocket Socket;
    QList<QByteArray> Lines;
    QByteArray Partial;
    bool BareLineEnd = false; // a line ended without CR
    bool Closed = false;

    explicit TNcidTestClient(quint16 Port) {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] { Take(); });
        QObject::connect(&Socket, &QTcpSocket::disconnected, [this] { Closed = true; });
        Socket.connectToHost(QHostAddress::LocalHost, Port);
    }

    void Take() {
        Partial += Socket.readAll();
        for (qsizetype end; (end = Partial.indexOf('\n')) >= 0;) {
            QByteArray line = Partial.left(end);
            Partial.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            else
                BareLineEnd = true;
            Lines.append(line);
        }
    }

    bool WaitFor(const QByteArray& Line, int Ms = 10000) {
        return QTest::qWaitFor([&] { return Lines.contains(Line) || Closed; }, Ms) &&
               Lines.contains(Line);
    }
    bool WaitStartup() { return WaitFor(StartupEnd); }
    bool WaitLines(qsizetype Count, int Ms = 10000) {
        return QTest::qWaitFor([&] { return Lines.size() >= Count || Closed; }, Ms) &&
               Lines.size() >= Count;
    }
    // The lines after the startup.
    QList<QByteArray> Events() const {
        const qsizetype end = Lines.indexOf(StartupEnd);
        return end < 0 ? QList<QByteArray>() : Lines.mid(end + 1);
    }
    void Send(const QByteArray& Bytes) {
        Socket.write(Bytes);
        Socket.flush();
    }
};

} // namespace ncid_test
