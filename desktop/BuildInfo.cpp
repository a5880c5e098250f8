#include "BuildInfo.h"

#include "IntegerText.h"
#include "Version.h"

#include <QFileInfo>

TBuildInfo::TBuildInfo(QObject* AOwner) : TBuildInfo(AOwner, OwnExecutable()) {}

TBuildInfo::TBuildInfo(QObject* AOwner, const QString& ExecutableFile) : QObject(AOwner) {
    FBuildNumber = BuildNumberOf(GetVersionValue(ExecutableFile, QStringLiteral("FileVersion")));
}

QString TBuildInfo::GetVersionValue(const QString& FileName, const QString& Key) {
    if (FileName.isEmpty())
        return {};
    const uint32_t size = platform::GetFileVersionInfoSize(FileName);
    if (size == 0)
        return {};
    QByteArray block;
    block.reserve(qsizetype(size) + 1);
    if (!platform::GetFileVersionInfo(FileName, size, block))
        return {};

    // The first language / code page pair of the translation table names the
    // string table.
    QByteArrayView translation;
    if (!platform::VerQueryValue(block, "\\VarFileInfo\\Translation", translation) ||
        translation.size() < 4)
        return {};
    const auto word = [&](int at) {
        return uint16_t(uint8_t(translation[at]) | (uint16_t(uint8_t(translation[at + 1])) << 8));
    };
    const uint16_t language = word(0);
    const uint16_t codePage = word(2);
    const QByteArray subBlock =
        "\\StringFileInfo\\" + QByteArray::number(language, 16).toUpper().rightJustified(4, '0') +
        QByteArray::number(codePage, 16).toUpper().rightJustified(4, '0') + '\\' + Key.toLatin1();
    QByteArrayView value;
    if (!platform::VerQueryValue(block, subBlock, value))
        return {};
    return platform::DecodeCodePage1252(value);
}

int32_t TBuildInfo::BuildNumberOf(const QString& FileVersion) {
    QString rest = FileVersion;
    for (int i = 0; i < 3; ++i) {
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            rest.remove(0, dot + 1);
    }
    // A plain decimal integer: an optional sign and digits, nothing else.
    return ParseInt32(rest.toLatin1(), TIntegerSyntax::Decimal).value_or(0);
}

QString TBuildInfo::OwnExecutable() {
    // The file's path; when the file has been replaced or removed since the
    // start, the running image itself through the kernel's link to it.
    const QString self = QStringLiteral("/proc/self/exe");
    const QString path = QFileInfo(self).canonicalFilePath();
    return path.isEmpty() ? self : path;
}
