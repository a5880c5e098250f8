#include "MqttPublisher.h"

#include "Backoff.h"
#include "CallCore.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int KeepAliveSeconds = 30;
// Messages of the queue handed to libmosquitto and not yet acknowledged; the
// rest wait in the queue, where the bound applies.
constexpr size_t HandedOverLimit = 100;
constexpr const char* HomeAssistantStatus = "homeassistant/status";

QJsonValue TextOrNull(const QString& Text) {
    return Text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text);
}

QJsonValue LineValue(int32_t Line) {
    return Line == 1 || Line == 2 ? QJsonValue(Line) : QJsonValue(QJsonValue::Null);
}

// A column name as a JSON key: "Own number" is "own_number".
QString SnakeCase(const QString& Name) {
    return Name.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

// The journal row's fields under their column names; numbers as numbers,
// empty fields null.
QJsonObject RowObject(const TJournalRow& Row) {
    const QStringList names = journal::ColumnNames();
    const QStringList fields = journal::Fields(Row);
    QJsonObject object;
    for (int i = 0; i < journal::ColumnCount; ++i) {
        const QString key = SnakeCase(names.at(i));
        switch (i) {
        case journal::ColLine:
            object.insert(key, LineValue(Row.Line));
            break;
        case journal::ColSeconds:
            object.insert(key, qint64(Row.ConnectedSeconds));
            break;
        case journal::ColUnits:
            object.insert(key, Row.Units ? QJsonValue(qint64(*Row.Units))
                                         : QJsonValue(QJsonValue::Null));
            break;
        case journal::ColCause:
            object.insert(key, Row.Cause ? QJsonValue(*Row.Cause) : QJsonValue(QJsonValue::Null));
            break;
        default:
            object.insert(key, TextOrNull(fields.at(i)));
            break;
        }
    }
    return object;
}

// The call's direction and parties into Object; each null without a call.
void InsertParties(QJsonObject& Object, const TJournalRow* Row) {
    const auto text = [Row](QString TJournalRow::*Field) {
        return Row ? TextOrNull(Row->*Field) : QJsonValue(QJsonValue::Null);
    };
    Object.insert(QStringLiteral("direction"),
                  Row ? QJsonValue(QString::fromLatin1(Row->Incoming ? "incoming" : "outgoing"))
                      : QJsonValue(QJsonValue::Null));
    Object.insert(QStringLiteral("own_number"), text(&TJournalRow::OwnNumber));
    Object.insert(QStringLiteral("own_name"), text(&TJournalRow::OwnName));
    Object.insert(QStringLiteral("remote_number"), text(&TJournalRow::RemoteNumber));
    Object.insert(QStringLiteral("remote_name"), text(&TJournalRow::RemoteName));
}

// What is known of a call before its end.
QJsonObject CallSoFar(const TJournalRow& Row) {
    QJsonObject object;
    object.insert(QStringLiteral("line"), LineValue(Row.Line));
    object.insert(QStringLiteral("start"), TextOrNull(journal::IsoTime(Row.Start)));
    InsertParties(object, &Row);
    object.insert(QStringLiteral("source"), TextOrNull(Row.Source));
    return object;
}

QByteArray Json(const QJsonObject& Object) {
    return QJsonDocument(Object).toJson(QJsonDocument::Compact);
}

// A name as one level of a discovery topic: letters, digits, "_" and "-".
QString NodeId(const QString& ClientId) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_-]"));
    QString id = ClientId;
    id.replace(other, QStringLiteral("_"));
    return id.isEmpty() ? QStringLiteral("vigilon") : id;
}

QString ErrorText(int Code, int Errno) {
    if (Code == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(Errno));
    return QString::fromUtf8(mosquitto_strerror(Code));
}

} // namespace

