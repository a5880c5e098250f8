#pragma once

// Files of ours (settings, logs, the caller list) are replaced as a whole, and
// a replacement that fails leaves the old file exactly as it was.
//
// The new text goes to a temporary file in the same folder; it is written in
// full (every write checked), flushed to the disk (fsync), renamed over the
// file, and the folder is flushed so the rename lasts. A reader sees either
// the old file or the new one, also after a crash or a power cut. A link is
// followed: the file it names is replaced and the link stays. The new file
// keeps the old one's permissions and owner.
//
// Where the folder takes no new file (no write permission on it) but the file
// itself may be written, the file is written in place instead, made as safe as
// that can be: the file is never truncated first; the room the new text needs
// is reserved on the disk before the first byte is changed (where the file
// system cannot reserve it, the write is refused and the file left alone); the
// new text is written over the old, the rest cut off, and the file flushed;
// when a write fails on the way, the old text is written back. What this
// cannot cover is a crash or power cut while the text is being written over.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

// The steps of a replacement, where a test may make one fail.
enum class TFileStep {
    Create,     // making the temporary file (EACCES/EPERM: the folder takes none)
    Write,      // one write of text into the file (half of it is written first)
    Sync,       // flushing the file
    Rename,     // putting the temporary file in the file's place
    SyncFolder, // flushing the folder after the rename
};

// For tests on machines where no small file system can be mounted: called at
// every step with the file's path; a non-zero answer is taken as the errno of
// a failure at that step. Returns the hook it replaces; an empty one ends it.
// Set it on the thread that writes, while nothing is being written.
using TFileFault = std::function<int(TFileStep Step, const QString& Path)>;
TFileFault SetFileFault(TFileFault Fault);

// One replacement of the file at Path. Open, Write as often as needed, then
// Commit; each answers false once anything failed, and Error() then tells the
// errno. Until Commit succeeded the file is as it was; a replacement that is
// not committed is dropped with its temporary file.
class TAtomicFile {
public:
    explicit TAtomicFile(const QString& Path);
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;
    ~TAtomicFile();

    bool Open();
    bool Write(QByteArrayView Bytes);
    bool Commit();

    // The errno of the first failure, 0 while there was none.
    int Error() const { return FError; }
    // Whether the file is being written in place (the folder took no new file).
    bool InPlace() const { return FInPlace; }

private:
    bool Fail(int Error);
    bool Flush();
    // Writes all of Data at Offset; the errno of a failure, or 0.
    int WriteAll(const char* Data, qsizetype Size, qint64 Offset, bool Injectable);
    bool CommitInPlace();
    void Discard();

    QString FPath;
    QByteArray FTarget; // the file that is replaced, links followed
    QByteArray FFolder; // its folder
    QByteArray FTemp;   // the temporary file; empty when writing in place
    int FFd = -1;
    bool FInPlace = false;
    bool FOpen = false;
    QByteArray FBuffer;  // text not handed to the kernel yet
    qint64 FWritten = 0; // text in the temporary file
    int FError = 0;
};

// Replaces the file at Path by Bytes; false when that failed (and the file
// then is as it was).
bool WriteFileAtomically(const QString& Path, QByteArrayView Bytes);

// A file that only grows at its end (a log): what it looked like when we last
// wrote or read it whole, so that the next change can be appended instead of
// writing it all again. A file that someone else changed since (another
// file in its place, another length, another modification time) no longer
// matches, and is then written whole.
struct TFileMark {
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    qint64 Size = 0;
    qint64 ModifiedNs = 0;

    bool operator==(const TFileMark&) const = default;
};

// The mark of the file at Path now (links followed); not Known when there is
// no regular file there.
TFileMark MarkOfFile(const QString& Path);
// The mark of the open file Fd.
TFileMark MarkOfFile(int Fd);

enum class TAppendResult {
    Appended, // Bytes are at the file's end and flushed to the disk; Mark is the new one
    Changed,  // the file is not the one Mark describes: nothing was written
    Failed,   // a write or the flush failed (Error): the file is cut back to its old length
};

// Flushes files to the disk (fdatasync) on a thread of its own, so that the
// thread that wrote them never waits for the disk. Files are flushed in the
// order they were handed over; a flush that fails is told to OnFailed, on
// the syncer's thread, with the file's path and the errno. The destructor
// flushes what is still waiting.
class TFileSyncer {
public:
    using TOnFailed = std::function<void(const QString& Path, int Error)>;
    explicit TFileSyncer(TOnFailed OnFailed);
    TFileSyncer(const TFileSyncer&) = delete;
    TFileSyncer& operator=(const TFileSyncer&) = delete;
    ~TFileSyncer();

    // Flushes the open file Fd (taken over: closed once flushed), which was
    // opened from Path.
    void Sync(int Fd, const QString& Path);
    // Returns once everything handed over so far has been flushed.
    void Wait();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::pair<int, QString>> FQueue;
    bool FBusy = false;
    bool FStop = false;
    TOnFailed FOnFailed;
    std::thread FThread;
};

// Appends Bytes to the file at Path when it is still the file Mark describes,
// then flushes its data to the disk (fdatasync), or has Syncer flush it. The
// cost is that of Bytes, whatever the file's length. A failure leaves the
// file as it was (when even cutting it back fails, Mark is no longer Known, so
// the next change writes it whole). The test hook of SetFileFault sees the
// steps Write and Sync.
TAppendResult AppendToFile(const QString& Path, TFileMark& Mark, QByteArrayView Bytes,
                           int* Error = nullptr, TFileSyncer* Syncer = nullptr);
