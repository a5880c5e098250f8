#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Text is handed to the kernel in pieces of this size.
constexpr qsizetype FlushSize = 64 * 1024;

TFileFault& CurrentFault() {
    static TFileFault fault;
    return fault;
}

int InjectedError(TFileStep Step, const QString& Path) {
    const TFileFault& fault = CurrentFault();
    return fault ? fault(Step, Path) : 0;
}

// Flushes a folder, so that a rename in it lasts. A file system that cannot
// flush folders (EINVAL) has nothing to flush.
int SyncFolder(const QByteArray& Folder) {
    const int fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

TFileFault SetFileFault(TFileFault Fault) {
    return std::exchange(CurrentFault(), std::move(Fault));
}

TAtomicFile::TAtomicFile(const QString& Path) : FPath(Path) {}

TAtomicFile::~TAtomicFile() {
    Discard();
}

bool TAtomicFile::Fail(int Error) {
    if (FError == 0)
        FError = Error != 0 ? Error : EIO;
    Discard();
    return false;
}

void TAtomicFile::Discard() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    if (!FTemp.isEmpty())
        ::unlink(FTemp.constData());
    FTemp.clear();
    FBuffer.clear();
    FOpen = false;
}

bool TAtomicFile::Open() {
    if (FOpen || FError != 0)
        return FOpen;

    // A link stays a link: the file it names is replaced.
    const QFileInfo info(FPath);
    QString target = info.absoluteFilePath();
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        target = canonical.isEmpty() ? info.symLinkTarget() : canonical;
    }
    FTarget = QFile::encodeName(target);
    const QFileInfo targetInfo(target);
    FFolder = QFile::encodeName(targetInfo.absolutePath());

    struct stat old {};
    const bool exists = ::stat(FTarget.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return Fail(errno);
    if (exists && !S_ISREG(old.st_mode))
        return Fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    // A file that may not be written is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, FTarget.constData(), W_OK, AT_EACCESS) != 0)
        return Fail(errno);

    int error = InjectedError(TFileStep::Create, FPath);
    if (error == 0) {
        const QByteArray prefix = FFolder + "/." + QFile::encodeName(targetInfo.fileName()) + '.';
        for (int tries = 0; tries < 100; ++tries) {
            FTemp =
                prefix + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
            FFd = ::open(FTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (FFd >= 0 || errno != EEXIST)
                break;
        }
        error = FFd >= 0 ? 0 : errno;
    }
    if (error != 0) {
        FTemp.clear();
        if (!exists || (error != EACCES && error != EPERM))
            return Fail(error);
        // The folder takes no new file: the file is written in place, all at
        // once at Commit.
        FFd = ::open(FTarget.constData(), O_RDWR | O_CLOEXEC);
        if (FFd < 0)
            return Fail(errno);
        FInPlace = true;
        FOpen = true;
        return true;
    }

    if (exists) {
        if (::fchmod(FFd, old.st_mode & 07777) != 0)
            return Fail(errno);
        // Only a privileged writer can hand the file back to its owner; for
        // anyone else the owner is the writer already.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(FFd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            return Fail(errno);
    }
    FOpen = true;
    return true;
}

int TAtomicFile::WriteAll(const char* Data, qsizetype Size, qint64 Offset, bool Injectable) {
    while (Size > 0) {
        if (const int injected = Injectable ? InjectedError(TFileStep::Write, FPath) : 0) {
            // A short write: half of the text reaches the file, then the rest fails.
            if (Size > 1 && ::pwrite(FFd, Data, size_t(Size / 2), Offset) < 0)
                return errno;
            return injected;
        }
        const ssize_t written = ::pwrite(FFd, Data, size_t(Size), Offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        Data += written;
        Size -= written;
        Offset += written;
    }
    return 0;
}

bool TAtomicFile::Flush() {
    if (FBuffer.isEmpty())
        return true;
    if (const int error = WriteAll(FBuffer.constData(), FBuffer.size(), FWritten, true))
        return Fail(error);
    FWritten += FBuffer.size();
    FBuffer.clear();
    return true;
}

bool TAtomicFile::Write(QByteArrayView Bytes) {
    if (!FOpen)
        return false;
    FBuffer.append(Bytes.data(), Bytes.size());
    // In place, the whole text is needed at once.
    return FInPlace || FBuffer.size() < FlushSize || Flush();
}

bool TAtomicFile::Commit() {
    if (!FOpen)
        return false;
    if (FInPlace)
        return CommitInPlace();
    if (!Flush())
        return false;
    int error = InjectedError(TFileStep::Sync, FPath);
    if (error == 0 && ::fsync(FFd) != 0)
        error = errno;
    if (error != 0)
        return Fail(error);
    const int fd = std::exchange(FFd, -1);
    if (::close(fd) != 0)
        return Fail(errno);
    error = InjectedError(TFileStep::Rename, FPath);
    if (error == 0 && ::rename(FTemp.constData(), FTarget.constData()) != 0)
        error = errno;
    if (error != 0)
        return Fail(error);
    // From here the new file is in the old one's place.
    FTemp.clear();
    FOpen = false;
    error = InjectedError(TFileStep::SyncFolder, FPath);
    if (error == 0)
        error = SyncFolder(FFolder);
    return error == 0 || Fail(error);
}

bool TAtomicFile::CommitInPlace() {
    struct stat now {};
    if (::fstat(FFd, &now) != 0)
        return Fail(errno);
    const qint64 oldSize = now.st_size;
    const qint64 newSize = FBuffer.size();
    // The old text, to be written back when writing the new one fails.
    QByteArray old(oldSize, Qt::Uninitialized);
    for (qint64 done = 0; done < oldSize;) {
        const ssize_t got = ::pread(FFd, old.data() + done, size_t(oldSize - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Fail(got < 0 ? errno : EIO);
        done += got;
    }
    // Room for the longer text before anything changes; a file system that
    // cannot promise it gets no write in place.
    if (newSize > oldSize && ::fallocate(FFd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0)
        return Fail(errno);

    const QByteArray text = std::exchange(FBuffer, QByteArray());
    int error = WriteAll(text.constData(), text.size(), 0, true);
    if (error == 0 && newSize < oldSize && ::ftruncate(FFd, newSize) != 0)
        error = errno;
    if (error == 0)
        error = InjectedError(TFileStep::Sync, FPath);
    if (error == 0 && ::fsync(FFd) != 0)
        error = errno;
    if (error != 0) {
        // Back to the old text, as far as the disk lets us.
        if (WriteAll(old.constData(), old.size(), 0, false) == 0 && ::ftruncate(FFd, oldSize) == 0)
            (void)::fsync(FFd);
        return Fail(error);
    }
    const int fd = std::exchange(FFd, -1);
    FOpen = false;
    return ::close(fd) == 0 || Fail(errno);
}

bool WriteFileAtomically(const QString& Path, QByteArrayView Bytes) {
    TAtomicFile file(Path);
    return file.Open() && file.Write(Bytes) && file.Commit();
}

TFileMark MarkOfFile(int Fd) {
    struct stat info {};
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, info.st_dev, info.st_ino, qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

TFileMark MarkOfFile(const QString& Path) {
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const TFileMark mark = MarkOfFile(fd);
    ::close(fd);
    return mark;
}

TFileSyncer::TFileSyncer(TOnFailed OnFailed)
    : FOnFailed(std::move(OnFailed)), FThread([this] { Run(); }) {}

TFileSyncer::~TFileSyncer() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TFileSyncer::Sync(int Fd, const QString& Path) {
    {
        std::lock_guard lock(FLock);
        FQueue.emplace_back(Fd, Path);
    }
    FChanged.notify_all();
}

void TFileSyncer::Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

void TFileSyncer::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty())
            return; // stopped, and nothing left to flush
        auto [fd, path] = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        int error = InjectedError(TFileStep::Sync, path);
        if (error == 0 && ::fdatasync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0 && FOnFailed)
            FOnFailed(path, error);
        lock.lock();
        FBusy = false;
        FChanged.notify_all();
    }
}

TAppendResult AppendToFile(const QString& Path, TFileMark& Mark, QByteArrayView Bytes, int* Error,
                           TFileSyncer* Syncer) {
    if (!Mark.Known)
        return TAppendResult::Changed;
    const int fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TAppendResult::Changed;
        if (Error)
            *Error = errno;
        return TAppendResult::Failed;
    }
    if (MarkOfFile(fd) != Mark) {
        ::close(fd);
        return TAppendResult::Changed;
    }
    int error = 0;
    const char* data = Bytes.data();
    qsizetype left = Bytes.size();
    qint64 offset = Mark.Size;
    while (left > 0 && error == 0) {
        if (const int injected = InjectedError(TFileStep::Write, Path)) {
            // A short write: half of the text reaches the file, then the rest fails.
            if (left > 1)
                (void)::pwrite(fd, data, size_t(left / 2), offset);
            error = injected;
            break;
        }
        const ssize_t written = ::pwrite(fd, data, size_t(left), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        data += written;
        left -= written;
        offset += written;
    }
    if (error == 0 && !Syncer)
        error = InjectedError(TFileStep::Sync, Path);
    if (error == 0 && !Syncer && ::fdatasync(fd) != 0)
        error = errno;
    if (error != 0) {
        // Back to the old length: the lines not written are written again
        // next time, and none twice.
        if (::ftruncate(fd, Mark.Size) == 0 && ::fdatasync(fd) == 0)
            Mark = MarkOfFile(fd);
        else
            Mark = {};
        ::close(fd);
        if (Error)
            *Error = error;
        return TAppendResult::Failed;
    }
    Mark = MarkOfFile(fd);
    if (Syncer) {
        Syncer->Sync(fd, Path);
        return TAppendResult::Appended;
    }
    if (::close(fd) != 0) {
        if (Error)
            *Error = errno;
        Mark = {};
        return TAppendResult::Failed;
    }
    return TAppendResult::Appended;
}
