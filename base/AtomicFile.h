#pragma once

// Files of ours (settings, logs, the caller list) are replaced as a whole:
// the new text goes to a temporary file in the same folder, which then takes
// the file's place, so a reader sees either the old file or the new one.

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

// One replacement of the file at Path. Open, Write as often as needed, then
// Commit; each answers false once anything failed, and then the file stays as
// it was. A replacement that is not committed is dropped.
class TAtomicFile {
public:
    explicit TAtomicFile(const QString& Path);
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    bool Open();
    bool Write(QByteArrayView Bytes);
    bool Commit();

private:
    QSaveFile FFile;
    bool FFailed = false;
};

// Replaces the file at Path by Bytes; false when that failed.
bool WriteFileAtomically(const QString& Path, QByteArrayView Bytes);