namespace mqtt {

// The connection and its thread. Shared by the publisher and the thread, so
// that a thread that does not end in time (a name lookup that hangs) keeps
// what it uses after the publisher is gone.
class TLink {
public:
    struct TConfig {
        std::string Host;
        int Port = 1883;
        std::string ClientId;
        std::string User;
        std::string Password;
        bool HasPassword = false;
        std::string CaFile;
        std::string StatusTopic;
        bool Discovery = false;
        std::vector<TMqttMessage> DiscoveryMessages;
        int FirstBackoffMs = 1000;
        int LimitBackoffMs = 60'000;
        size_t QueueLimit = 1000;
        int AnswerMs = 10'000;
    };

    TLink(TConfig Config, TMqttPublisher* Owner) : FConfig(std::move(Config)), FOwner(Owner) {
        FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~TLink() {
        if (FWake >= 0)
            close(FWake);
    }
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;

    // The body owns the link (shared): a thread that outlives its stop
    // finds everything it uses.
    static void Start(const std::shared_ptr<TLink>& Link) {
        Link->FWorker.Start([Link] { Link->Run(); });
    }

    // The publisher's thread: one event's messages into the queue.
    void Post(std::vector<TMqttMessage> Messages, std::vector<TMqttMessage> LineStates) {
        {
            const std::lock_guard lock(FMutex);
            FQueue.push_back(std::move(Messages));
            while (FQueue.size() > FConfig.QueueLimit) {
                FQueue.pop_front();
                ++FDropped;
            }
            if (!LineStates.empty())
                FLineStates = std::move(LineStates);
        }
        Wake();
    }
    void SetLineStates(std::vector<TMqttMessage> LineStates) {
        const std::lock_guard lock(FMutex);
        FLineStates = std::move(LineStates);
    }

    // Asks the thread to end and waits at most Bound for it; a thread that
    // is not done by then (a name lookup that hangs) goes to the keeper of
    // stuck threads (Worker.h), which joins it once it is done.
    void Stop(milliseconds Bound) {
        {
            const std::lock_guard lock(FMutex);
            FStopDeadline = TClock::now() + Bound - milliseconds(100);
            FStopRequested = true;
        }
        Wake();
        std::unique_lock lock(FMutex);
        const bool ended = FEndedCondition.wait_for(lock, Bound, [this] { return FEnded; });
        FOwner = nullptr;
        lock.unlock();
        // Ended: its body returns at once and is joined; else the keeper's.
        FWorker.Stop(ended ? int(Bound.count()) : 0);
    }

    uint64_t Dropped() const {
        const std::lock_guard lock(FMutex);
        return FDropped;
    }
    bool Connected() const { return FConnected.load(); }
    int Attempts() const { return FAttempts.load(); }

private:
    void Wake() {
        const uint64_t one = 1;
        if (FWake >= 0 && write(FWake, &one, sizeof one) < 0) {
            // The counter is full: the thread is woken anyway.
        }
    }

    // To the publisher on its thread, unless it is gone.
    template <typename F> void Tell(F Call) {
        const std::lock_guard lock(FMutex);
        if (FOwner)
            QMetaObject::invokeMethod(
                FOwner, [Owner = FOwner, Call] { Call(Owner); }, Qt::QueuedConnection);
    }

    void Failed(const QString& Reason) {
        FConnected = false;
        FSocketUp = false;
        if (FReachable != TReachable::No) {
            FReachable = TReachable::No;
            Tell([Reason](TMqttPublisher* P) { P->LinkReport(false, Reason); });
        }
        FNextAttempt = TClock::now() + milliseconds(FBackoff.Next());
    }

    static void OnConnect(mosquitto*, void* Self, int Code) {
        static_cast<TLink*>(Self)->Connected(Code);
    }
    static void OnPublish(mosquitto*, void* Self, int Mid) {
        static_cast<TLink*>(Self)->FHandedOver.erase(Mid);
    }
    static void OnMessage(mosquitto*, void* Self, const mosquitto_message* Message) {
        auto* link = static_cast<TLink*>(Self);
        if (Message->topic && std::strcmp(Message->topic, HomeAssistantStatus) == 0 &&
            QByteArray(static_cast<const char*>(Message->payload), Message->payloadlen) == "online")
            link->SendDiscovery();
    }

    void Connected(int Code) {
        if (Code != 0) {
            // Refused: the socket closes after this answer.
            FRefusal = QString::fromUtf8(mosquitto_connack_string(Code));
            return;
        }
        FConnected = true;
        FBackoff.Reset();
        // libmosquitto sends again itself what was handed over before.
        FHandedOver.clear();
        Send({QByteArray::fromStdString(FConfig.StatusTopic), "online", true});
        if (FConfig.Discovery) {
            mosquitto_subscribe(FMosq, nullptr, HomeAssistantStatus, 1);
            SendDiscovery();
        }
        FLineStatesOwed = true;
        const bool again = FReachable == TReachable::No;
        FReachable = TReachable::Yes;
        Tell([again](TMqttPublisher* P) {
            if (again)
                P->LinkReport(true, QString());
            emit P->DebugLine(QStringLiteral("MQTT: connected to %1").arg(P->BrokerName()));
        });
    }

    int Send(const TMqttMessage& Message) {
        int mid = 0;
        mosquitto_publish(FMosq, &mid, Message.Topic.constData(), int(Message.Payload.size()),
                          Message.Payload.constData(), 1, Message.Retain);
        return mid;
    }

    void SendDiscovery() {
        for (const TMqttMessage& message : FConfig.DiscoveryMessages)
            Send(message);
    }

    // Hands what waits to libmosquitto while the broker takes it.
    void Pump() {
        while (FConnected && FHandedOver.size() < HandedOverLimit) {
            std::vector<TMqttMessage> messages;
            {
                const std::lock_guard lock(FMutex);
                if (FQueue.empty()) {
                    // The line states last, so that the newest stays retained.
                    if (FLineStatesOwed) {
                        FLineStatesOwed = false;
                        messages = FLineStates;
                    }
                } else {
                    messages = std::move(FQueue.front());
                    FQueue.pop_front();
                }
            }
            if (messages.empty())
                return;
            for (const TMqttMessage& message : messages)
                FHandedOver.insert(Send(message));
        }
    }

    bool QueueEmpty() const {
        const std::lock_guard lock(FMutex);
        return FQueue.empty();
    }
    bool StopRequested() const {
        const std::lock_guard lock(FMutex);
        return FStopRequested;
    }

    // One round: waits for the socket or the wake-up until Until, then lets
    // libmosquitto read, write and keep the connection alive.
    void Round(TClock::time_point Until) {
        const int socket = FSocketUp ? mosquitto_socket(FMosq) : -1;
        pollfd fds[2] = {{FWake, POLLIN, 0}, {socket, 0, 0}};
        if (socket >= 0)
            fds[1].events = short(POLLIN | (mosquitto_want_write(FMosq) ? POLLOUT : 0));
        const auto left = std::chrono::duration_cast<milliseconds>(Until - TClock::now()).count();
        poll(fds, socket >= 0 ? 2 : 1, int(std::clamp<long long>(left, 0, 1000)));
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (read(FWake, &count, sizeof count) < 0) {
                // Nothing was written since the last read.
            }
        }
        if (!FSocketUp)
            return;
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
            rc = mosquitto_loop_read(FMosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(FMosq) >= 0 &&
            ((fds[1].revents & POLLOUT) || mosquitto_want_write(FMosq)))
            rc = mosquitto_loop_write(FMosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(FMosq) >= 0)
            rc = mosquitto_loop_misc(FMosq);
        const int error = errno;
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
            QString reason = FRefusal.isEmpty() ? ErrorText(rc, error) : FRefusal;
            if (rc == MOSQ_ERR_SUCCESS && FRefusal.isEmpty())
                reason = QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_CONN_LOST));
            FRefusal.clear();
            Failed(reason);
        } else if (!FConnected && TClock::now() - FAttemptStart > milliseconds(FConfig.AnswerMs)) {
            Failed(QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_TIMEOUT)));
        }
    }

    void Attempt() {
        ++FAttempts;
        FAttemptStart = TClock::now();
        FRefusal.clear();
        const int rc = FInitialised ? mosquitto_reconnect_async(FMosq)
                                    : mosquitto_connect_async(FMosq, FConfig.Host.c_str(),
                                                              FConfig.Port, KeepAliveSeconds);
        const int error = errno;
        if (rc != MOSQ_ERR_INVAL)
            FInitialised = true;
        if (rc != MOSQ_ERR_SUCCESS) {
            Failed(ErrorText(rc, error));
            return;
        }
        FSocketUp = true;
    }

    bool Prepare() {
        static std::once_flag library;
        std::call_once(library, [] { mosquitto_lib_init(); });
        FMosq = mosquitto_new(FConfig.ClientId.c_str(), true, this);
        if (!FMosq)
            return false;
        mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_will_set(FMosq, FConfig.StatusTopic.c_str(), 7, "offline", 1, true);
        if (!FConfig.User.empty())
            mosquitto_username_pw_set(FMosq, FConfig.User.c_str(),
                                      FConfig.HasPassword ? FConfig.Password.c_str() : nullptr);
        // The copy here is the only one left.
        std::fill(FConfig.Password.begin(), FConfig.Password.end(), '\0');
        if (!FConfig.CaFile.empty()) {
            // Without its CA file no connection is made, none in the clear.
            if (access(FConfig.CaFile.c_str(), R_OK) != 0) {
                FSetupError = QStringLiteral("the CA file %1 cannot be read: %2")
                                  .arg(QString::fromStdString(FConfig.CaFile),
                                       QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            const int rc = mosquitto_tls_set(FMosq, FConfig.CaFile.c_str(), nullptr, nullptr,
                                             nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                FSetupError = ErrorText(rc, errno);
                return false;
            }
            // The broker's certificate and its name are checked.
            mosquitto_tls_opts_set(FMosq, 1, nullptr, nullptr);
            mosquitto_tls_insecure_set(FMosq, false);
        }
        mosquitto_connect_callback_set(FMosq, &TLink::OnConnect);
        mosquitto_publish_callback_set(FMosq, &TLink::OnPublish);
        mosquitto_message_callback_set(FMosq, &TLink::OnMessage);
        return true;
    }

    void Run() {
        if (!Prepare()) {
            Failed(FSetupError.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                         : FSetupError);
            while (!StopRequested())
                Round(TClock::now() + milliseconds(1000));
        } else {
            while (!StopRequested()) {
                if (!FSocketUp && TClock::now() >= FNextAttempt)
                    Attempt();
                Round(FSocketUp ? TClock::now() + milliseconds(1000) : FNextAttempt);
                Pump();
            }
            Finish();
        }
        if (FMosq)
            mosquitto_destroy(FMosq);
        FMosq = nullptr;
        const std::lock_guard lock(FMutex);
        FEnded = true;
        FEndedCondition.notify_all();
    }

    // The end: what waits goes out, then "offline", then the disconnection,
    // each while the time allows.
    void Finish() {
        TClock::time_point deadline;
        {
            const std::lock_guard lock(FMutex);
            deadline = FStopDeadline;
        }
        const auto working = [&] { return FConnected && TClock::now() < deadline; };
        while (working() && (!QueueEmpty() || !FHandedOver.empty() || FLineStatesOwed)) {
            Pump();
            Round(deadline);
        }
        if (!working())
            return;
        FHandedOver.insert(Send({QByteArray::fromStdString(FConfig.StatusTopic), "offline", true}));
        while (working() && !FHandedOver.empty())
            Round(deadline);
        mosquitto_disconnect(FMosq);
        while (FSocketUp && mosquitto_socket(FMosq) >= 0 && mosquitto_want_write(FMosq) &&
               TClock::now() < deadline)
            Round(deadline);
    }

    enum class TReachable { Unknown, Yes, No };

    TConfig FConfig;
    int FWake = -1;
    TWorker FWorker;

    // Shared with the publisher's thread.
    mutable std::mutex FMutex;
    std::condition_variable FEndedCondition;
    std::deque<std::vector<TMqttMessage>> FQueue;
    std::vector<TMqttMessage> FLineStates;
    uint64_t FDropped = 0;
    bool FStopRequested = false;
    TClock::time_point FStopDeadline;
    bool FEnded = false;
    TMqttPublisher* FOwner;
    std::atomic<bool> FConnected{false};
    std::atomic<int> FAttempts{0};

    // The thread's own.
    mosquitto* FMosq = nullptr;
    QString FSetupError;
    bool FInitialised = false;
    bool FSocketUp = false;
    bool FLineStatesOwed = false;
    QString FRefusal;
    TReachable FReachable = TReachable::Unknown;
    TReconnectBackoff FBackoff{FConfig.FirstBackoffMs, FConfig.LimitBackoffMs};
    TClock::time_point FNextAttempt = TClock::now();
    TClock::time_point FAttemptStart;
    std::set<int> FHandedOver;
};

} // namespace mqtt

