// The MQTT publisher against a real mosquitto on a loopback port: the
// retained status and line states, the events in order with their JSON, Home
// Assistant's discovery, the queue over a broker restart and its bound, and a
// broker that refuses or is not there, reported once and never with the
// password.

#include "MqttBroker.h"
#include "MqttPublisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace mqtttest;

Q_DECLARE_METATYPE(QList<TCallEvent>)

namespace {

const QDateTime CallStart(QDate(2026, 12, 17), QTime(9, 30, 5));

QJsonObject JsonOf(const QByteArray& Payload) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(Payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", Payload.constData());
    return document.object();
}

QJsonValue Nullable(const QString& Text) {
    return Text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text);
}

TMqttSettings SettingsFor(quint16 Port, bool Discovery = false) {
    TMqttSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = Port;
    s.ClientId = QStringLiteral("vigilon-test");
    s.Discovery = Discovery;
    return s;
}

TMqttPublisher::TTiming Quick() {
    TMqttPublisher::TTiming t;
    t.FirstBackoffMs = 50;
    t.LimitBackoffMs = 400;
    t.AnswerMs = 1000;
    return t;
}

TJournalRow CallRow(bool Incoming, int Line, const QString& Own, const QString& OwnName,
                    const QString& Remote, const QString& RemoteName) {
    TJournalRow row;
    row.Start = CallStart;
    row.Incoming = Incoming;
    row.Line = Line;
    row.OwnNumber = Own;
    row.OwnName = OwnName;
    row.RemoteNumber = Remote;
    row.RemoteName = RemoteName;
    row.Source = QStringLiteral("CAPI");
    return row;
}

TCallEvent EventOf(TCallEvent::TKind Kind, const TJournalRow& Row) {
    TCallEvent e;
    e.Kind = Kind;
    e.Row = Row;
    return e;
}

// The row at the call's end.
TJournalRow Ended(TJournalRow Row, const char* Result, int Seconds, std::optional<int> Cause,
                  const QString& CauseText) {
    Row.End = CallStart.addSecs(Seconds + 1);
    Row.Result = QString::fromLatin1(Result);
    Row.ConnectedSeconds = Seconds;
    Row.Cause = Cause;
    Row.CauseText = CauseText;
    return Row;
}

// The three events of one call: its first, a connect where it was
// answered, its end.
QList<TCallEvent> CallEvents(const TJournalRow& Start, const TJournalRow& End, bool Connected) {
    QList<TCallEvent> events{EventOf(Start.Incoming ? TCallEvent::Ring : TCallEvent::Call, Start)};
    if (Connected)
        events.append(EventOf(TCallEvent::Connect, Start));
    events.append(EventOf(TCallEvent::End, End));
    return events;
}

// Every field of an end event, the numbers and texts given.
QJsonObject EndObject(const char* Event, const TJournalRow& Row, const QJsonValue& Units,
                      const QJsonValue& Amount, const QJsonValue& Currency,
                      const QJsonValue& Cause) {
    const auto text = Nullable;
    return QJsonObject{
        {u"event"_qs, QString::fromLatin1(Event)},
        {u"start"_qs, u"2026-12-17T09:30:05+00:00"_qs},
        {u"end"_qs, Row.End.toString(u"yyyy-MM-ddTHH:mm:ss+00:00"_qs)},
        {u"direction"_qs, Row.Incoming ? u"incoming"_qs : u"outgoing"_qs},
        {u"line"_qs, Row.Line ? QJsonValue(Row.Line) : QJsonValue(QJsonValue::Null)},
        {u"own_number"_qs, text(Row.OwnNumber)},
        {u"own_name"_qs, text(Row.OwnName)},
        {u"remote_number"_qs, text(Row.RemoteNumber)},
        {u"remote_name"_qs, text(Row.RemoteName)},
        {u"result"_qs, Row.Result},
        {u"connected_seconds"_qs, qint64(Row.ConnectedSeconds)},
        {u"units"_qs, Units},
        {u"amount"_qs, Amount},
        {u"currency"_qs, Currency},
        {u"cause"_qs, Cause},
        {u"cause_text"_qs, text(Row.CauseText)},
        {u"source"_qs, u"CAPI"_qs},
    };
}

} // namespace

class TestMqttPublisher : public QObject {
    Q_OBJECT

