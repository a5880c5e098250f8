#include "MissedCallNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

TMissedCallNotifier::TMissedCallNotifier(QObject* AOwner)
    : TMissedCallNotifier(QDBusConnection::sessionBus(), AOwner) {}

TMissedCallNotifier::TMissedCallNotifier(const QDBusConnection& Bus, QObject* AOwner)
    : QObject(AOwner), FBus(Bus) {
    if (!FBus.isConnected())
        return;
    FConnected = true;
    FBus.connect(Service, ObjectPath, Interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    FBus.connect(Service, ObjectPath, Interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
}

QString TMissedCallNotifier::BodyText(const TJournalRow& Row) {
    QString caller = !Row.RemoteName.isEmpty()     ? Row.RemoteName
                     : !Row.RemoteNumber.isEmpty() ? Row.RemoteNumber
                                                   : tr("Unknown caller");
    const QString time = Row.Start.toLocalTime().toString(QStringLiteral("HH:mm"));
    const QString msn = Row.OwnName.isEmpty() ? Row.OwnNumber : Row.OwnName;
    return tr("%1 at %2 for %3").arg(caller, time, msn);
}

void TMissedCallNotifier::Unavailable(const QString& Why) {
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
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, ObjectPath, Interface, QStringLiteral("Notify"));
    call << QStringLiteral("Vigilon") << uint(0) << QStringLiteral("example.morvane.Vigilon")
         << tr("Missed call") << BodyText(Row)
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
    if (FOurs.contains(Id) && Key == QLatin1String(ShowJournalAction))
        emit ShowJournalRequested();
}

void TMissedCallNotifier::NotificationClosed(uint Id, uint) {
    FOurs.remove(Id);
}
