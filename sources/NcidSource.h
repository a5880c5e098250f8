#pragma once

// An NCID server (Network Caller ID) as a source of calls: a TCP connection
// to the server (port 3333), whose lines become the call core's events as
// those of a router's call monitor do. The stream carries no charge, no
// cause and no clock.
//
// What is read (NCID API): each line starts with its label; a call line's
// fields are pairs "*LABEL*value*" in any order, unknown ones passed over.
//   200, 210, 25x, 300   the startup; 210 names the server's feature sets
//   CID:                 an incoming call: NMBR the caller, LINE the line
//   OUT:                 an outgoing call: NMBR the number dialled
//   CIDINFO:             RING 0: the newest call of LINE not yet connected
//                        is answered; -1, -2: its call ended (only from a
//                        server without Feature Set 2, which tells no END)
//   END:                 the call of LINE and NMBR in the direction CTYPE
//                        ended (connected first when HTYPE is BYE)
// Everything else passes unused: the call log of the startup (CIDLOG:,
// OUTLOG:, ENDLOG:, ... are calls of the past, not calls to show), lines of
// a forwarding gateway ("+CID:", ...), messages, unknown labels and garbage.
// NO-NUMBER or "-" is a withheld number, NO-LINE or "-" no line.
//
// How it lives: on the GUI thread, on a TLineLink as the call-monitor source
// (LineLink.h: the timeouts, the keepalive, the back-off, 1 s doubling up to
// 60 s); the link is up once the connection has shown itself an NCID server
// (a line of the API came, or it held for HeldUpMs). Every line is shown on
// the debug screen as it came, escaped. At most MaxOpenCalls calls are open:
// one more cuts off the oldest. A lost link forgets them all.

#include "CallClient.h"
#include "CallMonitorLine.h"
#include "SourceLink.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sources {

// One line of an NCID server, split: its label (up to the ':' or the blank
// after a number) and its field pairs.
struct TNcidLine {
    QByteArray Label;                     // "CID", "200", ...
    QHash<QByteArray, QByteArray> Fields; // "NMBR" -> "0301234567"
    QByteArray Rest;                      // the text after a number's blank
};
// Nothing for a line that has no label of the API's form.
std::optional<TNcidLine> ParseNcidLine(QByteArrayView Line);

class TNcidSource : public TCallClient {
    Q_OBJECT
public:
    static constexpr int MaxOpenCalls = 64;
    static constexpr quint16 DefaultPort = 3333;

    TNcidSource(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs = 1000,
                int LimitBackoffMs = 60'000);
    ~TNcidSource() override;

    // The calls open now (tests).
    qsizetype OpenCalls() const { return FCalls.size(); }

private:
    struct TOpenCall {
        int32_t Reference = 0;
        bool Incoming = true;
        bool Connected = false;
        QByteArray Line;
        QByteArray Number;
    };
    void HandleLine(const QByteArray& Line, bool Cut) override;
    void Forget() override;
    void Begin(bool Incoming, const TNcidLine& Line);
    void CallInfo(const TNcidLine& Line);
    void End(const TNcidLine& Line);
    void Finish(qsizetype Index);

    QList<TOpenCall> FCalls; // the oldest first
    int32_t FLastReference = 0;
    bool FFeatureSet2 = false; // the server tells END lines
};

} // namespace sources
