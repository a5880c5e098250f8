#pragma once

// What the tests of the sources that take calls from a server's lines (the
// router's call monitor, an NCID server) share: every event such a source
// raised, as one line each, and its debug lines without their time of receipt.

#include "CallClient.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

struct TEventLog {
    QStringList Events;
    QList<QByteArray> Debug;

    void Watch(sources::TCallClient& Source) {
        Source.SetOnIncomingCall(
            [this](QObject*, int32_t R, const QByteArray& Called, const QByteArray& Calling) {
                Events << QStringLiteral("in %1 %2<-%3")
                              .arg(R)
                              .arg(QString::fromLatin1(Called), QString::fromLatin1(Calling));
            });
        Source.SetOnOutgoingCall(
            [this](QObject*, int32_t R, const QByteArray& Called, const QByteArray& Calling) {
                Events << QStringLiteral("out %1 %2->%3")
                              .arg(R)
                              .arg(QString::fromLatin1(Calling), QString::fromLatin1(Called));
            });
        Source.SetOnConnect(
            [this](QObject*, int32_t R) { Events << QStringLiteral("connect %1").arg(R); });
        Source.SetOnCallEnded(
            [this](QObject*, int32_t R) { Events << QStringLiteral("end %1").arg(R); });
        Source.SetOnCallCutOff(
            [this](QObject*, int32_t R) { Events << QStringLiteral("cut %1").arg(R); });
        Source.SetOnLinkEvent([this](QObject*, sources::TLinkEvent E) {
            Events << (E == sources::TLinkEvent::Lost       ? QStringLiteral("lost")
                       : E == sources::TLinkEvent::Restored ? QStringLiteral("restored")
                                                            : QStringLiteral("start failed"));
        });
        Source.SetOnDebugLine([this](QObject*, const QByteArray& Line) {
            // Without the time of receipt ("HH:MM:SS.mmm ").
            QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "))
                        .match(QString::fromLatin1(Line))
                        .hasMatch());
            Debug << Line.mid(13);
        });
    }
};
