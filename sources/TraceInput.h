#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>

// Reading trace records from the inputs vigilon-decode accepts: hexadecimal
// text (one record per line) and pcap / pcapng captures of LAPD frames, from
// files or from standard input. An input is read in pieces as it arrives and
// every record is handed on as soon as it is complete, so memory does not
// grow with the input and a pipe can be followed live.

// Where an input problem lies: a text line, a captured frame, or the whole
// input.
struct TInputProblem {
    enum class TWhere { Line, Frame, Input };
    TWhere Where;
    int64_t Number; // 1-based line or frame number; 0 for the whole input
    QByteArray Reason;
};

// A record is only valid during the call.
using TOnRecord = std::function<void(const QByteArray& Record)>;
using TOnProblem = std::function<void(const TInputProblem& Problem)>;

// A trace record holds at most this many octets.
constexpr int MaxRecordLength = 255;

// An open file descriptor (not owned) read through a buffer of its own.
//
// Before a read that would have to wait for more input (a pipe, a terminal
// or a socket with nothing in it yet), BeforeWait is called, so that the
// reader can pass on what it has while it waits; a regular file never waits.
class TInputStream {
public:
    TInputStream(int Fd, std::function<void()> BeforeWait);
    // Reads through ReadSome instead of a file descriptor: it fills up to
    // Size bytes at Data and returns how many (it may wait for them), 0 at
    // the end of the input, -1 after a failure (Error() then says EIO).
    using TReadSome = std::function<qsizetype(char* Data, qsizetype Size)>;
    explicit TInputStream(TReadSome ReadSome);
    ~TInputStream();
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;

    // The bytes read and not yet consumed.
    QByteArrayView Buffered() const {
        return QByteArrayView(FBuffer.get() + FStart, FEnd - FStart);
    }
    void Consume(qsizetype Count) { FStart += Count; }
    // Reads more after what is buffered (nothing while the buffer is full);
    // false at the end of the input or after a read error.
    bool Fill();
    // Up to Size bytes, the buffered ones first; 0 at the end of the input,
    // -1 after a read error.
    qsizetype Read(char* Data, qsizetype Size);
    // The errno of the read that failed, 0 when none did.
    int Error() const { return FError; }

private:
    int FFd;
    std::function<void()> FBeforeWait;
    TReadSome FReadSome;
    bool FMayWait;
    std::unique_ptr<char[]> FBuffer;
    qsizetype FCapacity;
    qsizetype FStart = 0;
    qsizetype FEnd = 0;
    bool FAtEnd = false;
    int FError = 0;
};

// Every record of Input, in order. The format is recognised from the first
// bytes: a pcap or pcapng capture, else hexadecimal text.
//
// Text: one record per line as hexadecimal bytes, blanks between bytes
// optional, either case; empty lines and lines starting with '#' are skipped.
// A bad line is reported and skipped.
//
// Captures: every Q.931 message in an I or UI frame (SAPI 0) of a LINUX_LAPD
// (177) or LAPD (203) capture, as a record of link level 2 (D3) and the
// direction of the frame: 1 from the network, 2 towards it. Other frames
// carry no message and are passed over; frames that cannot be read are
// reported.
//
// A failed read ends the input without a report of its own: the caller finds
// it in Input.Error().
//
// OnCaptureOpened, when given, is called once a capture's header has been
// read and its link type is one of the two.
void ReadTrace(TInputStream& Input, const TOnRecord& OnRecord, const TOnProblem& OnProblem,
               const std::function<void()>& OnCaptureOpened = {});

// How many of the first bytes of a capture are its header, the part a
// reader needs before any frame: the file header of a pcap capture, the
// blocks before the first packet block of a pcapng one. 0 when Bytes is no
// capture or does not hold the whole header.
qsizetype CaptureHeaderLength(QByteArrayView Bytes);