    std::unique_ptr<TBroker> FBroker;
    std::unique_ptr<TSubscriber> FSubscriber;

    // A broker, and a subscriber on Topic once the publisher's retained
    // status is there (the subscription stands then).
    bool StartBroker() {
        FBroker = std::make_unique<TBroker>();
        return FBroker->Start();
    }
    bool Subscribe(const QString& Session = QString(), const QString& Topic = u"#"_qs) {
        FSubscriber = std::make_unique<TSubscriber>();
        return FSubscriber->Start(FBroker->Port, Session, Topic);
    }

private slots:
    void cleanup() {
        FSubscriber.reset();
        FBroker.reset();
    }

    void StatusAndLineStates();
    void Events_data();
    void Events();
    void Discovery_data();
    void Discovery();
    void QueueOverBrokerRestart_data();
    void QueueOverBrokerRestart();
    void Refused_data();
    void Refused();
    void UnreadablePasswordFile();
    void Tls_data();
    void Tls();
    void NoBrokerAtThePort_data();
    void NoBrokerAtThePort();
    void StopIsBounded();
};

void TestMqttPublisher::StatusAndLineStates() {
    QVERIFY(StartBroker());
    TMqttPublisher publisher(SettingsFor(FBroker->Port), Quick());
    publisher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
    QVERIFY(Subscribe());
    QVERIFY(FSubscriber->WaitForPayload("vigilon/status", "online"));
    QVERIFY(FSubscriber->On("vigilon/status").first().Retained);
    for (const QByteArray line : {"1", "2"}) {
        const QByteArray topic = "vigilon/line/" + line + "/state";
        QVERIFY2(FSubscriber->WaitFor(topic, 1), topic.constData());
        const TReceived state = FSubscriber->On(topic).first();
        QVERIFY(state.Retained);
        const QJsonObject object = JsonOf(state.Payload);
        QCOMPARE(object.value(u"state"_qs).toString(), u"idle"_qs);
        for (const char* key :
             {"direction", "own_number", "own_name", "remote_number", "remote_name"})
            QVERIFY2(object.value(QLatin1String(key)).isNull(), key);
        QVERIFY(QDateTime::fromString(object.value(u"since"_qs).toString(), Qt::ISODate).isValid());
    }

    // A call on line 2: its states there, line 1 untouched.
    const TJournalRow start = CallRow(true, 2, u"5552"_qs, u"Fax"_qs, u"0401112233"_qs, QString());
    for (const TCallEvent& event :
         CallEvents(start, Ended(start, "answered", 3, 16, QString()), true))
        publisher.PublishEvent(event);
    QVERIFY(FSubscriber->WaitFor("vigilon/line/2/state", 4));
    QStringList states;
    for (const TReceived& r : FSubscriber->On("vigilon/line/2/state"))
        states << JsonOf(r.Payload).value(u"state"_qs).toString();
    QCOMPARE(states, (QStringList{u"idle"_qs, u"ringing"_qs, u"connected"_qs, u"idle"_qs}));
    const QJsonObject ringing = JsonOf(FSubscriber->On("vigilon/line/2/state").at(1).Payload);
    QCOMPARE(ringing.value(u"direction"_qs).toString(), u"incoming"_qs);
    QCOMPARE(ringing.value(u"remote_number"_qs).toString(), u"0401112233"_qs);
    QCOMPARE(ringing.value(u"own_name"_qs).toString(), u"Fax"_qs);
    QVERIFY(ringing.value(u"remote_name"_qs).isNull());
    QCOMPARE(ringing.value(u"since"_qs).toString(), u"2026-12-17T09:30:05+00:00"_qs);
    QCOMPARE(FSubscriber->On("vigilon/line/1/state").size(), 1);

    // The link lost with a call on line 1: line 1 idle again.
    publisher.PublishEvent(
        EventOf(TCallEvent::Ring, CallRow(true, 1, u"5551"_qs, QString(), u"030"_qs, QString())));
    TJournalRow lost;
    lost.End = CallStart.addSecs(60);
    publisher.PublishEvent(EventOf(TCallEvent::LinkLost, lost));
    QVERIFY(FSubscriber->WaitFor("vigilon/line/1/state", 3));
    const QJsonObject afterLoss = JsonOf(FSubscriber->On("vigilon/line/1/state").last().Payload);
    QCOMPARE(afterLoss.value(u"state"_qs).toString(), u"idle"_qs);
    QCOMPARE(afterLoss.value(u"since"_qs).toString(), u"2026-12-17T09:31:05+00:00"_qs);
    QVERIFY(FSubscriber->WaitFor("vigilon/event", 5));
    QCOMPARE(JsonOf(FSubscriber->On("vigilon/event").last().Payload).value(u"event"_qs),
             u"link_lost"_qs);
}

