#pragma once

// The program's build number: the last of the four numbers of the file
// version in the version block of the program's own executable file.

#include <QObject>
#include <QString>
#include <cstdint>

class TBuildInfo : public QObject {
    Q_OBJECT
public:
    // Reads the build number of the running program's executable file.
    explicit TBuildInfo(QObject* AOwner);
    // Reads the build number of the given executable file instead.
    TBuildInfo(QObject* AOwner, const QString& ExecutableFile);

    // 0 when the file has no usable file version.
    int32_t BuildNumber() const { return FBuildNumber; }

    // The value of one string entry of a file's version block, taken from the
    // string table of the block's first translation; empty when the file, the
    // block, the translation or the entry is missing.
    static QString GetVersionValue(const QString& FileName, const QString& Key);

    // The build number that a file version text gives: the text after its
    // third dot (or after its last, when it has fewer), when that is a plain
    // decimal integer; else 0.
    static int32_t BuildNumberOf(const QString& FileVersion);

    // The full path of the running program's executable file.
    static QString OwnExecutable();

private:
    int32_t FBuildNumber = 0;
};
