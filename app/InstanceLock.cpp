#include "InstanceLock.h"

#include "MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

TInstanceLock::TInstanceLock(const QString& SettingsFile) {
    // The settings file that links lead to; a missing one by its folder's real path.
    const QFileInfo file(SettingsFile);
    FSettingsFile = file.canonicalFilePath();
    if (FSettingsFile.isEmpty()) {
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        FSettingsFile =
            folder.isEmpty() ? file.absoluteFilePath() : QDir(folder).filePath(file.fileName());
    }
    const QFileInfo real(FSettingsFile);
    const QByteArray lockFile = QFile::encodeName(
        QDir(real.absolutePath())
            .filePath(QLatin1Char('.') + real.fileName() + QStringLiteral(".lock")));
    FFd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0)
        FFd = ::open(lockFile.constData(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        FFd = ::open(QFile::encodeName(real.absolutePath()).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
        return;
    int result;
    do {
        result = ::flock(FFd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    FAcquired = result == 0 || errno != EWOULDBLOCK;
}

TInstanceLock::~TInstanceLock() {
    if (FFd >= 0)
        ::close(FFd);
}

void TInstanceLock::ReportHeldElsewhere(const QString& ProgramName) const {
    const QString text = QStringLiteral("%1 is already running on the settings file %2")
                             .arg(ProgramName, FSettingsFile);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    // A box only where there is a screen to show it on: a program without
    // one (vigilond) has no GUI application object at all.
    const QCoreApplication* app = QCoreApplication::instance();
    const QString platform = app ? app->property("platformName").toString() : QString();
    if (app && app->inherits("QGuiApplication") && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal"))
        ShowMessageBox({text, QCoreApplication::applicationName(), MessageButtons::Ok,
                        MessageIcon::Information});
}

} // namespace platform
