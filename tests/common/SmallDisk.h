#pragma once

// A small file system for tests of full disks: a tmpfs of a given size,
// mounted on a new folder in a mount namespace of this thread's own (so
// nothing outside the test sees it, and it goes with the process), filled up
// on request. Needs root (CAP_SYS_ADMIN); where mounting is not allowed,
// Mounted() is false and Why() says why, and the test skips.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testfiles {

class TSmallDisk {
public:
    explicit TSmallDisk(qint64 Bytes) {
        if (!FDir.isValid()) {
            FWhy = QStringLiteral("no temporary folder");
            return;
        }
        // Our own mount namespace once per thread, mounts kept from the
        // rest of the system; without it the mount is still private to the
        // test's folder and undone at the end.
        static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)own;
        const QByteArray options = "size=" + QByteArray::number(Bytes);
        if (::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            FWhy = QStringLiteral("cannot mount a tmpfs here: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        FMounted = true;
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    ~TSmallDisk() {
        if (FMounted)
            ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
    }

    bool Mounted() const { return FMounted; }
    const QString& Why() const { return FWhy; }
    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& Name) const { return FDir.filePath(Name); }

    // Takes all room that is left with a file of its own, so that the next
    // write that needs a new block fails with ENOSPC.
    bool Fill() {
        const QByteArray path = QFile::encodeName(FDir.filePath(QStringLiteral(".filler")));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const QByteArray block(4096, 'f');
        ssize_t written = 0;
        do {
            written = ::write(fd, block.constData(), size_t(block.size()));
        } while (written > 0);
        // A last partial block.
        if (errno == ENOSPC)
            while (::write(fd, "f", 1) == 1) {
            }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QTemporaryDir FDir;
    bool FMounted = false;
    QString FWhy;
};

} // namespace testfiles
