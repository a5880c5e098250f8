#include "JournalFile.h"

#include "Exception.h"
#include "JournalRow.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

TJournalFile::TJournalFile(QObject* AOwner) : QObject(AOwner), FRetryTimer(new QTimer(this)) {
    FRetryTimer->setInterval(RetryInterval);
    connect(FRetryTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void TJournalFile::Append(const QByteArray& Record) {
    FPending.append(Record);
    Flush();
}

void TJournalFile::Queue(const QByteArray& Record) {
    FPending.append(Record);
    if (FFlushPosted)
        return;
    FFlushPosted = true;
    QTimer::singleShot(0, this, [this] {
        FFlushPosted = false;
        Flush();
    });
}

namespace {

// Writes all of Bytes; the number written before a failure in Written.
int WriteAll(int Fd, QByteArrayView Bytes, qsizetype& Written) {
    Written = 0;
    while (Written < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.data() + Written, size_t(Bytes.size() - Written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        Written += n;
    }
    return 0;
}

} // namespace

// What ends the record a file was cut in (a full disk, a writer killed in
// the middle of a row), so that the next row is a record of its own: nothing
// when the file ends with its line end; a quote when the cut record ends
// inside a quoted field (the file holds an odd number of quotes: a doubled
// quote counts twice, and only a quoted field holds a line end, so the count
// of the whole file tells); then the line end, or its second half after a
// lone CR. The cut record is kept as it is. An errno when the file cannot be
// read (a file we may write but not read is taken as it is).
int TJournalFile::CutRecordEnd(int Fd, qint64 Size, QByteArray& End) {
    End.clear();
    char last = 0;
    const ssize_t got = ::pread(Fd, &last, 1, Size - 1);
    if (got != 1)
        return got < 0 && errno != EBADF ? errno : 0;
    if (last == '\n')
        return 0;
    bool quoted = false;
    char buffer[64 * 1024];
    for (qint64 offset = 0; offset < Size;) {
        const ssize_t n = ::pread(Fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '"')
                quoted = !quoted;
        offset += n;
    }
    if (quoted)
        End = "\"\r\n";
    else
        End = last == '\r' ? "\n" : "\r\n";
    return 0;
}

int TJournalFile::WritePending(int Fd) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return errno;
    // A new or empty file gets the header first; a file whose last record
    // was cut off gets it ended, so ours starts a record.
    if (FFirstWritten == 0 && FHeaderLeft.isEmpty()) {
        if (st.st_size == 0) {
            FHeaderLeft = journal::CsvHeader();
        } else if (const int error = CutRecordEnd(Fd, st.st_size, FHeaderLeft)) {
            return error;
        }
    }
    qsizetype written = 0;
    if (!FHeaderLeft.isEmpty()) {
        const int error = WriteAll(Fd, FHeaderLeft, written);
        FHeaderLeft.remove(0, written);
        if (error)
            return error;
    }
    // Every record that waits goes out, then one flush to the disk for all
    // of them: a burst of calls costs one sync, not one each. A record counts
    // as written only once the flush has succeeded.
    int error = 0;
    while (FComplete < FPending.size()) {
        const QByteArray& record = FPending.at(FComplete);
        error = WriteAll(Fd, QByteArrayView(record).sliced(FFirstWritten), written);
        FFirstWritten += written;
        if (error)
            break;
        FFirstWritten = 0;
        ++FComplete;
    }
    if (FComplete == 0)
        return error;
    // Written but not yet known to be on the disk: the records stay in
    // FPending until a flush succeeds, and are never written twice.
    if (::fdatasync(Fd) != 0)
        return errno;
    const qsizetype complete = std::exchange(FComplete, 0);
    for (qsizetype i = 0; i < complete; ++i)
        emit RecordWritten(FPending.takeFirst());
    return error;
}

bool TJournalFile::Flush() {
    if (FPending.isEmpty() && FHeaderLeft.isEmpty()) {
        FRetryTimer->stop();
        return true;
    }
    const QByteArray path = QFile::encodeName(FPath);
    int error = 0;
    if (FPath.isEmpty()) {
        error = ENOENT;
    } else {
        const bool existed = ::access(path.constData(), F_OK) == 0;
        // Read as well: the end of a cut record is looked at before writing.
        int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
        } else {
            error = WritePending(fd);
            if (::close(fd) != 0 && !error)
                error = errno;
            if (!existed) {
                // The new file's name lasts only once its folder is flushed.
                const QByteArray folder = QFile::encodeName(QFileInfo(FPath).absolutePath());
                const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    ::fsync(dir);
                    ::close(dir);
                }
            }
        }
    }
    if (error) {
        if (!FReported) {
            FReported = true;
            emit ErrorReported(EWriteError(FPath).Message());
        }
        if (!FRetryTimer->isActive())
            FRetryTimer->start();
        return false;
    }
    FReported = false;
    FRetryTimer->stop();
    return true;
}
