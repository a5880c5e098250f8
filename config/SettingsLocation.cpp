#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString ApplicationFolder = QStringLiteral("vigilon");

// An XDG base folder: the variable's value when it is an absolute path,
// otherwise Fallback below Home.
QString BaseFolder(const QString& Value, const QString& Home, const QString& Fallback) {
    if (QDir::isAbsolutePath(Value))
        return QDir::cleanPath(Value);
    return QDir::cleanPath(Home + QLatin1Char('/') + Fallback);
}

bool HasEntry(const QString& Path) {
    const QFileInfo info(Path);
    return info.exists() || info.isSymLink();
}

// Makes Path and every missing folder above it, each with mode 0700.
void MakeUserFolder(const QString& Path) {
    if (QFileInfo(Path).isDir())
        return;
    const QString parent = QFileInfo(Path).path();
    if (parent != Path)
        MakeUserFolder(parent);
    QDir().mkdir(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QString TSettingsLocation::SettingsFile() const {
    return SettingsFolder + QLatin1Char('/') + SettingsFileName();
}

QString SettingsFileName() {
    return QStringLiteral("Vigilon.ini");
}

QString BuildTreeMarkerName() {
    return QStringLiteral(VIGILON_BUILD_TREE_MARKER);
}

TSettingsLocation DecideSettingsLocation(const TSettingsEnvironment& Environment) {
    TSettingsLocation location;
    QString program = Environment.ProgramFolder;
    while (program.size() > 1 && program.endsWith(QLatin1Char('/')))
        program.chop(1);
    const QString beside = program + QLatin1Char('/');
    if (HasEntry(beside + SettingsFileName()) || HasEntry(beside + BuildTreeMarkerName())) {
        location.SettingsFolder = program;
        location.DataFolder = program;
        return location;
    }
    location.Installed = true;
    location.SettingsFolder =
        BaseFolder(Environment.ConfigHome, Environment.Home, QStringLiteral(".config")) +
        QLatin1Char('/') + ApplicationFolder;
    location.DataFolder =
        BaseFolder(Environment.DataHome, Environment.Home, QStringLiteral(".local/share")) +
        QLatin1Char('/') + ApplicationFolder;
    return location;
}

TSettingsEnvironment CurrentSettingsEnvironment() {
    TSettingsEnvironment environment;
    environment.ProgramFolder = QCoreApplication::applicationDirPath();
    environment.Home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(environment.Home)) {
        const passwd* entry = getpwuid(getuid());
        environment.Home = entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
    }
    environment.ConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    environment.DataHome = qEnvironmentVariable("XDG_DATA_HOME");
    return environment;
}

TSettingsLocation SettingsLocation() {
    const TSettingsLocation location = DecideSettingsLocation(CurrentSettingsEnvironment());
    if (location.Installed) {
        MakeUserFolder(location.SettingsFolder);
        MakeUserFolder(location.DataFolder);
    }
    return location;
}
