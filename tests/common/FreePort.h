#pragma once

// A loopback port for a server that a test starts, stops and starts again on
// the same port, or names to a program before the server is there.

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace testports {

// A loopback port free now, below the first port the kernel hands out by
// itself (net.ipv4.ip_local_port_range): no connection or listener on port 0
// of another test running beside this one is given it meanwhile. 0 when none
// is found.
inline quint16 FreePortBelowEphemeral() {
    int first = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        first = range.readAll().simplified().split(' ').value(0).toInt();
    const int low = 10000;
    if (first <= low + 1000)
        return 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port =
            quint16(low + int(QRandomGenerator::global()->bounded(uint(first - low))));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace testports