TMqttPublisher::TMqttPublisher(const TMqttSettings& Settings, QObject* AOwner)
    : TMqttPublisher(Settings, TTiming(), AOwner) {}

TMqttPublisher::TMqttPublisher(const TMqttSettings& Settings, const TTiming& Timing,
                               QObject* AOwner)
    : QObject(AOwner), FSettings(Settings), FTiming(Timing),
      FPrefix(Settings.EffectiveTopicPrefix()) {
    const QDateTime now = TCallCore::Now();
    for (TLineState& line : FLines)
        line.Since = now;
    FStateMessages = {LineStateMessage(1), LineStateMessage(2)};
    BuildDiscovery();
}

TMqttPublisher::~TMqttPublisher() {
    Stop();
}

QString TMqttPublisher::BrokerName() const {
    return FSettings.Host.trimmed() + QLatin1Char(':') + QString::number(FSettings.EffectivePort());
}

bool TMqttPublisher::Reachable() const {
    return FLink && FLink->Connected();
}

uint64_t TMqttPublisher::Dropped() const {
    return FLink ? FLink->Dropped() : 0;
}

int TMqttPublisher::ConnectAttempts() const {
    return FLink ? FLink->Attempts() : 0;
}

QString TMqttPublisher::UnreachableText(const QString& Broker, const QString& Reason) {
    return QCoreApplication::translate("TMqttPublisher",
                                       "The MQTT broker at %1 cannot be reached (%2)")
        .arg(Broker, Reason);
}

