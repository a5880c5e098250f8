/*
 * Turns journal rows into asynchronous D-Bus calls and follows what becomes of them. Notify is the
 * way in: while FOwner is known a row goes straight to Send, otherwise it is queued and
 * AskCapabilities puts one question whose answer sets FOwner and FBodyMarkup and then empties the
 * queue through Send. The answers to Send fill FOurs with the ids the service gave, and the two
 * signal slots test or shrink that set. When the owner in FOwner leaves the bus the field is
 * cleared, so the next Notify starts with the question again. Answers and signals arrive through
 * the event loop.
 */
#include "MissedCallNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <utility>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

TMissedCallNotifier::TMissedCallNotifier(QObject* AOwner)
    : TMissedCallNotifier(QDBusConnection::sessionBus(), AOwner) {}

TMissedCallNotifier::TMissedCallNotifier(const QDBusConnection& Bus, QObject* AOwner)
    : QObject(AOwner), FBus(Bus) {
    // FConnected stays false here and nothing is reported yet, since nobody can have connected to
    // DebugLine during construction; Notify reports it.
    if (!FBus.isConnected())
        return;
    FConnected = true;
    FBus.connect(Service, ObjectPath, Interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    FBus.connect(Service, ObjectPath, Interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
    // Another owner of the name may read the body otherwise: it is asked anew.
    auto* watcher =
        new QDBusServiceWatcher(Service, FBus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& OldOwner, const QString&) {
                // Only the loss of the owner that was asked counts. If ":1.5" gives way to ":1.9"
                // while FOwner is ":1.5", it is cleared; if an answer from ":1.9" has already set
                // FOwner, the late signal leaves it alone.
                if (OldOwner == FOwner)
                    FOwner.clear();
            });
}

QString TMissedCallNotifier::BodyText(const TJournalRow& Row) {
    QString caller = !Row.RemoteName.isEmpty()     ? Row.RemoteName
                     : !Row.RemoteNumber.isEmpty() ? Row.RemoteNumber
                                                   : tr("Unknown caller");
    const QString time = Row.Start.toLocalTime().toString(QStringLiteral("HH:mm"));
    const QString msn = Row.OwnName.isEmpty() ? Row.OwnNumber : Row.OwnName;
    // The three texts go into one arg call, which fills all places in a single pass. With chained
    // calls a caller name that contains "%2" would have the time put into it.
    return tr("%1 at %2 for %3").arg(caller, time, msn);
}

QString TMissedCallNotifier::MarkupEscaped(const QString& Text) {
    QString escaped;
    escaped.reserve(Text.size());
    // Each source character is looked at once, so the "&" of an entity just written is not escaped
    // again: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    for (const QChar c : Text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void TMissedCallNotifier::Unavailable(const QString& Why) {
    // FReported holds back repeats until a notification is accepted; Send then clears it, and a
    // later failure is reported again.
    if (FReported)
        return;
    FReported = true;
    emit DebugLine(QStringLiteral("Notification: no desktop notification service: ") + Why);
}

void TMissedCallNotifier::Notify(const TJournalRow& Row) {
    if (!FConnected) {
        Unavailable(QStringLiteral("no session bus"));
        return;
    }
    if (!FOwner.isEmpty()) {
        Send(Row);
        return;
    }
    // Before the 65th waiting row is added the oldest one is dropped, so a service that is slow to
    // answer cannot make the queue grow further.
    if (FWaiting.size() >= MaxWaiting)
        FWaiting.removeFirst();
    FWaiting.append(Row);
    // One question is under way at a time; rows that come meanwhile share its answer.
    if (!FAsking)
        AskCapabilities();
}

// Asked through the service's name, which starts a service that is only
// installed; the answer comes from the owner that serves the name.
void TMissedCallNotifier::AskCapabilities() {
    FAsking = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(Service, ObjectPath, Interface,
                                                            QStringLiteral("GetCapabilities"));
    // The watcher is a child of this object, so an answer that arrives after the notifier is
    // destroyed calls nothing.
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* Watcher) {
                const QDBusPendingReply<QStringList> reply = *Watcher;
                Watcher->deleteLater();
                // Cleared before the failure path can return; otherwise no later Notify would ask
                // again.
                FAsking = false;
                // An error from the service itself (one that does not know
                // the question) still names its owner; one from the bus or
                // from our side means there is no service.
                const QString owner = reply.reply().service();
                if (owner.isEmpty() || owner == QLatin1String("org.freedesktop.DBus")) {
                    // The waiting rows are given up, not kept for a later try. FOwner is still
                    // empty, so the next row asks anew.
                    FWaiting.clear();
                    Unavailable(reply.error().message());
                    return;
                }
                FOwner = owner;
                // Unknown is taken as markup: entities are at worst shown.
                FBodyMarkup =
                    reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
                // The queue is emptied before sending starts, and the rows go out in the order
                // they came.
                const QList<TJournalRow> waiting = std::exchange(FWaiting, {});
                for (const TJournalRow& row : waiting)
                    Send(row);
            });
}

void TMissedCallNotifier::Send(const TJournalRow& Row) {
    // To the owner that was asked: its answer says how it reads the body.
    QDBusMessage call =
        QDBusMessage::createMethodCall(FOwner, ObjectPath, Interface, QStringLiteral("Notify"));
    const QString body = FBodyMarkup ? MarkupEscaped(BodyText(Row)) : BodyText(Row);
    // QtDBus derives the call's signature from the C++ types, so the casts matter. The 0 replaces
    // no earlier notification, -1 leaves the display time to the service, and the action list
    // holds pairs of key and label.
    call << QStringLiteral("Vigilon") << uint(0) << QStringLiteral("example.morvane.Vigilon")
         << tr("Missed call") << body
         << QStringList{QString::fromLatin1(ShowJournalAction), tr("Show journal")}
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")}} << int32_t(-1);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* Watcher) {
                const QDBusPendingReply<uint> reply = *Watcher;
                Watcher->deleteLater();
                if (reply.isError()) {
                    Unavailable(reply.error().message());
                    return;
                }
                FReported = false;
                FOurs.insert(reply.value());
            });
}

void TMissedCallNotifier::ActionInvoked(uint Id, const QString& Key) {
    // The service's signals can also concern other programs' notifications, so both the id and the
    // action key must match.
    if (FOurs.contains(Id) && Key == QLatin1String(ShowJournalAction))
        emit ShowJournalRequested();
}

void TMissedCallNotifier::NotificationClosed(uint Id, uint) {
    // Whatever the reason for closing, the id is forgotten, so the set does not grow over a long
    // run; removing an id that is not in it does nothing.
    FOurs.remove(Id);
}
