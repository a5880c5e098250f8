#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

// Reading trace records from the files vigilon-decode accepts: hexadecimal
// text (one record per line) and pcap / pcapng captures of LAPD frames.

// Where an input problem lies: a text line, a captured frame, or the whole
// input.
struct TInputProblem {
    enum class TWhere { Line, Frame, Input };
    TWhere Where;
    int64_t Number; // 1-based line or frame number; 0 for the whole input
    QByteArray Reason;
};

using TOnRecord = std::function<void(const QByteArray& Record)>;
using TOnProblem = std::function<void(const TInputProblem& Problem)>;

// A trace record holds at most this many octets.
constexpr int MaxRecordLength = 255;

// Whether Content starts like a pcap or pcapng file.
bool IsCapture(const QByteArray& Content);

// One record per line as hexadecimal bytes, blanks between bytes optional,
// either case; empty lines and lines starting with '#' are skipped. A bad
// line is reported and skipped.
void ReadHexText(const QByteArray& Content, const TOnRecord& OnRecord, const TOnProblem& OnProblem);

// Every Q.931 message in an I or UI frame (SAPI 0) of a LINUX_LAPD (177) or
// LAPD (203) capture, as a record of link level 2 (D3) and the direction of
// the frame: 1 from the network, 2 towards it. Other frames carry no
// message and are passed over; frames that cannot be read are reported.
void ReadCapture(const QByteArray& Content, const TOnRecord& OnRecord, const TOnProblem& OnProblem);