void TestMqttPublisher::Events_data() {
    QTest::addColumn<QList<TCallEvent>>("events");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("homeAssistant");
    QTest::addColumn<QJsonObject>("last");

    {
        const TJournalRow start =
            CallRow(true, 1, u"5551"_qs, u"Office"_qs, u"0301234567"_qs, u"Alice"_qs);
        TJournalRow end = Ended(start, "answered", 6, 16, u"Normal call clearing"_qs);
        end.Units = 4;
        end.ChargeFactor = 6;
        end.Currency = u"EUR"_qs;
        QTest::newRow("incoming, answered")
            << CallEvents(start, end, true) << QStringList{u"ring"_qs, u"connect"_qs, u"end"_qs}
            << QStringList{u"ring"_qs, u"answered"_qs, u"end"_qs}
            << EndObject("end", end, 4, u"0.24"_qs, u"EUR"_qs, 16);
    }
    {
        const TJournalRow start = CallRow(true, 1, u"5551"_qs, u"Office"_qs, QString(), QString());
        const TJournalRow end = Ended(start, "missed", 0, 19, u"No answer from user"_qs);
        QTest::newRow("incoming, missed, number withheld")
            << CallEvents(start, end, false) << QStringList{u"ring"_qs, u"missed"_qs}
            << QStringList{u"ring"_qs, u"missed"_qs}
            << EndObject("missed", end, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, 19);
    }
    {
        const TJournalRow start =
            CallRow(false, 2, u"5553"_qs, QString(), u"0897654321"_qs, QString());
        const TJournalRow end = Ended(start, "not answered", 0, std::nullopt, QString());
        QTest::newRow("outgoing, not answered, line 2")
            << CallEvents(start, end, false) << QStringList{u"call"_qs, u"end"_qs}
            << QStringList{u"end"_qs}
            << EndObject("end", end, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                         QJsonValue::Null);
    }
    {
        const TJournalRow start =
            CallRow(true, 0, u"5552"_qs, QString(), u"0401112233"_qs, QString());
        const TJournalRow end = Ended(start, "missed", 0, 16, QString());
        QTest::newRow("no free line")
            << CallEvents(start, end, false) << QStringList{u"ring"_qs, u"missed"_qs}
            << QStringList()
            << EndObject("missed", end, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, 16);
    }
    {
        // What a caller sends is data: quotes, a line end, a backslash, control
        // bytes and characters beyond ASCII reach the JSON escaped.
        const TJournalRow start =
            CallRow(true, 1, u"5551"_qs, u"B\u00fcro \"1\""_qs, u"+49301234567"_qs,
                    u"Al\"ice\\\n\t\u0001 \U0001F600 {\"x\":1}"_qs);
        const TJournalRow end = Ended(start, "answered", 1, 16, QString());
        QTest::newRow("names with quotes and line ends")
            << CallEvents(start, end, true) << QStringList{u"ring"_qs, u"connect"_qs, u"end"_qs}
            << QStringList{u"ring"_qs, u"answered"_qs, u"end"_qs}
            << EndObject("end", end, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, 16);
    }
    {
        const TJournalRow start =
            CallRow(false, 1, u"5551"_qs, QString(), u"0301234567"_qs, QString());
        TJournalRow charged = start;
        charged.Units = 3;
        charged.ChargeFactor = 12;
        charged.Currency = u"EUR"_qs;
        TJournalRow end = Ended(charged, "answered", 30, 16, QString());
        QTest::newRow("outgoing, charged")
            << QList<TCallEvent>{EventOf(TCallEvent::Call, start),
                                 EventOf(TCallEvent::Connect, start),
                                 EventOf(TCallEvent::Charge, charged),
                                 EventOf(TCallEvent::End, end)}
            << QStringList{u"call"_qs, u"connect"_qs, u"charge"_qs, u"end"_qs}
            << QStringList{u"answered"_qs, u"end"_qs}
            << EndObject("end", end, 3, u"0.36"_qs, u"EUR"_qs, 16);
    }
}

