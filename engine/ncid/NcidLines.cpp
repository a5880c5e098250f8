#include "NcidLines.h"

#include <QFile>

namespace ncid {

namespace {

QByteArray Date(const QDateTime& Time) {
    return Time.isValid() ? Time.toString(QStringLiteral("MMddyyyy")).toLatin1() : "-";
}

QByteArray HourMinute(const QDateTime& Time) {
    return Time.isValid() ? Time.toString(QStringLiteral("HHmm")).toLatin1() : "-";
}

QByteArray Clock(const QDateTime& Time) {
    return Time.isValid() ? Time.toString(QStringLiteral("HH:mm:ss")).toLatin1() : "-";
}

QByteArray CallTime(const QDateTime& Time) {
    return Time.isValid() ? Time.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")).toLatin1() : "-";
}

QByteArray LineOf(const TJournalRow& Row) {
    return FieldValue(Row.OwnName.isEmpty() ? Row.OwnNumber : Row.OwnName, "NO-LINE");
}

QByteArray NameOf(const TJournalRow& Row) {
    // The name tables give the number itself for a number without a name.
    if (Row.RemoteName == Row.RemoteNumber)
        return "NO NAME";
    return FieldValue(Row.RemoteName, "NO NAME");
}

bool Answered(const TJournalRow& Row) {
    return Row.Result == QLatin1String(journal::ResultAnswered) || Row.ConnectedSeconds > 0;
}

} // namespace

QByteArray FieldValue(const QString& Text, const char* Empty) {
    QByteArray value = Text.toUtf8();
    for (char& c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '*')
            c = '_';
        else if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    value = value.trimmed();
    return value.isEmpty() ? QByteArray(Empty) : value;
}

QByteArray CallLine(const TJournalRow& Row, bool Log) {
    QByteArray label = Row.Incoming ? "CID" : "OUT";
    if (Log)
        label += "LOG";
    return label + ": *DATE*" + Date(Row.Start) + "*TIME*" + HourMinute(Row.Start) + "*LINE*" +
           LineOf(Row) + "*NMBR*" + FieldValue(Row.RemoteNumber, "NO-NUMBER") + "*MESG*NONE*NAME*" +
           NameOf(Row) + "*";
}

QByteArray EndLine(const TJournalRow& Row, bool Log) {
    const QDateTime end = Row.End.isValid() ? Row.End : Row.Start;
    return QByteArray(Log ? "ENDLOG" : "END") + ": *HTYPE*" + (Answered(Row) ? "BYE" : "CANCEL") +
           "*DATE*" + Date(end) + "*TIME*" + HourMinute(end) + "*SCALL*" + CallTime(Row.Start) +
           "*ECALL*" + CallTime(end) + "*CTYPE*" + (Row.Incoming ? "IN" : "OUT") + "*LINE*" +
           LineOf(Row) + "*NMBR*" + FieldValue(Row.RemoteNumber, "NO-NUMBER") + "*NAME*" +
           NameOf(Row) + "*";
}

QByteArray CidInfoLine(const TJournalRow& Row, int Ring, const QDateTime& Time) {
    return "CIDINFO: *LINE*" + LineOf(Row) + "*RING*" + QByteArray::number(Ring) + "*TIME*" +
           Clock(Time) + "*";
}

QList<QByteArray> EventLines(const TCallEvent& Event, const QDateTime& Now) {
    const TJournalRow& row = Event.Row;
    switch (Event.Kind) {
    case TCallEvent::Ring:
        return {CallLine(row, false), CidInfoLine(row, 1, row.Start)};
    case TCallEvent::Call:
        return {CallLine(row, false)};
    case TCallEvent::Connect:
        return {CidInfoLine(row, 0, Now)};
    case TCallEvent::End: {
        const QDateTime end = row.End.isValid() ? row.End : Now;
        return {CidInfoLine(row, Answered(row) ? -2 : -1, end), EndLine(row, false)};
    }
    case TCallEvent::Charge:
    case TCallEvent::LinkLost:
    case TCallEvent::LinkRestored:
        break;
    }
    return {};
}

namespace {

// A journal record's fields as the row the log lines need.
std::optional<TJournalRow> RowOf(const QStringList& Fields) {
    if (Fields.size() < journal::ColSource)
        return std::nullopt;
    TJournalRow row;
    row.Start = QDateTime::fromString(Fields[journal::ColStart], Qt::ISODate);
    if (!row.Start.isValid())
        return std::nullopt; // the header, or a record that is no call
    row.End = QDateTime::fromString(Fields[journal::ColEnd], Qt::ISODate);
    row.Incoming = Fields[journal::ColDirection] != QLatin1String("outgoing");
    row.OwnNumber = Fields[journal::ColOwnNumber];
    row.OwnName = Fields[journal::ColOwnName];
    row.RemoteNumber = Fields[journal::ColRemoteNumber];
    row.RemoteName = Fields[journal::ColRemoteName];
    row.Result = Fields[journal::ColResult];
    row.ConnectedSeconds = Fields[journal::ColSeconds].toLongLong();
    return row;
}

// The first read from the end of the file; each further one four times as
// much, up to the whole file or ReadLimit.
constexpr qint64 FirstRead = 256 * 1024;
constexpr qint64 ReadLimit = 64 * 1024 * 1024;

} // namespace

QList<QByteArray> CallLogLines(const QString& Path, int MaxCalls, const char*& Status) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        Status = NoLog;
        return {};
    }
    const qint64 size = file.size();
    QList<TJournalRow> rows;
    for (qint64 window = FirstRead;; window *= 4) {
        const qint64 from = std::max<qint64>(0, size - std::min(window, ReadLimit));
        if (!file.seek(from)) {
            Status = NoLog;
            return {};
        }
        const QByteArray text = file.read(size - from);
        // Where the read began inside a record, that record is not whole.
        qsizetype begin = 0;
        if (from > 0) {
            const qsizetype end = text.indexOf('\n');
            begin = end < 0 ? text.size() : end + 1;
        }
        qsizetype next = 0;
        rows.clear();
        for (const journal::TRecordSpan& span : journal::ScanRecords(text, begin, next))
            if (auto row = RowOf(journal::ParseRecord(
                    QByteArrayView(text).sliced(span.Begin, span.End - span.Begin))))
                rows.append(*row);
        if (rows.size() >= MaxCalls || from == 0 || window >= ReadLimit)
            break;
    }
    if (rows.size() > MaxCalls)
        rows = rows.sliced(rows.size() - MaxCalls);
    if (rows.isEmpty()) {
        Status = LogEmpty;
        return {};
    }
    QList<QByteArray> lines;
    lines.reserve(rows.size() * 2);
    for (const TJournalRow& row : rows) {
        lines.append(CallLine(row, true));
        lines.append(EndLine(row, true));
    }
    Status = LogEnd;
    return lines;
}

} // namespace ncid
