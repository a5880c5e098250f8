#pragma once

// A desktop notification for each missed call, through the freedesktop
// notification service on the session bus: summary "Missed call", the
// caller's name or number, the time and the MSN's name in the body, and an
// action "Show journal". Nothing waits for the bus: the call is sent and its
// answer taken when it comes. Without a session bus or a notification
// service nothing happens but one line saying so, once.

#include "JournalRow.h"

#include <QDBusConnection>
#include <QObject>
#include <QSet>

class TMissedCallNotifier : public QObject {
    Q_OBJECT
public:
    explicit TMissedCallNotifier(QObject* AOwner = nullptr);
    // For tests: a bus of their own.
    TMissedCallNotifier(const QDBusConnection& Bus, QObject* AOwner);

    static constexpr const char* ShowJournalAction = "show-journal";

    // The body of a missed call's notification.
    static QString BodyText(const TJournalRow& Row);
    void Notify(const TJournalRow& Row);

signals:
    // The user chose "Show journal" on one of our notifications.
    void ShowJournalRequested();
    // Something went wrong with the service; said once.
    void DebugLine(const QString& Line);

private slots:
    // Slots by name: QtDBus connects bus signals only so.
    void ActionInvoked(uint Id, const QString& Key);
    void NotificationClosed(uint Id, uint Reason);

private:
    void Unavailable(const QString& Why);

    QDBusConnection FBus;
    bool FConnected = false;
    bool FReported = false;
    QSet<uint> FOurs;
};
