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
#include <functional>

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