QString TMqttPublisher::ReachableAgainText(const QString& Broker) {
    return QCoreApplication::translate("TMqttPublisher", "The MQTT broker at %1 is reachable again")
        .arg(Broker);
}

QByteArray TMqttPublisher::Topic(const QString& Tail) const {
    return (FPrefix + QLatin1Char('/') + Tail).toUtf8();
}

void TMqttPublisher::Start() {
    if (FStarted || FStopped)
        return;
    FStarted = true;
    mqtt::TLink::TConfig config;
    config.Host = FSettings.Host.trimmed().toStdString();
    config.Port = FSettings.EffectivePort();
    config.ClientId = FSettings.EffectiveClientId().toStdString();
    config.User = FSettings.User.toStdString();
    if (!FSettings.User.isEmpty() && !FSettings.PasswordFile.isEmpty()) {
        QFile file(FSettings.PasswordFile);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray password = file.readLine(4096);
            while (password.endsWith('\n') || password.endsWith('\r'))
                password.chop(1);
            config.Password = password.toStdString();
            config.HasPassword = true;
            password.fill('\0');
        } else {
            emit ErrorReported(
                tr("The MQTT password file %1 cannot be read (%2); the broker is asked "
                   "without a password")
                    .arg(FSettings.PasswordFile, file.errorString()));
        }
    }
    config.CaFile = FSettings.CaFile.trimmed().toStdString();
    config.StatusTopic = Topic(QStringLiteral("status")).toStdString();
    config.Discovery = FSettings.Discovery;
    config.DiscoveryMessages.assign(FDiscovery.cbegin(), FDiscovery.cend());
    config.FirstBackoffMs = FTiming.FirstBackoffMs;
    config.LimitBackoffMs = FTiming.LimitBackoffMs;
    config.QueueLimit = size_t(std::max(1, FTiming.QueueLimit));
    config.AnswerMs = FTiming.AnswerMs;
    FLink = std::make_shared<mqtt::TLink>(std::move(config), this);
    FLink->SetLineStates({FStateMessages.cbegin(), FStateMessages.cend()});
    emit DebugLine(QStringLiteral("MQTT: connecting to %1").arg(BrokerName()));
    mqtt::TLink::Start(FLink);
}

