#pragma once

// The lines an NCID server sends (NCID API, Feature Sets 1 and 2), made from
// the engine's call events and from the rows of the call journal. Every line
// is a label and field pairs "*LABEL*value*", ended by CR LF:
//   CID: *DATE*mmddyyyy*TIME*hhmm*LINE*own*NMBR*number*MESG*NONE*NAME*name*
//   OUT: the same fields, for an outgoing call
//   CIDINFO: *LINE*own*RING*count*TIME*hh:mm:ss*   1 rings (an incoming
//                                                  call), 0 answered (either
//                                                  way), -1 ended unanswered,
//                                                  -2 hung up after answer
//   END: *HTYPE*BYE|CANCEL*DATE*..*TIME*..*SCALL*mm/dd/yyyy hh:mm:ss*
//        ECALL*mm/dd/yyyy hh:mm:ss*CTYPE*IN|OUT*LINE*..*NMBR*..*NAME*..*
// and, in the call log sent at connect, CIDLOG:, OUTLOG: and ENDLOG: with
// the fields of CID:, OUT: and END:.
//
// LINE is the own number's name (its number where it has none), NMBR the
// remote number, NAME the remote party's name. A value from outside can
// neither end its field nor its line: "*" becomes "_", and every control
// byte (CR and LF among them) a blank. An empty value is the API's word for
// nothing: NO-LINE, NO-NUMBER, NO NAME; a name that is only the number again
// is NO NAME.

#include "CallEvent.h"
#include "JournalRow.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace ncid {

inline constexpr const char* ApiLine = "210 API 1.5 Feature Set 1 2";
inline constexpr const char* LogNotSent = "251 Call log not sent";
inline constexpr const char* LogEmpty = "252 Call log empty";
inline constexpr const char* NoLog = "253 No call log";
inline constexpr const char* LogEnd = "250 End of call log";
inline constexpr const char* StartupEnd = "300 End of connection startup";

// A field's value as it may stand between two "*": see above; Empty when
// nothing is left.
QByteArray FieldValue(const QString& Text, const char* Empty);

// "CID: ..." or "OUT: ..." (Log: "CIDLOG: ...", "OUTLOG: ...") of Row,
// dated by its start, without the line end.
QByteArray CallLine(const TJournalRow& Row, bool Log);
// "END: ..." (Log: "ENDLOG: ...") of a finished call's row.
QByteArray EndLine(const TJournalRow& Row, bool Log);
// "CIDINFO: ..." of the call with Ring at Time.
QByteArray CidInfoLine(const TJournalRow& Row, int Ring, const QDateTime& Time);

// The lines that an event makes, without their line ends; Now is the time of
// an event whose row has none of its own (the answer).
QList<QByteArray> EventLines(const TCallEvent& Event, const QDateTime& Now);

// The call log: the last MaxCalls rows of the journal file at Path, each as
// its CIDLOG: or OUTLOG: line and its ENDLOG: line, oldest first. Status is
// LogEnd after a log, LogEmpty for a file without rows, NoLog for one that
// does not exist or cannot be read. Only the end of the file is read.
QList<QByteArray> CallLogLines(const QString& Path, int MaxCalls, const char*& Status);

} // namespace ncid
