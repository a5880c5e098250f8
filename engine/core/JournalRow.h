#pragma once

// One row of the call journal: a finished call with its result, and the CSV
// form it has in the journal file (RFC 4180: comma separated, CRLF line ends,
// a field that holds a comma or a quote quoted with its quotes doubled;
// UTF-8).
//
// What a caller or a router sends is data, also in a spreadsheet: control
// bytes are written as "\xNN" (as in the main log, so a field never holds a
// line end), and a field that a spreadsheet would take for a formula (its
// first character "=", "+", "-", "@", a tab or a carriage return) starts with
// an apostrophe, which every spreadsheet shows as text. An international
// number ("+" and digits only) stays as it is. Our own reader takes the
// apostrophe away again, so the journal window shows the text as it came.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

struct TJournalRow {
    QDateTime Start; // when the call was first seen
    QDateTime End;   // when it ended (or the link was lost)
    bool Incoming = true;
    int32_t Line = 0; // 1 or 2; 0 when the call found no free line
    QString OwnNumber;
    QString OwnName;
    QString RemoteNumber;
    QString RemoteName;
    QString Result;
    int64_t ConnectedSeconds = 0;
    std::optional<uint32_t> Units;
    int32_t ChargeFactor = 0; // hundredths of the currency per unit
    QString Currency;
    std::optional<int32_t> Cause;
    QString CauseText;
    QString Source;

    bool operator==(const TJournalRow&) const = default;
};

namespace journal {

// The columns, in the file's order.
enum TColumn {
    ColStart,
    ColEnd,
    ColDirection,
    ColLine,
    ColOwnNumber,
    ColOwnName,
    ColRemoteNumber,
    ColRemoteName,
    ColResult,
    ColSeconds,
    ColUnits,
    ColAmount,
    ColCurrency,
    ColCause,
    ColCauseText,
    ColSource,
    ColumnCount
};

// The columns' captions in English, in column order: the file's header row
// (ColumnNames) and, translated in context TJournalModel, the window's.
extern const std::array<const char*, ColumnCount> ColumnCaptions;
const QStringList& ColumnNames();

// The results a row can have.
inline constexpr const char* ResultAnswered = "answered";
inline constexpr const char* ResultBusy = "busy";
inline constexpr const char* ResultRejected = "rejected";
inline constexpr const char* ResultMissed = "missed";
inline constexpr const char* ResultNotAnswered = "not answered";
inline constexpr const char* ResultFailed = "failed";
inline constexpr const char* ResultCutOff = "cut off";

// The result of a call: how it ended (Cause 0 or none: no cause was seen).
QString ResultOf(bool Incoming, bool Connected, std::optional<int32_t> Cause, bool CutOff);

// A time as ISO 8601 local time with its UTC offset, to the second.
QString IsoTime(const QDateTime& Time);
// Units times Factor hundredths, as a decimal with a dot and two places.
QString AmountText(uint32_t Units, int32_t Factor);

// The row's fields as text, in column order.
QStringList Fields(const TJournalRow& Row);
// One field as the file holds it: escaped, guarded and quoted as above.
QByteArray CsvField(const QString& Text);
// One CSV record of Fields, ended by CRLF, in UTF-8.
QByteArray CsvRecord(const QStringList& Fields);
// The text of a field as the file holds it (without its quotes): the
// apostrophe that CsvField put in front of a formula taken away, nothing
// else changed (control bytes stay escaped).
QString FieldText(QByteArrayView Field);
// The header record.
QByteArray CsvHeader();

// Where the complete records of CSV text lie: each is [Begin, End) without
// its line end. A record whose line end has not come yet is not complete.
struct TRecordSpan {
    qsizetype Begin = 0;
    qsizetype End = 0;
};
// Scans Text from From for complete records; Next is where the first
// incomplete one begins (or the end).
QList<TRecordSpan> ScanRecords(QByteArrayView Text, qsizetype From, qsizetype& Next);
// The fields of one record (without its line end), each as FieldText reads
// it.
QStringList ParseRecord(QByteArrayView Record);

} // namespace journal
