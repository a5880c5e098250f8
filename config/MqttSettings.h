#pragma once

// The MQTT publisher's settings, section [MQTT] of the settings file. A key
// that is missing reads as its default, and a key is written only once it
// was set (a file without the section keeps its bytes). The broker's
// password is never in the settings file: PasswordFile names a file that
// holds it.

#include <QString>

struct TMqttSettings {
    // The broker; empty: no publisher.
    QString Host;
    int32_t Port = 1883;
    // The user name, and the file that holds the password (its first line).
    QString User;
    QString PasswordFile;
    // The CA certificates the broker's certificate is checked against; set:
    // the connection is TLS.
    QString CaFile;
    // What every topic starts with: "<prefix>/status", "<prefix>/event", ...
    QString TopicPrefix = QStringLiteral("vigilon");
    // The client's id at the broker; empty: "vigilon-<host name>".
    QString ClientId;
    // Home Assistant's MQTT discovery under "homeassistant/".
    bool Discovery = true;

    bool operator==(const TMqttSettings&) const = default;

    bool Enabled() const { return !Host.trimmed().isEmpty(); }
    // The port when it is one, else 1883.
    quint16 EffectivePort() const;
    // TopicPrefix without blanks and slashes at its ends; "vigilon" if that
    // leaves nothing.
    QString EffectiveTopicPrefix() const;
    // ClientId, or "vigilon-<host name>".
    QString EffectiveClientId() const;

    static constexpr const char* Section = "MQTT";
    // Reads the settings file at Path; defaults where the file or a key is
    // missing.
    static TMqttSettings Read(const QString& Path);
    // Writes to the settings file at Path the keys whose value differs from
    // Old or that the file holds already. Throws EWriteError when the file
    // cannot be written.
    static void Write(const QString& Path, const TMqttSettings& Old, const TMqttSettings& New);
};