void TestMqttPublisher::Events() {
    QFETCH(QList<TCallEvent>, events);
    QFETCH(QStringList, names);
    QFETCH(QStringList, homeAssistant);
    QFETCH(QJsonObject, last);
    QVERIFY(StartBroker());
    TMqttPublisher publisher(SettingsFor(FBroker->Port, true), Quick());
    publisher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
    QVERIFY(Subscribe());
    QVERIFY(FSubscriber->WaitForPayload("vigilon/status", "online"));
    for (const TCallEvent& event : events)
        publisher.PublishEvent(event);
    QVERIFY(FSubscriber->WaitFor("vigilon/event", names.size()));

    const QList<TReceived> received = FSubscriber->On("vigilon/event");
    QCOMPARE(received.size(), names.size());
    QStringList seen;
    for (const TReceived& r : received) {
        QVERIFY(!r.Retained);
        seen << JsonOf(r.Payload).value(u"event"_qs).toString();
    }
    QCOMPARE(seen, names);
    QCOMPARE(JsonOf(received.last().Payload), last);

    // Before the end, what is known so far.
    const TJournalRow& first = events.first().Row;
    const QJsonObject opening = JsonOf(received.first().Payload);
    QCOMPARE(opening.value(u"remote_number"_qs), Nullable(first.RemoteNumber));
    QCOMPARE(opening.value(u"remote_name"_qs), Nullable(first.RemoteName));
    QCOMPARE(opening.value(u"own_name"_qs), Nullable(first.OwnName));
    QCOMPARE(opening.value(u"start"_qs).toString(), u"2026-12-17T09:30:05+00:00"_qs);
    QCOMPARE(opening.value(u"line"_qs),
             first.Line ? QJsonValue(first.Line) : QJsonValue(QJsonValue::Null));
    QVERIFY(!opening.contains(u"result"_qs));

    // Home Assistant's event entity of the line; none without a line.
    const QByteArray entity =
        "vigilon/line/" + QByteArray::number(first.Line ? first.Line : 1) + "/event";
    if (!homeAssistant.isEmpty())
        QVERIFY(FSubscriber->WaitFor(entity, homeAssistant.size()));
    QStringList types;
    for (const TReceived& r : FSubscriber->On(entity))
        types << JsonOf(r.Payload).value(u"event_type"_qs).toString();
    QCOMPARE(types, homeAssistant);
}

