// What the NCID server costs, printed (not a test): the events per second
// that reach 32 clients reading on 127.0.0.1, and the memory the server holds
// while one client never reads during a flood of events.
//
//   bench_NcidServer [EVENTS]    (default 20000)

#include "NcidLines.h"
#include "NcidServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TReader {
    QTcpSocket Socket;
    QByteArray Partial;
    qint64 Lines = 0;
    bool Started = false;
    explicit TReader(quint16 Port) {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] {
            Partial += Socket.readAll();
            for (qsizetype end; (end = Partial.indexOf('\n')) >= 0;) {
                if (Partial.startsWith("300 "))
                    Started = true;
                else if (Started)
                    ++Lines;
                Partial.remove(0, end + 1);
            }
        });
        Socket.connectToHost(QHostAddress::LocalHost, Port);
    }
};

// The resident memory of this process in KiB.
long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

TCallEvent Ring() {
    TCallEvent e;
    e.Kind = TCallEvent::Ring;
    e.Row.Start = e.Row.End = QDateTime::currentDateTime();
    e.Row.OwnNumber = QStringLiteral("5551");
    e.Row.OwnName = QStringLiteral("Office");
    e.Row.RemoteNumber = QStringLiteral("0301234567");
    e.Row.RemoteName = QStringLiteral("Alice");
    return e;
}

template <typename F> bool Until(F Done, int Ms) {
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 events = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20000;
    const TCallEvent ring = Ring();
    const qint64 perEvent = ncid::EventLines(ring, QDateTime::currentDateTime()).size();

    // 32 clients that read.
    {
        TNcidServer server;
        QString why;
        if (!server.Listen(QHostAddress::LocalHost, 0, why))
            return 1;
        std::vector<std::unique_ptr<TReader>> readers;
        for (int i = 0; i < TNcidServer::MaxClients; ++i)
            readers.push_back(std::make_unique<TReader>(server.Port()));
        if (!Until(
                [&] {
                    for (auto& r : readers)
                        if (!r->Started)
                            return false;
                    return true;
                },
                10000))
            return 1;
        QElapsedTimer timer;
        timer.start();
        qint64 published = 0;
        while (published < events) {
            for (int i = 0; i < 50 && published < events; ++i, ++published)
                server.Publish(ring);
            // Paced by the slowest reader, so that none is dropped.
            Until(
                [&] {
                    for (auto& r : readers)
                        if (r->Lines < published * perEvent - 50 * perEvent * 4)
                            return false;
                    return true;
                },
                10000);
        }
        const bool all = Until(
            [&] {
                for (auto& r : readers)
                    if (r->Lines < events * perEvent)
                        return false;
                return true;
            },
            60000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("32 reading clients: %lld events (%lld lines each) in %.3f s: %.0f events/s, "
                    "%.0f lines/s delivered in all; every client had all: %s; clients left: %d\n",
                    events, events * perEvent, seconds, events / seconds,
                    events * perEvent * 32 / seconds, all ? "yes" : "no", server.Clients());
    }

    // One client that never reads, one that does.
    {
        TNcidServer server;
        QString why;
        if (!server.Listen(QHostAddress::LocalHost, 0, why))
            return 1;
        TReader reader(server.Port());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 1;
        Until([&] { return reader.Started && server.Clients() == 2; }, 10000);
        Until([] { return false; }, TNcidServer::HelloWaitMs * 2);
        const long before = ResidentKiB();
        qint64 most = 0;
        long mostRss = before;
        qint64 published = 0;
        qint64 droppedAt = -1;
        while (published < events * 5) {
            for (int i = 0; i < 100; ++i, ++published)
                server.Publish(ring);
            most = std::max(most, server.BytesWaiting());
            mostRss = std::max(mostRss, ResidentKiB());
            if (droppedAt < 0 && server.Clients() == 1)
                droppedAt = published;
            Until([&] { return reader.Lines >= published * perEvent; }, 10000);
        }
        std::printf("one stuck client among 2: dropped after %lld events; at most %lld bytes "
                    "waiting in the server (bound %lld per client); resident memory %ld KiB "
                    "before, at most %ld KiB during %lld events; the reader got %lld of %lld "
                    "lines\n",
                    droppedAt, most, qint64(TNcidServer::MaxOutput), before, mostRss, published,
                    reader.Lines, published * perEvent);
        ::close(fd);
    }
    return 0;
}
