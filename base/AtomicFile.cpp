#include "AtomicFile.h"

TAtomicFile::TAtomicFile(const QString& Path) : FFile(Path) {
    // Where no new file can be made beside it, the existing one is written
    // in place.
    FFile.setDirectWriteFallback(true);
}

bool TAtomicFile::Open() {
    FFailed = !FFile.open(QIODevice::WriteOnly);
    return !FFailed;
}

bool TAtomicFile::Write(QByteArrayView Bytes) {
    if (FFailed || !FFile.isOpen())
        return false;
    if (!Bytes.isEmpty() && FFile.write(Bytes.data(), Bytes.size()) != Bytes.size()) {
        FFile.cancelWriting();
        FFailed = true;
    }
    return !FFailed;
}

bool TAtomicFile::Commit() {
    if (FFailed || !FFile.isOpen())
        return false;
    FFailed = !FFile.commit();
    return !FFailed;
}

bool WriteFileAtomically(const QString& Path, QByteArrayView Bytes) {
    TAtomicFile file(Path);
    return file.Open() && file.Write(Bytes) && file.Commit();
}
