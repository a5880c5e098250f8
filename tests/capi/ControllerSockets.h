#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The inodes of the sockets process Pid holds open, from /proc/PID/fd.
inline QSet<QByteArray> SocketInodes(qint64 Pid) {
    QSet<QByteArray> r;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(Pid);
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(dir + QLatin1Char('/') + name);
        if (target.contains(QLatin1String("socket:[")))
            r << target.section(QLatin1Char('['), 1).chopped(1).toLatin1();
    }
    return r;
}

// The TCP connections to port Port as /proc/PID/net/tcp lists them: the
// state (hex, "01" established, "02" connecting, "08" closed by the peer but
// not yet by the owner) and the socket's inode of each.
struct TTcpEntry {
    QByteArray State;
    QByteArray Inode;
};
inline QList<TTcpEntry> TcpConnectionsTo(qint64 Pid, quint16 Port) {
    QList<TTcpEntry> r;
    QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(Pid));
    if (!tcp.open(QIODevice::ReadOnly))
        return r;
    const QByteArray remote =
        QByteArray(":") + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // sl local rem st ... inode (field 9)
        if (f.size() > 9 && f[2].endsWith(remote))
            r.append({f[3], f[9]});
    }
    return r;
}

// A TCP port on 127.0.0.1 that takes no connection: its accept queue is
// full, so a connect to it hangs (as one to a host that does not answer).
class TBlackHole {
public:
    TBlackHole() {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(FListener, 0) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        FPort = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            FFillers << fd;
        }
    }
    ~TBlackHole() {
        for (int fd : FFillers)
            ::close(fd);
        ::close(FListener);
    }
    quint16 Port() const { return FPort; }
    // Whether a connection from another process than ours hangs in
    // SYN-SENT towards the port (from /proc/net/tcp).
    bool Caught(qint64 Pid) const {
        const QSet<QByteArray> own = SocketInodes(QCoreApplication::applicationPid());
        const QSet<QByteArray> theirs = SocketInodes(Pid);
        for (const TTcpEntry& c : TcpConnectionsTo(Pid, FPort))
            if (c.State == "02" && !own.contains(c.Inode) && theirs.contains(c.Inode))
                return true;
        return false;
    }

private:
    int FListener = -1;
    QList<int> FFillers;
    quint16 FPort = 0;
};
