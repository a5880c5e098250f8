#include "NcidSource.h"

#include "TextBytes.h"

#include <limits>

namespace sources {

namespace {

bool IsLabelChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '_' || c == '-';
}

// NO-NUMBER, NO-LINE and the dash say there is nothing.
QByteArray Value(const TNcidLine& Line, const QByteArray& Name) {
    const QByteArray value = Line.Fields.value(Name).trimmed();
    if (value == "-" || value == "NO-NUMBER" || value == "NO-LINE")
        return {};
    return value;
}

} // namespace

std::optional<TNcidLine> ParseNcidLine(QByteArrayView Line) {
    TNcidLine result;
    // A status line: three digits and a blank or the end.
    if (Line.size() >= 3 && std::isdigit(static_cast<unsigned char>(Line[0])) &&
        std::isdigit(static_cast<unsigned char>(Line[1])) &&
        std::isdigit(static_cast<unsigned char>(Line[2])) && (Line.size() == 3 || Line[3] == ' ')) {
        result.Label = Line.first(3).toByteArray();
        result.Rest = Line.size() > 4 ? Line.sliced(4).toByteArray() : QByteArray();
        return result;
    }
    const qsizetype colon = Line.indexOf(':');
    if (colon <= 0 || colon > 16)
        return std::nullopt;
    for (const char c : Line.first(colon))
        if (!IsLabelChar(c))
            return std::nullopt;
    result.Label = Line.first(colon).toByteArray();
    QByteArrayView rest = Line.sliced(colon + 1).trimmed();
    result.Rest = rest.toByteArray();
    // Field pairs: "*LABEL*value*LABEL*value*" (a message's text before
    // "***" is not a pair).
    const qsizetype star = rest.indexOf('*');
    if (star < 0)
        return result;
    rest = rest.sliced(star);
    while (rest.startsWith('*'))
        rest = rest.sliced(1);
    while (!rest.isEmpty()) {
        const qsizetype labelEnd = rest.indexOf('*');
        if (labelEnd < 0)
            break;
        const QByteArrayView label = rest.first(labelEnd);
        rest = rest.sliced(labelEnd + 1);
        const qsizetype valueEnd = rest.indexOf('*');
        const QByteArrayView value = valueEnd < 0 ? rest : rest.first(valueEnd);
        if (!label.isEmpty() && !result.Fields.contains(label.toByteArray()))
            result.Fields.insert(label.toByteArray(), value.toByteArray());
        if (valueEnd < 0)
            break;
        rest = rest.sliced(valueEnd + 1);
    }
    return result;
}

TNcidSource::TNcidSource(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs,
                         int LimitBackoffMs)
    : TCallClient(AOwner, Host, Port, FirstBackoffMs, LimitBackoffMs, "NCID") {}

TNcidSource::~TNcidSource() = default;

void TNcidSource::Forget() {
    FCalls.clear();
    FFeatureSet2 = false;
}

void TNcidSource::HandleLine(const QByteArray& Line, bool Cut) {
    Debug(EscapeControlBytes(Line));
    if (Cut) {
        Debug("line longer than " + QByteArray::number(TLineSplitter::MaxLineLength) +
              " bytes, cut off and passed over");
        return;
    }
    const std::optional<TNcidLine> line = ParseNcidLine(Line);
    if (!line) {
        if (!Line.trimmed().isEmpty())
            Debug("not a line of an NCID server (passed over)");
        return;
    }
    const QByteArray& label = line->Label;
    if (label == "200" || label == "210" || label == "250" || label == "251" || label == "252" ||
        label == "253" || label == "300")
        Up();
    if (label == "210") {
        const qsizetype sets = line->Rest.indexOf("Feature Set");
        FFeatureSet2 = sets >= 0 && line->Rest.mid(sets + 11).split(' ').contains("2");
    } else if (label == "CID") {
        Up();
        Begin(true, *line);
    } else if (label == "OUT") {
        Up();
        Begin(false, *line);
    } else if (label == "CIDINFO") {
        Up();
        CallInfo(*line);
    } else if (label == "END") {
        Up();
        End(*line);
    }
}

void TNcidSource::Begin(bool Incoming, const TNcidLine& Line) {
    if (!Line.Fields.contains("NMBR") && !Line.Fields.contains("LINE")) {
        Debug("call line without NMBR and LINE (passed over)");
        return;
    }
    if (FCalls.size() >= MaxOpenCalls) {
        const int32_t oldest = FCalls.takeFirst().Reference;
        Debug("call cut off: more than " + QByteArray::number(MaxOpenCalls) + " calls open");
        TellCutOff(oldest);
    }
    FLastReference = FLastReference == std::numeric_limits<int32_t>::max() ? 1 : FLastReference + 1;
    TOpenCall call;
    call.Reference = FLastReference;
    call.Incoming = Incoming;
    call.Line = Value(Line, "LINE");
    call.Number = Value(Line, "NMBR");
    FCalls.append(call);
    if (Incoming)
        TellIncoming(call.Reference, call.Line, call.Number);
    else
        TellOutgoing(call.Reference, call.Number, call.Line);
}

void TNcidSource::Finish(qsizetype Index) {
    TellEnded(FCalls.takeAt(Index).Reference);
}

void TNcidSource::CallInfo(const TNcidLine& Line) {
    bool ok = false;
    const int ring = Line.Fields.value("RING").trimmed().toInt(&ok);
    if (!ok || ring > 0)
        return; // a ring count: the call goes on
    const QByteArray line = Value(Line, "LINE");
    // The newest call of the line that the count is about.
    for (qsizetype i = FCalls.size() - 1; i >= 0; --i) {
        TOpenCall& call = FCalls[i];
        if (call.Line != line)
            continue;
        if (ring == 0) {
            if (call.Connected)
                continue;
            call.Connected = true;
            TellConnect(call.Reference);
            return;
        }
        // An END follows from a server of Feature Set 2, with the number.
        if (!FFeatureSet2)
            Finish(i);
        return;
    }
    Debug("CIDINFO for no open call of its line (passed over)");
}

void TNcidSource::End(const TNcidLine& Line) {
    const QByteArray line = Value(Line, "LINE");
    const QByteArray number = Value(Line, "NMBR");
    const bool incoming = Line.Fields.value("CTYPE").trimmed() != "OUT";
    qsizetype found = -1;
    for (qsizetype i = 0; i < FCalls.size() && found < 0; ++i)
        if (FCalls[i].Incoming == incoming && FCalls[i].Line == line && FCalls[i].Number == number)
            found = i;
    if (found < 0) {
        Debug("END for no open call (passed over)");
        return;
    }
    TOpenCall& call = FCalls[found];
    if (!call.Connected && Line.Fields.value("HTYPE").trimmed() == "BYE") {
        call.Connected = true;
        TellConnect(call.Reference);
    }
    Finish(found);
}

} // namespace sources
