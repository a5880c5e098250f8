#include "CallMonitorSource.h"

#include "TextBytes.h"

#include <limits>

namespace sources {

TCallMonitorSource::TCallMonitorSource(QObject* AOwner, const QString& Host, quint16 Port,
                                       int FirstBackoffMs, int LimitBackoffMs)
    : TCallClient(AOwner, Host, Port, FirstBackoffMs, LimitBackoffMs, "Call monitor") {
    FPassedOverTimer.setSingleShot(true);
    FPassedOverTimer.setInterval(PassedOverReportMs);
    connect(&FPassedOverTimer, &QTimer::timeout, this, &TCallMonitorSource::ReportPassedOver);
}

TCallMonitorSource::~TCallMonitorSource() = default;

void TCallMonitorSource::Forget() {
    FCalls.clear();
    FAges.clear();
}

// The first note in a second is shown at once; the ones after it are
// counted and said together when the second is over.
void TCallMonitorSource::PassedOver(const QByteArray& Note) {
    if (!FPassedOverTimer.isActive()) {
        Debug(Note);
        FPassedOverTimer.start();
        return;
    }
    ++FPassedOver;
    FLastPassedOver = Note;
}

void TCallMonitorSource::ReportPassedOver() {
    if (FPassedOver == 0)
        return;
    Debug(QByteArray::number(FPassedOver) +
          " more lines passed over within a second, the last: " + FLastPassedOver);
    FPassedOver = 0;
    FLastPassedOver.clear();
    FPassedOverTimer.start();
}

void TCallMonitorSource::Bind(const QByteArray& Id, int32_t Reference) {
    if (FCalls.size() >= MaxOpenCalls) {
        const auto oldest = FCalls.find(FAges.front());
        Debug("id " + EscapeControlBytes(oldest.key()) + " cut off: more than " +
              QByteArray::number(MaxOpenCalls) + " calls open");
        const int32_t reference = Unbind(oldest);
        TellCutOff(reference);
    }
    FAges.push_back(Id);
    FCalls.insert(Id, {Reference, std::prev(FAges.end())});
}

int32_t TCallMonitorSource::Unbind(QHash<QByteArray, TOpenCall>::iterator Call) {
    const int32_t reference = Call->Reference;
    FAges.erase(Call->Age);
    FCalls.erase(Call);
    return reference;
}

void TCallMonitorSource::HandleLine(const QByteArray& Line, bool Cut) {
    Debug(EscapeControlBytes(Line));
    if (Cut) {
        PassedOver("line longer than " + QByteArray::number(TLineSplitter::MaxLineLength) +
                   " bytes, cut off and passed over");
        return;
    }
    if (Line.isEmpty())
        return;
    QByteArray why;
    bool recognised = false;
    const std::optional<TCallMonitorEvent> event = ParseCallMonitorLine(Line, why, recognised);
    if (recognised)
        Up();
    if (!event) {
        PassedOver(why + " (passed over)");
        return;
    }
    const QByteArray id = EscapeControlBytes(event->Id);
    const auto bound = FCalls.find(event->Id);
    switch (event->Kind) {
    case TCallMonitorEvent::TKind::Ring:
    case TCallMonitorEvent::TKind::Call: {
        if (bound != FCalls.end()) {
            // The router has given the id to a new call: the end of the
            // earlier one was not seen.
            Debug("id " + id + " used again before its DISCONNECT: the earlier call ends");
            const int32_t earlier = Unbind(bound);
            TellEnded(earlier);
        }
        FLastReference =
            FLastReference == std::numeric_limits<int32_t>::max() ? 1 : FLastReference + 1;
        Bind(event->Id, FLastReference);
        if (event->Kind == TCallMonitorEvent::TKind::Ring)
            TellIncoming(FLastReference, event->OwnNumber, event->RemoteNumber);
        else
            TellOutgoing(FLastReference, event->RemoteNumber, event->OwnNumber);
        break;
    }
    case TCallMonitorEvent::TKind::Connect:
        if (bound == FCalls.end()) {
            PassedOver("CONNECT for unknown id " + id + " (passed over)");
        } else {
            TellConnect(bound->Reference);
        }
        break;
    case TCallMonitorEvent::TKind::Disconnect:
        if (bound == FCalls.end()) {
            PassedOver("DISCONNECT for unknown id " + id + " (passed over)");
        } else {
            TellEnded(Unbind(bound));
        }
        break;
    }
}

} // namespace sources
