#include "CallMonitorLine.h"

#include "TextBytes.h"

#include <QList>

namespace sources {

void TLineSplitter::Feed(QByteArrayView Bytes, const TOnLine& OnLine) {
    while (!Bytes.isEmpty()) {
        const qsizetype end = Bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? Bytes : Bytes.first(end);
        if (!FCut) {
            // Room for one byte more than a line may hold: a "\r" before the end.
            const qsizetype room = FMaxLength + 1 - FLine.size();
            if (piece.size() > room) {
                FLine.append(piece.first(room));
                FCut = true;
            } else {
                FLine.append(piece);
            }
        }
        if (end < 0)
            return;
        Bytes = Bytes.sliced(end + 1);
        if (!FCut && FLine.endsWith('\r'))
            FLine.chop(1);
        if (FLine.size() > FMaxLength)
            FCut = true;
        if (FCut)
            FLine.truncate(FMaxLength);
        const QByteArray line = std::exchange(FLine, {});
        const bool cut = std::exchange(FCut, false);
        OnLine(line, cut);
    }
}

void TLineSplitter::Reset() {
    FLine.clear();
    FCut = false;
}

namespace {

bool IsDigits(QByteArrayView Field) {
    if (Field.isEmpty())
        return false;
    for (const char c : Field)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits where the pattern has them, the rest as it stands.
bool Matches(QByteArrayView Field, QByteArrayView Pattern) {
    if (Field.size() != Pattern.size())
        return false;
    for (qsizetype i = 0; i < Field.size(); ++i) {
        const char want = Pattern[i];
        const char c = Field[i];
        if (want == '9' ? (c < '0' || c > '9') : c != want)
            return false;
    }
    return true;
}

// "DD.MM.YY HH:MM:SS", or with the year in four digits.
bool IsTime(QByteArrayView Field) {
    return Matches(Field, "99.99.99 99:99:99") || Matches(Field, "99.99.9999 99:99:99");
}

} // namespace

QByteArray CallIdKey(QByteArrayView Digits) {
    qsizetype zeros = 0;
    while (zeros + 1 < Digits.size() && Digits[zeros] == '0')
        ++zeros;
    return Digits.sliced(zeros).toByteArray();
}

std::optional<TCallMonitorEvent> ParseCallMonitorLine(QByteArrayView Line, QByteArray& Why,
                                                      bool& Recognised) {
    Recognised = false;
    QList<QByteArrayView> fields;
    for (qsizetype from = 0;;) {
        const qsizetype end = Line.indexOf(';', from);
        fields.append(Line.sliced(from, (end < 0 ? Line.size() : end) - from));
        if (end < 0)
            break;
        from = end + 1;
    }
    if (fields.size() < 3 || !IsTime(fields[0])) {
        Why = "malformed line: no time and event kind";
        return std::nullopt;
    }
    const QByteArrayView kind = fields[1];
    TCallMonitorEvent event;
    qsizetype needed = 0;
    if (kind == "RING") {
        event.Kind = TCallMonitorEvent::TKind::Ring;
        needed = 5; // time, kind, id, caller, own number
    } else if (kind == "CALL") {
        event.Kind = TCallMonitorEvent::TKind::Call;
        needed = 6; // time, kind, id, extension, own number, number dialled
    } else if (kind == "CONNECT") {
        event.Kind = TCallMonitorEvent::TKind::Connect;
        needed = 3;
    } else if (kind == "DISCONNECT") {
        event.Kind = TCallMonitorEvent::TKind::Disconnect;
        needed = 3;
    } else {
        Recognised = true; // a kind this stream may add later
        Why = "unknown event kind " + EscapeControlBytes(kind.toByteArray());
        return std::nullopt;
    }
    if (fields.size() < needed) {
        Why = "malformed line: " + kind.toByteArray() + " with too few fields";
        return std::nullopt;
    }
    if (!IsDigits(fields[2])) {
        Why = "malformed line: the call id is not a number";
        return std::nullopt;
    }
    event.Id = CallIdKey(fields[2]);
    switch (event.Kind) {
    case TCallMonitorEvent::TKind::Ring:
        event.RemoteNumber = fields[3].toByteArray();
        event.OwnNumber = fields[4].toByteArray();
        break;
    case TCallMonitorEvent::TKind::Call:
        event.OwnNumber = fields[4].toByteArray();
        event.RemoteNumber = fields[5].toByteArray();
        break;
    case TCallMonitorEvent::TKind::Connect:
        if (fields.size() > 4)
            event.RemoteNumber = fields[4].toByteArray();
        break;
    case TCallMonitorEvent::TKind::Disconnect:
        break;
    }
    Recognised = true;
    return event;
}

} // namespace sources
