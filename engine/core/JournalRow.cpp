#include "JournalRow.h"

#include "TextBytes.h"

namespace journal {

// The columns' captions: the file's header as they stand, the window's
// column captions translated.
const std::array<const char*, ColumnCount> ColumnCaptions{
    QT_TRANSLATE_NOOP("TJournalModel", "Start"),
    QT_TRANSLATE_NOOP("TJournalModel", "End"),
    QT_TRANSLATE_NOOP("TJournalModel", "Direction"),
    QT_TRANSLATE_NOOP("TJournalModel", "Line"),
    QT_TRANSLATE_NOOP("TJournalModel", "Own number"),
    QT_TRANSLATE_NOOP("TJournalModel", "Own name"),
    QT_TRANSLATE_NOOP("TJournalModel", "Remote number"),
    QT_TRANSLATE_NOOP("TJournalModel", "Remote name"),
    QT_TRANSLATE_NOOP("TJournalModel", "Result"),
    QT_TRANSLATE_NOOP("TJournalModel", "Connected seconds"),
    QT_TRANSLATE_NOOP("TJournalModel", "Units"),
    QT_TRANSLATE_NOOP("TJournalModel", "Amount"),
    QT_TRANSLATE_NOOP("TJournalModel", "Currency"),
    QT_TRANSLATE_NOOP("TJournalModel", "Cause"),
    QT_TRANSLATE_NOOP("TJournalModel", "Cause text"),
    QT_TRANSLATE_NOOP("TJournalModel", "Source")};

const QStringList& ColumnNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const char* caption : ColumnCaptions)
            list.append(QString::fromLatin1(caption));
        return list;
    }();
    return names;
}

// Q.931 cause values the results name.
constexpr int32_t CauseNormalClearing = 16;
constexpr int32_t CauseUserBusy = 17;
constexpr int32_t CauseNoUserResponding = 18;
constexpr int32_t CauseNoAnswer = 19;
constexpr int32_t CauseCallRejected = 21;
constexpr int32_t CauseNormalUnspecified = 31;

QString ResultOf(bool Incoming, bool Connected, std::optional<int32_t> Cause, bool CutOff) {
    if (CutOff)
        return QString::fromLatin1(ResultCutOff);
    if (Connected)
        return QString::fromLatin1(ResultAnswered);
    const int32_t cause = Cause.value_or(0);
    if (cause == CauseUserBusy)
        return QString::fromLatin1(ResultBusy);
    if (cause == CauseCallRejected)
        return QString::fromLatin1(ResultRejected);
    if (Incoming)
        return QString::fromLatin1(ResultMissed);
    switch (cause) {
    case 0:
    case CauseNormalClearing:
    case CauseNoUserResponding:
    case CauseNoAnswer:
    case CauseNormalUnspecified:
        return QString::fromLatin1(ResultNotAnswered);
    default:
        return QString::fromLatin1(ResultFailed);
    }
}

QString IsoTime(const QDateTime& Time) {
    if (!Time.isValid())
        return {};
    // Local time with the offset it had then: "2026-12-17T09:30:05+01:00".
    const QDateTime local = Time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QString::number(minutes / 60).rightJustified(2, QLatin1Char('0')) + QLatin1Char(':') +
           QString::number(minutes % 60).rightJustified(2, QLatin1Char('0'));
}

QString AmountText(uint32_t Units, int32_t Factor) {
    const int64_t hundredths = int64_t(Units) * int64_t(Factor);
    const int64_t whole = hundredths / 100;
    const int64_t cents = hundredths % 100;
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(whole < 0 ? -whole : whole) + QLatin1Char('.') +
           QString::number(cents < 0 ? -cents : cents).rightJustified(2, QLatin1Char('0'));
}

QStringList Fields(const TJournalRow& Row) {
    QStringList f;
    f.reserve(ColumnCount);
    f << IsoTime(Row.Start) << IsoTime(Row.End)
      << QString::fromLatin1(Row.Incoming ? "incoming" : "outgoing")
      << (Row.Line > 0 ? QString::number(Row.Line) : QString()) << Row.OwnNumber << Row.OwnName
      << Row.RemoteNumber << Row.RemoteName << Row.Result << QString::number(Row.ConnectedSeconds)
      << (Row.Units ? QString::number(*Row.Units) : QString())
      << (Row.Units ? AmountText(*Row.Units, Row.ChargeFactor) : QString())
      << (Row.Units ? Row.Currency : QString())
      << (Row.Cause ? QString::number(*Row.Cause) : QString()) << Row.CauseText << Row.Source;
    return f;
}

namespace {

// A first character a spreadsheet takes as the start of a formula. A tab or a
// carriage return there is already escaped ("\x09", "\x0D") when this is
// asked, so those are found by their escaped form.
bool StartsFormula(QByteArrayView Text) {
    if (Text.isEmpty())
        return false;
    switch (Text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
        return true;
    default:
        return Text.startsWith("\\x09") || Text.startsWith("\\x0D");
    }
}

// "+" and at least one digit, nothing else: an international number, which
// no spreadsheet takes for a formula and which stays as it is.
bool IsInternationalNumber(QByteArrayView Text) {
    if (Text.size() < 2 || Text.front() != '+')
        return false;
    for (const char c : Text.sliced(1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Whether Text, after any apostrophes it starts with, starts a formula: such
// a text gets one apostrophe more, so that reading it back can take exactly
// that one away again.
bool NeedsGuard(QByteArrayView Text) {
    qsizetype quotes = 0;
    while (quotes < Text.size() && Text[quotes] == '\'')
        ++quotes;
    return StartsFormula(Text.sliced(quotes)) && (quotes > 0 || !IsInternationalNumber(Text));
}

} // namespace

QByteArray CsvField(const QString& Text) {
    QByteArray field = EscapeControlBytes(Text.toUtf8());
    if (NeedsGuard(field))
        field.prepend('\'');
    if (field.contains(',') || field.contains('"')) {
        field.replace("\"", "\"\"");
        field.prepend('"');
        field.append('"');
    }
    return field;
}

QString FieldText(QByteArrayView Field) {
    if (Field.startsWith('\'') && NeedsGuard(Field.sliced(1)))
        Field = Field.sliced(1);
    return QString::fromUtf8(Field);
}

QByteArray CsvRecord(const QStringList& Fields) {
    QByteArray out;
    for (qsizetype i = 0; i < Fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += CsvField(Fields[i]);
    }
    out += "\r\n";
    return out;
}

QByteArray CsvHeader() {
    return CsvRecord(ColumnNames());
}

QList<TRecordSpan> ScanRecords(QByteArrayView Text, qsizetype From, qsizetype& Next) {
    QList<TRecordSpan> spans;
    const char* data = Text.data();
    const qsizetype size = Text.size();
    qsizetype begin = From;
    bool quoted = false;
    for (qsizetype i = From; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            quoted = !quoted; // a doubled quote toggles twice
        } else if (c == '\n' && !quoted) {
            qsizetype end = i;
            if (end > begin && data[end - 1] == '\r')
                --end;
            if (end > begin)
                spans.append({begin, end});
            begin = i + 1;
        }
    }
    Next = begin;
    return spans;
}

QStringList ParseRecord(QByteArrayView Record) {
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    const qsizetype size = Record.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = Record[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < size && Record[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.append(FieldText(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(FieldText(field));
    return fields;
}

} // namespace journal
