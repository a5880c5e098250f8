#pragma once

#include <QDir>
#include <QList>
#include <QString>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

// This process's TCP connections to a controller at 127.0.0.1:Port, read
// back from the sockets themselves. While registered, libcapi20 holds two:
// the one it opened to see that the controller is there, and the
// registration's, which carries the messages and so has received the most.
struct TControllerSockets {
    QList<int> All;
    QList<int> KeepAlive; // those with SO_KEEPALIVE on
    int Busiest = -1;     // the registration's

    static int Option(int Fd, int Level, int Name) {
        int value = -1;
        socklen_t size = sizeof value;
        return ::getsockopt(Fd, Level, Name, &value, &size) == 0 ? value : -1;
    }

    // The keepalive settings of one connection, as one line.
    static QString Settings(int Fd) {
        return QStringLiteral("keepalive=%1 idle=%2 interval=%3 probes=%4 user-timeout=%5")
            .arg(Option(Fd, SOL_SOCKET, SO_KEEPALIVE))
            .arg(Option(Fd, IPPROTO_TCP, TCP_KEEPIDLE))
            .arg(Option(Fd, IPPROTO_TCP, TCP_KEEPINTVL))
            .arg(Option(Fd, IPPROTO_TCP, TCP_KEEPCNT))
            .arg(Option(Fd, IPPROTO_TCP, TCP_USER_TIMEOUT));
    }

    static TControllerSockets Read(quint16 Port) {
        TControllerSockets r;
        quint64 mostReceived = 0;
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
        for (const QString& name : fds) {
            const int fd = name.toInt();
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
                peer.sin_family != AF_INET || ntohs(peer.sin_port) != Port ||
                ntohl(peer.sin_addr.s_addr) != INADDR_LOOPBACK)
                continue;
            r.All << fd;
            if (Option(fd, SOL_SOCKET, SO_KEEPALIVE) == 1)
                r.KeepAlive << fd;
            tcp_info info{};
            socklen_t infoSize = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0 &&
                (r.Busiest < 0 || info.tcpi_bytes_received > mostReceived)) {
                r.Busiest = fd;
                mostReceived = info.tcpi_bytes_received;
            }
        }
        return r;
    }
};

// What the controller's connection is expected to carry (see CapiDriver.h).
inline const QString ExpectedKeepAlive =
    QStringLiteral("keepalive=1 idle=20 interval=5 probes=4 user-timeout=40000");
