#pragma once

// The NCID server's settings, section [NCID] of the settings file: where the
// engine serves the calls to NCID clients. A key that is missing reads as its
// default, and a key is written only once it was set (a file without the
// section keeps its bytes).
//
// Listen is "ADDRESS:PORT" ("127.0.0.1:3333" for this machine, "0.0.0.0:3333"
// for the network, "[::1]:3333" for IPv6), or a bare port, which means
// loopback. Empty: no server.

#include <QHostAddress>
#include <QString>

#include <optional>

struct TNcidSettings {
    QString Listen;

    bool operator==(const TNcidSettings&) const = default;

    static constexpr const char* Section = "NCID";
    static constexpr quint16 DefaultPort = 3333;

    // Reads the settings file at Path; defaults where the file or a key is missing.
    static TNcidSettings Read(const QString& Path);
    // Writes to the settings file at Path the keys whose value differs from
    // Old or that the file holds already. Throws EWriteError when the file
    // cannot be written.
    static void Write(const QString& Path, const TNcidSettings& Old, const TNcidSettings& New);
};

// Where a server listens.
struct TListenAddress {
    QHostAddress Address;
    quint16 Port = 0;
};

// Listen as an address and port: a bare port is on 127.0.0.1, "localhost"
// is 127.0.0.1, an address without a port takes DefaultPort. Nothing (with
// Why set) for a text that names no address or a port out of range; names
// other than localhost are not looked up.
std::optional<TListenAddress> ParseListenAddress(const QString& Listen, QString& Why);
