#pragma once

// Small helpers for tests that work on settings files in a temporary folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <unistd.h>

namespace testfiles {

// The file's bytes; a null array when there is no file.
inline QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

// Writes Bytes as the file; a null array removes the file instead.
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    if (bytes.isNull())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot prepare %s", qPrintable(path));
}

// Root passes every permission check, so tests that rely on permissions skip.
inline bool RunsAsRoot() {
    return geteuid() == 0;
}

} // namespace testfiles
