#pragma once

// A desktop notification for each missed call, through the freedesktop
// notification service on the session bus: summary "Missed call", the
// caller's name or number, the time and the MSN's name in the body, and an
// action "Show journal". Nothing waits for the bus: the call is sent and its
// answer taken when it comes. Without a session bus or a notification
// service nothing happens but one line saying so, once.
//
// The body holds the caller's name or number as the line gave it. A service
// that offers "body-markup" reads the body as markup, so for such a service
// "&", "<" and ">" are sent as entities; any other service gets the plain
// text. The service is asked for its capabilities once per owner of its bus
// name (the first notification waits for that answer; a new owner, such as a
// restarted daemon, is asked again), and each notification goes to the owner
// whose answer it was written for.

#include "JournalRow.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QSet>

class TMissedCallNotifier : public QObject {
    Q_OBJECT
public:
    explicit TMissedCallNotifier(QObject* AOwner = nullptr);
    // For tests: a bus of their own.
    TMissedCallNotifier(const QDBusConnection& Bus, QObject* AOwner);

    static constexpr const char* ShowJournalAction = "show-journal";

    // The body of a missed call's notification, as plain text.
    static QString BodyText(const TJournalRow& Row);
    // Plain text as a body that is read as markup: "&", "<" and ">" as
    // entities.
    static QString MarkupEscaped(const QString& Text);
    // Notifications that wait for the service's capabilities at most; the
    // oldest goes first.
    static constexpr qsizetype MaxWaiting = 64;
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
    void AskCapabilities();
    void Send(const TJournalRow& Row);

    QDBusConnection FBus;
    bool FConnected = false;
    bool FReported = false;
    QSet<uint> FOurs;
    // The owner of the service's name whose capabilities are known (empty:
    // none yet, or it is gone), and whether it reads the body as markup.
    QString FOwner;
    bool FBodyMarkup = false;
    bool FAsking = false;
    QList<TJournalRow> FWaiting; // rows waiting for the capabilities
};
