#pragma once

// The journal file: rows are only ever appended, never rewritten. Each row
// is written and flushed to the disk (fdatasync) as it comes (those that come
// in one turn of events together), so a crash or a power cut loses at most
// the calls that were ending. A row that cannot be
// written (a full disk, a folder that takes no file) is kept, in order, and
// tried again every RetryInterval and before the next row; the failure is
// reported once until a write succeeds again.
//
// How it lives: on the thread that owns it; each write opens the file for
// appending, writes what is pending, syncs and closes it, so a file that was
// moved away or deleted is made anew (with its header) at the next row. A
// row that was written only in part (the disk filled up in the middle) is
// continued from where it stopped; a file whose last record was cut by
// someone else (another run killed in the middle of a row) gets that record
// ended first, its open quote closed, so the next row is a record of its
// own.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

class TJournalFile : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryInterval = 1000;

    explicit TJournalFile(QObject* AOwner = nullptr);

    // The file's full path; rows pending for another file stay pending for
    // the new one.
    const QString& Path() const { return FPath; }
    void SetPath(const QString& Value) { FPath = Value; }

    // Queues one CSV record (ended by CRLF) and writes what is pending.
    void Append(const QByteArray& Record);
    // Queues one CSV record, written with every record queued in the same
    // turn of events: a burst of calls costs one write and one sync.
    void Queue(const QByteArray& Record);
    // Writes what is pending; true when nothing is left.
    bool Flush();
    qsizetype PendingRecords() const { return FPending.size(); }
    // The records not yet written whole, in order.
    QByteArray UnwrittenRecords() const { return FPending.join(); }

signals:
    // A record reached the disk.
    void RecordWritten(const QByteArray& Record);
    // A write failed ("Unable to write to ..."), once until one succeeds.
    void ErrorReported(const QString& Message);

private:
    // Writes the pending records to the open descriptor; an errno or 0.
    int WritePending(int Fd);
    static int CutRecordEnd(int Fd, qint64 Size, QByteArray& End);

    QString FPath;
    QList<QByteArray> FPending;
    bool FFlushPosted = false;   // a Flush waits for the end of this turn of events
    qsizetype FComplete = 0;     // records of FPending in the file, not yet flushed to the disk
    qsizetype FFirstWritten = 0; // bytes of FPending[FComplete] already in the file
    bool FHeaderPending = false; // the header goes in front of FPending.first()
    QByteArray FHeaderLeft;      // the part of the header not written yet
    bool FReported = false;
    QTimer* FRetryTimer;
};
