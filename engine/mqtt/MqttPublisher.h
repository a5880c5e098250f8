#pragma once

// The MQTT publisher: every call event goes to an MQTT broker (libmosquitto),
// for home automation.
//
// Topics ("<prefix>" is TMqttSettings::EffectiveTopicPrefix):
//   <prefix>/status            "online", retained, while the publisher is
//                              connected; "offline", retained, at a normal
//                              end and, as the broker's last will, when the
//                              connection breaks (a crash, a cut cable).
//   <prefix>/line/<1|2>/state  retained, the line as it is now:
//                              {"state": "idle|ringing|dialling|connected",
//                               "direction", "own_number", "own_name",
//                               "remote_number", "remote_name", "since"};
//                              idle: the call's fields are null, "since" is
//                              when the line became idle (the run's start
//                              before the first call).
//   <prefix>/event             QoS 1, one JSON object per event: "event" is
//                              "ring", "call", "connect", "charge", "end",
//                              "missed" (an end whose result is missed),
//                              "link_lost" or "link_restored". "end" and
//                              "missed" carry the journal row's fields under
//                              its column names in snake case (numbers as
//                              JSON numbers, "amount" as the journal's
//                              decimal text, empty fields null); the others
//                              what is known of the call so far, "charge"
//                              with its units and amount.
//   <prefix>/line/<1|2>/event  Home Assistant's event entity (with
//                              Discovery): {"event_type": "ring" | "answered"
//                              (connected) | "missed" | "end", and the
//                              call's numbers and names}.
// Discovery: one device "Vigilon" with, per line, an event entity and a
// sensor of the line's state, configured under
// homeassistant/<component>/<node>/<object>/config (retained), sent at each
// connection and again whenever homeassistant/status says "online".
//
// Times are ISO 8601 local time with the UTC offset (journal::IsoTime).
//
// The connection lives on a worker thread of its own (TWorker, Worker.h: a
// bounded stop, a thread stuck in a name lookup handed to the keeper of stuck
// threads): PublishEvent never waits for the broker. While the broker cannot be reached the
// messages of up to QueueLimit events wait, in order; beyond that the oldest event's messages are
// dropped and counted (Dropped). Attempts to connect are spaced out by TReconnectBackoff. The loss
// and the return of the broker are reported once each (ReachableChanged), never with the password.

#include "CallEvent.h"
#include "MqttSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

// One message to the broker; every message goes with QoS 1.
struct TMqttMessage {
    QByteArray Topic;
    QByteArray Payload;
    bool Retain = false;

    bool operator==(const TMqttMessage&) const = default;
};

namespace mqtt {
class TLink;
}

class TMqttPublisher : public QObject {
    Q_OBJECT

public:
    struct TTiming {
        // The pause after the first failed attempt, doubling up to the limit.
        int FirstBackoffMs = 1000;
        int LimitBackoffMs = 60'000;
        // The events whose messages wait while the broker is away.
        int QueueLimit = 1000;
        // How long a connection may take from the attempt to the broker's
        // answer (a peer that is no broker may never answer).
        int AnswerMs = 10'000;
        // How long Stop may take at most.
        int StopMs = 1000;
    };

    explicit TMqttPublisher(const TMqttSettings& Settings, QObject* AOwner = nullptr);
    TMqttPublisher(const TMqttSettings& Settings, const TTiming& Timing, QObject* AOwner = nullptr);
    // Stops if nobody did.
    ~TMqttPublisher() override;

    // Starts the connection; returns at once. A password file that cannot be
    // read is reported (ErrorReported) and the connection tried without it.
    void Start();
    // The end: what waits goes out, then "offline", then the connection is
    // closed; returns within Timing.StopMs whatever the broker does.
    void Stop();

    // "host:port", as the messages name the broker.
    QString BrokerName() const;
    // Whether the publisher is connected to the broker now.
    bool Reachable() const;
    // The events dropped from the full queue so far.
    uint64_t Dropped() const;
    // The attempts to connect so far.
    int ConnectAttempts() const;

    // The messages of one event, in the order they go out; the line states
    // follow the events given so far.
    QList<TMqttMessage> MessagesOf(const TCallEvent& Event);
    // The discovery configuration (empty without Discovery).
    const QList<TMqttMessage>& DiscoveryMessages() const { return FDiscovery; }

    // The message texts.
    static QString UnreachableText(const QString& Broker, const QString& Reason);
    static QString ReachableAgainText(const QString& Broker);

public slots:
    // Sends the messages of Event (or queues them while the broker is away).
    void PublishEvent(const TCallEvent& Event);

signals:
    // The broker became unreachable (Message: UnreachableText) or reachable
    // again (ReachableAgainText); once per change. A first connection that
    // succeeds is no change.
    void ReachableChanged(bool Reachable, const QString& Message);
    // A fault of the settings (the password file).
    void ErrorReported(const QString& Message);
    // What the debug screen shows.
    void DebugLine(const QString& Line);

private:
    struct TLineState {
        QString State = QStringLiteral("idle");
        TJournalRow Row;
        QDateTime Since;
    };
    TMqttMessage LineStateMessage(int Line) const;
    QByteArray Topic(const QString& Tail) const;
    void BuildDiscovery();
    void LinkReport(bool Reachable, const QString& Reason);

    TMqttSettings FSettings;
    TTiming FTiming;
    QString FPrefix;
    std::array<TLineState, 2> FLines;
    // The lines' state messages as they are now, and whether they changed
    // since the last event went to the connection.
    std::array<TMqttMessage, 2> FStateMessages;
    bool FStatesChanged = false;
    QList<TMqttMessage> FDiscovery;
    std::shared_ptr<mqtt::TLink> FLink;
    bool FStarted = false;
    bool FStopped = false;

    friend class mqtt::TLink;
};