void TMqttPublisher::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    if (FLink)
        FLink->Stop(milliseconds(FTiming.StopMs));
}

void TMqttPublisher::LinkReport(bool Reachable, const QString& Reason) {
    const QString message =
        Reachable ? ReachableAgainText(BrokerName()) : UnreachableText(BrokerName(), Reason);
    emit DebugLine(QStringLiteral("MQTT: ") + message);
    emit ReachableChanged(Reachable, message);
}

void TMqttPublisher::PublishEvent(const TCallEvent& Event) {
    if (!FLink || FStopped)
        return;
    const QList<TMqttMessage> messages = MessagesOf(Event);
    // The line states after each connection: those of now, when they changed.
    std::vector<TMqttMessage> states;
    if (FStatesChanged) {
        FStatesChanged = false;
        states.assign(FStateMessages.cbegin(), FStateMessages.cend());
    }
    FLink->Post({messages.cbegin(), messages.cend()}, std::move(states));
}

TMqttMessage TMqttPublisher::LineStateMessage(int Line) const {
    const TLineState& line = FLines.at(size_t(Line - 1));
    const bool idle = line.State == QLatin1String("idle");
    QJsonObject object;
    object.insert(QStringLiteral("state"), line.State);
    InsertParties(object, idle ? nullptr : &line.Row);
    object.insert(QStringLiteral("since"), TextOrNull(journal::IsoTime(line.Since)));
    return {Topic(QStringLiteral("line/%1/state").arg(Line)), Json(object), true};
}