void TestMqttPublisher::Discovery_data() {
    QTest::addColumn<bool>("discovery");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestMqttPublisher::Discovery() {
    QFETCH(bool, discovery);
    QVERIFY(StartBroker());
    TMqttPublisher publisher(SettingsFor(FBroker->Port, discovery), Quick());
    publisher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
    QVERIFY(Subscribe());
    QVERIFY(FSubscriber->WaitForPayload("vigilon/status", "online"));
    const QList<QByteArray> topics = {"homeassistant/event/vigilon-test/line1_call/config",
                                      "homeassistant/event/vigilon-test/line2_call/config",
                                      "homeassistant/sensor/vigilon-test/line1_state/config",
                                      "homeassistant/sensor/vigilon-test/line2_state/config"};
    if (!discovery) {
        // Neither at the connection nor when Home Assistant comes.
        QVERIFY(Publish(FBroker->Port, u"homeassistant/status"_qs, u"online"_qs));
        publisher.PublishEvent(
            EventOf(TCallEvent::Ring, CallRow(true, 1, u"1"_qs, QString(), u"2"_qs, QString())));
        QVERIFY(FSubscriber->WaitFor("vigilon/event", 1));
        for (const TReceived& r : FSubscriber->Received)
            QVERIFY2(!r.Topic.startsWith("homeassistant/") || r.Topic == "homeassistant/status",
                     r.Topic.constData());
        QVERIFY(publisher.DiscoveryMessages().isEmpty());
        return;
    }
    QSet<QString> uniqueIds;
    for (const QByteArray& topic : topics) {
        QVERIFY2(FSubscriber->WaitFor(topic, 1), topic.constData());
        const TReceived config = FSubscriber->On(topic).first();
        QVERIFY(config.Retained);
        const QJsonObject object = JsonOf(config.Payload);
        uniqueIds.insert(object.value(u"unique_id"_qs).toString());
        QCOMPARE(object.value(u"availability_topic"_qs).toString(), u"vigilon/status"_qs);
        QCOMPARE(object.value(u"device"_qs).toObject().value(u"name"_qs).toString(), u"Vigilon"_qs);
        QCOMPARE(object.value(u"device"_qs).toObject().value(u"identifiers"_qs).toArray(),
                 QJsonArray{u"vigilon-test"_qs});
        const QString line = topic.contains("line1") ? u"1"_qs : u"2"_qs;
        if (topic.contains("/event/")) {
            QCOMPARE(object.value(u"state_topic"_qs).toString(),
                     u"vigilon/line/"_qs + line + u"/event"_qs);
            QCOMPARE(object.value(u"event_types"_qs).toArray(),
                     (QJsonArray{u"ring"_qs, u"missed"_qs, u"answered"_qs, u"end"_qs}));
        } else {
            QCOMPARE(object.value(u"state_topic"_qs).toString(),
                     u"vigilon/line/"_qs + line + u"/state"_qs);
            QCOMPARE(object.value(u"value_template"_qs).toString(), u"{{ value_json.state }}"_qs);
        }
    }
    QCOMPARE(uniqueIds.size(), topics.size());

    // Home Assistant started again: the configuration once more.
    QVERIFY(Publish(FBroker->Port, u"homeassistant/status"_qs, u"online"_qs));
    for (const QByteArray& topic : topics) {
        QVERIFY2(FSubscriber->WaitFor(topic, 2), topic.constData());
        QCOMPARE(FSubscriber->On(topic).at(1).Payload, FSubscriber->On(topic).at(0).Payload);
    }
    // Not for any other word.
    QVERIFY(Publish(FBroker->Port, u"homeassistant/status"_qs, u"offline"_qs));
    publisher.PublishEvent(
        EventOf(TCallEvent::Ring, CallRow(true, 1, u"1"_qs, QString(), u"2"_qs, QString())));
    QVERIFY(FSubscriber->WaitFor("vigilon/event", 1));
    QCOMPARE(FSubscriber->On(topics.first()).size(), 2);
}

void TestMqttPublisher::QueueOverBrokerRestart_data() {
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("dropped");
    QTest::newRow("a few") << 5 << 0;
    QTest::newRow("more than the queue holds") << 1205 << 205;
}

void TestMqttPublisher::QueueOverBrokerRestart() {
    QFETCH(int, events);
    QFETCH(int, dropped);
    FBroker = std::make_unique<TBroker>();
    FBroker->Persistence = true;
    QVERIFY(FBroker->Start());
    TMqttPublisher publisher(SettingsFor(FBroker->Port), Quick());
    QSignalSpy reach(&publisher, &TMqttPublisher::ReachableChanged);
    publisher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
    // A subscriber whose session the broker keeps over its restart; its
    // subscription stands once the retained status comes. (What was on its
    // way to it at the broker's end comes again after the restart, as QoS 1
    // has it: hence no event before the end.)
    QVERIFY(Subscribe(u"queue-test"_qs, u"vigilon/#"_qs));
    QVERIFY(FSubscriber->WaitForPayload("vigilon/status", "online"));
    const auto ring = [](const QString& Number) {
        return EventOf(TCallEvent::Ring,
                       CallRow(true, 1, u"5551"_qs, QString(), Number, QString()));
    };

    FBroker->Stop();
    QTRY_COMPARE_WITH_TIMEOUT(reach.size(), 1, 10000);
    QCOMPARE(reach.at(0).at(0).toBool(), false);
    const QString broker = u"127.0.0.1:"_qs + QString::number(FBroker->Port);
    QCOMPARE(reach.at(0).at(1).toString(),
             TMqttPublisher::UnreachableText(broker, u"The connection was lost."_qs));
    for (int i = 0; i < events; ++i)
        publisher.PublishEvent(ring(QString::number(i)));
    QCOMPARE(publisher.Dropped(), uint64_t(dropped));
    // Attempts go on, reported once.
    const int attempts = publisher.ConnectAttempts();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.ConnectAttempts() >= attempts + 2, 10000);
    QCOMPARE(reach.size(), 1);

    QVERIFY(FBroker->Start());
    const int expected = events - dropped;
    QVERIFY2(FSubscriber->WaitFor("vigilon/event", expected, 30000),
             qPrintable(QString::number(FSubscriber->On("vigilon/event").size())));
    QTRY_COMPARE_WITH_TIMEOUT(reach.size(), 2, 10000);
    QCOMPARE(reach.at(1).at(0).toBool(), true);
    QCOMPARE(reach.at(1).at(1).toString(), TMqttPublisher::ReachableAgainText(broker));
    QStringList numbers;
    for (const TReceived& r : FSubscriber->On("vigilon/event"))
        numbers << JsonOf(r.Payload).value(u"remote_number"_qs).toString();
    QStringList wanted;
    for (int i = dropped; i < events; ++i)
        wanted << QString::number(i);
    QCOMPARE(numbers, wanted);
}

