#pragma once

// The live D-channel capture as a source of calls: a pcap or pcapng stream
// of LAPD frames (LINUX_LAPD 177 or LAPD 203) read as it comes, from a named
// pipe, from a regular file that another program keeps writing, or from the
// standard output of a command. Each Q.931 message becomes a trace record
// through the reader vigilon-decode uses, and reaches the owner exactly as a
// record of the CAPI trace does.
//
// How it lives: one worker thread opens the input, reads it and hands each
// record, debug line and change of the link to the GUI thread through a
// first-in first-out hand-over of copies (THandOver: one queued wake-up per
// batch), as the CAPI trace add-on does; at most 10,000 items wait in it, beyond them
// records and lines are dropped and counted in one debug line. Every wait of the worker (a pipe
// without a writer, a command that has not written yet, a file that has not grown) is a poll() that
// the stop wakes as well; a regular file that has reached its end is looked at again four times a
// second.
// - A regular file is read from its header; the records already in it when
//   it was first opened (at the source's first attempt) are the past and
//   are passed over without a word; the records appended later are handed
//   on. A file that appears only later, or that is opened again after a
//   fault, is read from its start, and so is a file that is truncated or
//   replaced (another file under its name). A frame after which the file
//   cannot be framed any more (a huge length, garbage) is said once, and
//   reading goes on at the end the file had then: never again from its
//   start.
// - A named pipe is opened and read until its writer closes it; it is then
//   opened again after the back-off.
// - A command is started without a shell (its text split into arguments as
//   QProcess::splitCommand does; ';', '$', '|' and quotes inside an argument
//   are plain characters) in a process group of its own, its standard input
//   from /dev/null, its standard error Vigilon's; its standard output is the
//   capture. When it ends (or closes its output) it is started again after
//   the back-off; the stop ends it (SIGTERM, then SIGKILL).
// - A pipe or command whose capture cannot be read (not a capture, another
//   link type, a damaged frame) is reported once on the debug screen and
//   read again from the start after the back-off.
// Frames and lines passed over (no LAPD address, cut short) are said on the
// debug screen at most once a second: the first at once, the rest counted.
// The link is up once an opening has shown itself a capture (a record came,
// or a capture header of one of the two link types was read); it is lost
// when such an opening ends. A first attempt that ends without coming up is
// reported as StartFailed; an opening that never came up (a command that
// prints its usage and ends) is not told at all. The back-off is the
// reconnect back-off of the CAPI worker (Backoff.h: 1 s doubling up to
// 60 s), started anew only by an opening that came up.

#include "SourceLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sources {

class TCaptureWorker;
struct TCaptureItem;

class TCaptureSource : public QObject {
    Q_OBJECT
public:
    using TOnD3Message = std::function<void(QObject* Sender, const QByteArray& D3Data)>;

    // Reads Command's output when it is not empty, else File. The first
    // attempt starts at Start(). FirstBackoffMs and LimitBackoffMs set the
    // pauses between attempts (tests make them short).
    TCaptureSource(QObject* AOwner, const QString& File, const QString& Command,
                   int FirstBackoffMs = 1000, int LimitBackoffMs = 60'000);
    ~TCaptureSource() override;

    void SetOnD3Message(TOnD3Message Value) { FOnD3Message = std::move(Value); }
    void SetOnLinkEvent(TOnLinkEvent Value) { FOnLinkEvent = std::move(Value); }
    void SetOnDebugLine(TOnDebugLine Value) { FOnDebugLine = std::move(Value); }

    void Start();
    // Stops the worker (and ends the command); nothing is handed on after it.
    void Stop();

    // The process id of the command running now, 0 for none (for tests).
    qint64 CommandProcessId() const;

private:
    friend class TCaptureWorker;
    void HandOver(const TCaptureItem& Item);

    std::shared_ptr<TCaptureWorker> FWorker;
    TOnD3Message FOnD3Message;
    TOnLinkEvent FOnLinkEvent;
    TOnDebugLine FOnDebugLine;
};

} // namespace sources
