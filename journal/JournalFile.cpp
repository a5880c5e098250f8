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

TJournalFile::TJournalFile(QObject* AOwner) : QObject(AOwner), FRetryTimer(new QTimer(this)) {
    FRetryTimer->setInterval(RetryInterval);
    connect(FRetryTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void TJournalFile::Append(const QByteArray& Record) {
    FPending.append(Record);
    Flush();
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

int TJournalFile::WritePending(int Fd) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return errno;
    // A new or empty file gets the header first; a file whose last record
    // was cut off by someone else gets a line end, so ours starts a record.
    if (FFirstWritten == 0 && FHeaderLeft.isEmpty()) {
        if (st.st_size == 0) {
            FHeaderLeft = journal::CsvHeader();
        } else {
            char last = 0;
            if (::pread(Fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                FHeaderLeft = "\r\n";
        }
    }
    qsizetype written = 0;
    if (!FHeaderLeft.isEmpty()) {
        const int error = WriteAll(Fd, FHeaderLeft, written);
        FHeaderLeft.remove(0, written);
        if (error)
            return error;
    }
    while (!FPending.isEmpty()) {
        const QByteArray& record = FPending.first();
        const int error = WriteAll(Fd, QByteArrayView(record).sliced(FFirstWritten), written);
        FFirstWritten += written;
        if (error)
            return error;
        if (::fdatasync(Fd) != 0)
            return errno;
        const QByteArray done = FPending.takeFirst();
        FFirstWritten = 0;
        emit RecordWritten(done);
    }
    return 0;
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
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