void TestMqttPublisher::Refused_data() {
    QTest::addColumn<bool>("broker");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("reason");
    const QByteArray secret = "s3cret-Pa55word!";
    QTest::newRow("wrong password") << true << u"vigilon"_qs << QByteArray("wr0ng-" + secret)
                                    << u"Connection Refused: not authorised."_qs;
    QTest::newRow("unknown user") << true << u"nobody"_qs << secret
                                  << u"Connection Refused: not authorised."_qs;
    QTest::newRow("no password") << true << u"vigilon"_qs << QByteArray()
                                 << u"Connection Refused: not authorised."_qs;
    QTest::newRow("no broker") << false << u"vigilon"_qs << secret << u"Connection refused"_qs;
}

namespace {
QStringList DebugOutput;
void Collect(QtMsgType, const QMessageLogContext&, const QString& Text) {
    DebugOutput << Text;
}
} // namespace

void TestMqttPublisher::Refused() {
    QFETCH(bool, broker);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);
    FBroker = std::make_unique<TBroker>();
    FBroker->Users = {"vigilon:s3cret-Pa55word!"};
    if (broker)
        QVERIFY(FBroker->Start());
    TMqttSettings settings = SettingsFor(FBroker->Port);
    settings.User = user;
    settings.PasswordFile = FBroker->File(u"client-password"_qs);
    WriteFile(settings.PasswordFile, password + '\n');
    TMqttPublisher publisher(settings, Quick());
    QSignalSpy reach(&publisher, &TMqttPublisher::ReachableChanged);
    QSignalSpy errors(&publisher, &TMqttPublisher::ErrorReported);
    QStringList lines;
    connect(&publisher, &TMqttPublisher::DebugLine, this,
            [&lines](const QString& Line) { lines << Line; });
    DebugOutput.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    publisher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.ConnectAttempts() >= 3, 10000);
    QTest::qWait(0); // the reports of the attempts so far
    publisher.Stop();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);

    QCOMPARE(reach.size(), 1);
    QCOMPARE(reach.at(0).at(0).toBool(), false);
    QCOMPARE(
        reach.at(0).at(1).toString(),
        TMqttPublisher::UnreachableText(u"127.0.0.1:"_qs + QString::number(FBroker->Port), reason));
    QVERIFY(errors.isEmpty());
    QVERIFY(!publisher.Reachable());
    QStringList said = lines + DebugOutput + QStringList{reach.at(0).at(1).toString()};
    if (broker)
        said << QString::fromUtf8(FBroker->Log());
    for (const QString& text : said)
        for (const QByteArray& secret : {QByteArray("s3cret"), password})
            if (!secret.isEmpty())
                QVERIFY2(!text.contains(QString::fromUtf8(secret)), qPrintable(text));
}