QList<TMqttMessage> TMqttPublisher::MessagesOf(const TCallEvent& Event) {
    const TJournalRow& row = Event.Row;
    const int line = row.Line == 1 || row.Line == 2 ? row.Line : 0;
    QList<int> changedLines;
    const auto setLine = [&](const char* State, const QDateTime& Since) {
        if (line == 0)
            return;
        TLineState& state = FLines.at(size_t(line - 1));
        state.State = QString::fromLatin1(State);
        state.Row = row;
        state.Since = Since.isValid() ? Since : TCallCore::Now();
        changedLines.append(line);
    };

    QJsonObject event;
    const char* name = nullptr;
    const char* homeAssistant = nullptr;
    switch (Event.Kind) {
    case TCallEvent::Ring:
        name = homeAssistant = "ring";
        event = CallSoFar(row);
        setLine("ringing", row.Start);
        break;
    case TCallEvent::Call:
        name = "call";
        event = CallSoFar(row);
        setLine("dialling", row.Start);
        break;
    case TCallEvent::Connect:
        name = "connect";
        homeAssistant = "answered";
        event = CallSoFar(row);
        setLine("connected", TCallCore::Now());
        break;
    case TCallEvent::Charge:
        name = "charge";
        event = CallSoFar(row);
        event.insert(QStringLiteral("units"),
                     row.Units ? QJsonValue(qint64(*row.Units)) : QJsonValue(QJsonValue::Null));
        event.insert(QStringLiteral("amount"),
                     row.Units ? QJsonValue(journal::AmountText(*row.Units, row.ChargeFactor))
                               : QJsonValue(QJsonValue::Null));
        event.insert(QStringLiteral("currency"), TextOrNull(row.Units ? row.Currency : QString()));
        break;
    case TCallEvent::End:
        name = homeAssistant = Event.Missed() ? "missed" : "end";
        event = RowObject(row);
        setLine("idle", row.End);
        break;
    case TCallEvent::LinkLost:
    case TCallEvent::LinkRestored: {
        name = Event.Kind == TCallEvent::LinkLost ? "link_lost" : "link_restored";
        event.insert(QStringLiteral("time"), TextOrNull(journal::IsoTime(row.End)));
        event.insert(QStringLiteral("source"), TextOrNull(row.Source));
        if (Event.Kind == TCallEvent::LinkLost)
            for (int l = 1; l <= 2; ++l) {
                TLineState& state = FLines.at(size_t(l - 1));
                if (state.State != QLatin1String("idle")) {
                    state = TLineState();
                    state.Since = row.End.isValid() ? row.End : TCallCore::Now();
                    changedLines.append(l);
                }
            }
        break;
    }
    }
    event.insert(QStringLiteral("event"), QString::fromLatin1(name));

    QList<TMqttMessage> messages;
    for (const int l : changedLines) {
        FStateMessages.at(size_t(l - 1)) = LineStateMessage(l);
        messages.append(FStateMessages.at(size_t(l - 1)));
        FStatesChanged = true;
    }
    messages.append({Topic(QStringLiteral("event")), Json(event), false});
    if (FSettings.Discovery && homeAssistant && line != 0) {
        QJsonObject entity;
        entity.insert(QStringLiteral("event_type"), QString::fromLatin1(homeAssistant));
        InsertParties(entity, &row);
        messages.append({Topic(QStringLiteral("line/%1/event").arg(line)), Json(entity), false});
    }
    return messages;
}