void TestMqttPublisher::UnreadablePasswordFile() {
    // Said once; the broker is asked without a password (this one lets
    // anybody in).
    QVERIFY(StartBroker());
    TMqttSettings settings = SettingsFor(FBroker->Port);
    settings.User = u"vigilon"_qs;
    settings.PasswordFile = FBroker->File(u"no-such-file"_qs);
    TMqttPublisher publisher(settings, Quick());
    QSignalSpy errors(&publisher, &TMqttPublisher::ErrorReported);
    publisher.Start();
    QCOMPARE(errors.size(), 1);
    const QString text = errors.at(0).at(0).toString();
    QVERIFY2(text.startsWith(u"The MQTT password file "_qs + settings.PasswordFile +
                             u" cannot be read ("_qs),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
    QCOMPARE(errors.size(), 1);
}

void TestMqttPublisher::Tls_data() {
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the broker's CA") << u"test-ca.crt"_qs << true << QString();
    QTest::newRow("another CA") << u"other-ca.crt"_qs << false << u"A TLS error occurred."_qs;
    QTest::newRow("no such CA file")
        << u"missing.crt"_qs << false
        << u"the CA file %1 cannot be read: No such file or directory"_qs;
}

void TestMqttPublisher::Tls() {
    QFETCH(QString, caFile);
    QFETCH(bool, reachable);
    QFETCH(QString, reason);
    FBroker = std::make_unique<TBroker>();
    QVERIFY(FBroker->MakeCertificates(u"test-ca"_qs, u"server"_qs));
    QVERIFY(FBroker->MakeCertificates(u"other-ca"_qs));
    FBroker->ListenerOptions = "cafile " + FBroker->File(u"test-ca.crt"_qs).toUtf8() +
                               "\ncertfile " + FBroker->File(u"server.crt"_qs).toUtf8() +
                               "\nkeyfile " + FBroker->File(u"server.key"_qs).toUtf8() + '\n';
    QVERIFY(FBroker->Start());
    TMqttSettings settings = SettingsFor(FBroker->Port);
    settings.CaFile = FBroker->File(caFile);
    TMqttPublisher publisher(settings, Quick());
    QSignalSpy reach(&publisher, &TMqttPublisher::ReachableChanged);
    publisher.Start();
    if (reachable) {
        QTRY_VERIFY_WITH_TIMEOUT(publisher.Reachable(), 10000);
        QVERIFY(reach.isEmpty());
        return;
    }
    // Never connected: the broker's certificate is not taken.
    QTRY_VERIFY_WITH_TIMEOUT(publisher.ConnectAttempts() >= 2 || !reach.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(reach.size(), 1, 10000);
    QCOMPARE(reach.at(0).at(0).toBool(), false);
    QCOMPARE(reach.at(0).at(1).toString(),
             TMqttPublisher::UnreachableText(u"127.0.0.1:"_qs + QString::number(FBroker->Port),
                                             reason.contains(u"%1"_qs) ? reason.arg(settings.CaFile)
                                                                       : reason));
    QVERIFY(!publisher.Reachable());
}

void TestMqttPublisher::NoBrokerAtThePort_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    QTest::newRow("garbage") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n\xff\xff\xff\xff")
                             << false;
    QTest::newRow("a CONNACK too long") << QByteArray("\x20\x7f\x00\x00", 4) << false;
    QTest::newRow("closed at once") << QByteArray() << true;
}

void TestMqttPublisher::NoBrokerAtThePort() {
    // Something else at the broker's port: reported once, tried again, and
    // the events wait.
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QTcpServer impostor;
    QVERIFY(impostor.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> peers;
    connect(&impostor, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* peer = impostor.nextPendingConnection()) {
            peers.append(peer);
            peer->write(answer);
            peer->flush();
            if (close)
                peer->disconnectFromHost();
        }
    });
    TMqttPublisher publisher(SettingsFor(impostor.serverPort()), Quick());
    QSignalSpy reach(&publisher, &TMqttPublisher::ReachableChanged);
    publisher.Start();
    publisher.PublishEvent(
        EventOf(TCallEvent::Ring, CallRow(true, 1, u"1"_qs, QString(), u"2"_qs, QString())));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.ConnectAttempts() >= 3 && peers.size() >= 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(reach.size(), 1, 5000);
    QCOMPARE(reach.at(0).at(0).toBool(), false);
    QVERIFY(!publisher.Reachable());
    QCOMPARE(publisher.Dropped(), uint64_t(0));
    publisher.Stop();
    QCOMPARE(reach.size(), 1);
}

void TestMqttPublisher::StopIsBounded() {
    // A broker that takes the connection and never answers: Stop ends in
    // its bound all the same.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TMqttPublisher::TTiming timing = Quick();
    timing.StopMs = 300;
    TMqttPublisher publisher(SettingsFor(silent.serverPort()), timing);
    publisher.Start();
    QVERIFY(silent.waitForNewConnection(10000));
    publisher.PublishEvent(
        EventOf(TCallEvent::Ring, CallRow(true, 1, u"1"_qs, QString(), u"2"_qs, QString())));
    QElapsedTimer timer;
    timer.start();
    publisher.Stop();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!publisher.Reachable());
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_MqttPublisher.moc"