void TMqttPublisher::BuildDiscovery() {
    FDiscovery.clear();
    if (!FSettings.Discovery)
        return;
    const QString node = NodeId(FSettings.EffectiveClientId());
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{node});
    device.insert(QStringLiteral("name"), QStringLiteral("Vigilon"));
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Vigilon"));
    device.insert(QStringLiteral("model"), QStringLiteral("ISDN call monitor"));
    const QString status = QString::fromUtf8(Topic(QStringLiteral("status")));
    const auto config = [&](const QString& Component, const QString& Object, QJsonObject Entity) {
        Entity.insert(QStringLiteral("unique_id"), node + QLatin1Char('_') + Object);
        Entity.insert(QStringLiteral("object_id"), node + QLatin1Char('_') + Object);
        Entity.insert(QStringLiteral("device"), device);
        Entity.insert(QStringLiteral("availability_topic"), status);
        Entity.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        Entity.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        FDiscovery.append(
            {QStringLiteral("homeassistant/%1/%2/%3/config").arg(Component, node, Object).toUtf8(),
             Json(Entity), true});
    };
    for (int line = 1; line <= 2; ++line) {
        QJsonObject event;
        event.insert(QStringLiteral("name"), QStringLiteral("Line %1 call").arg(line));
        event.insert(QStringLiteral("state_topic"),
                     QString::fromUtf8(Topic(QStringLiteral("line/%1/event").arg(line))));
        event.insert(QStringLiteral("event_types"),
                     QJsonArray{QStringLiteral("ring"), QStringLiteral("missed"),
                                QStringLiteral("answered"), QStringLiteral("end")});
        event.insert(QStringLiteral("icon"), QStringLiteral("mdi:phone"));
        config(QStringLiteral("event"), QStringLiteral("line%1_call").arg(line), event);

        QJsonObject sensor;
        const QString stateTopic =
            QString::fromUtf8(Topic(QStringLiteral("line/%1/state").arg(line)));
        sensor.insert(QStringLiteral("name"), QStringLiteral("Line %1 state").arg(line));
        sensor.insert(QStringLiteral("state_topic"), stateTopic);
        sensor.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.state }}"));
        sensor.insert(QStringLiteral("json_attributes_topic"), stateTopic);
        sensor.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
        sensor.insert(QStringLiteral("options"),
                      QJsonArray{QStringLiteral("idle"), QStringLiteral("ringing"),
                                 QStringLiteral("dialling"), QStringLiteral("connected")});
        sensor.insert(QStringLiteral("icon"), QStringLiteral("mdi:phone-classic"));
        config(QStringLiteral("sensor"), QStringLiteral("line%1_state").arg(line), sensor);
    }
}
