// The rule that picks where Vigilon keeps its settings file and its data:
// beside the program (a build tree or a folder that holds Vigilon.ini, even
// a read-only one) or in the user's XDG folders (an installed program).
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the program's folder holds before the rule looks at it.
enum class TBeside {
    Nothing,
    IniFile,
    ReadOnlyIni,       // Vigilon.ini read-only, in a read-only folder
    IniFolder,         // a folder named Vigilon.ini
    DanglingIniLink,   // a symbolic link named Vigilon.ini to nothing
    LowerCaseIni,      // vigilon.ini: another name
    BuildTreeMarker,   // the file the build writes into its bin/ folder
    IniInCurrentFolder // Vigilon.ini only in the current folder
};

bool Touch(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write("[Charge]\r\nChargedUnits=5\r\n") > 0;
}

} // namespace

Q_DECLARE_METATYPE(TBeside)

class TestSettingsLocation : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void runningFromTheBuildTreeIsPortable();
};

void TestSettingsLocation::rule_data() {
    QTest::addColumn<TBeside>("beside");
    QTest::addColumn<QString>("configHome"); // "~" stands for the test's HOME
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("settingsFolder"); // "@" stands for the program's folder
    QTest::addColumn<QString>("dataFolder");

    const QString unset;
    QTest::newRow("installed: XDG variables unset")
        << TBeside::Nothing << unset << unset << true << "~/.config/vigilon"
        << "~/.local/share/vigilon";
    QTest::newRow("installed: XDG variables set") << TBeside::Nothing << "/srv/u/conf"
                                                  << "/srv/u/data" << true << "/srv/u/conf/vigilon"
                                                  << "/srv/u/data/vigilon";
    QTest::newRow("installed: trailing separators dropped")
        << TBeside::Nothing << "/srv/u/conf//"
        << "/srv/u/data/" << true << "/srv/u/conf/vigilon"
        << "/srv/u/data/vigilon";
    QTest::newRow("installed: relative XDG values count as unset")
        << TBeside::Nothing << "conf"
        << "./data" << true << "~/.config/vigilon"
        << "~/.local/share/vigilon";
    QTest::newRow("installed: another name than Vigilon.ini does not count")
        << TBeside::LowerCaseIni << unset << unset << true << "~/.config/vigilon"
        << "~/.local/share/vigilon";
    QTest::newRow("installed: the current folder plays no part")
        << TBeside::IniInCurrentFolder << unset << unset << true << "~/.config/vigilon"
        << "~/.local/share/vigilon";
    QTest::newRow("portable: Vigilon.ini beside the program") << TBeside::IniFile << "/srv/u/conf"
                                                              << "/srv/u/data" << false << "@"
                                                              << "@";
    QTest::newRow("portable: read-only folder and file") << TBeside::ReadOnlyIni << "/srv/u/conf"
                                                         << "/srv/u/data" << false << "@"
                                                         << "@";
    QTest::newRow("portable: a folder named Vigilon.ini")
        << TBeside::IniFolder << unset << unset << false << "@"
        << "@";
    QTest::newRow("portable: a dangling link named Vigilon.ini")
        << TBeside::DanglingIniLink << unset << unset << false << "@"
        << "@";
    QTest::newRow("portable: build tree") << TBeside::BuildTreeMarker << "/srv/u/conf"
                                          << "/srv/u/data" << false << "@"
                                          << "@";
}

void TestSettingsLocation::rule() {
    QFETCH(TBeside, beside);
    QFETCH(QString, configHome);
    QFETCH(QString, dataHome);
    QFETCH(bool, installed);
    QFETCH(QString, settingsFolder);
    QFETCH(QString, dataFolder);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString program = root.filePath(QStringLiteral("bin"));
    const QString home = root.filePath(QStringLiteral("home"));
    const QString current = root.filePath(QStringLiteral("current"));
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(home) && QDir().mkpath(current));
    const QString ini = program + QStringLiteral("/Vigilon.ini");
    switch (beside) {
    case TBeside::Nothing:
        break;
    case TBeside::IniFile:
        QVERIFY(Touch(ini));
        break;
    case TBeside::ReadOnlyIni:
        QVERIFY(Touch(ini));
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup));
        break;
    case TBeside::IniFolder:
        QVERIFY(QDir().mkdir(ini));
        break;
    case TBeside::DanglingIniLink:
        QVERIFY(QFile::link(root.filePath(QStringLiteral("gone")), ini));
        break;
    case TBeside::LowerCaseIni:
        QVERIFY(Touch(program + QStringLiteral("/vigilon.ini")));
        break;
    case TBeside::BuildTreeMarker:
        QVERIFY(Touch(program + QLatin1Char('/') + BuildTreeMarkerName()));
        break;
    case TBeside::IniInCurrentFolder:
        QVERIFY(Touch(current + QStringLiteral("/Vigilon.ini")));
        break;
    }
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current));

    const auto expand = [&](QString path) {
        if (path == QLatin1String("@"))
            return program;
        return path.replace(QLatin1Char('~'), home);
    };
    // The program's folder may come with a trailing separator.
    for (const QString& programFolder : {program, program + QLatin1Char('/')}) {
        const TSettingsLocation location =
            DecideSettingsLocation({programFolder, home, configHome, dataHome});
        QCOMPARE(location.Installed, installed);
        QCOMPARE(location.SettingsFolder, expand(settingsFolder));
        QCOMPARE(location.DataFolder, expand(dataFolder));
        QCOMPARE(location.SettingsFile(), expand(settingsFolder) + QStringLiteral("/Vigilon.ini"));
    }
    // The rule only looks: it makes no folder.
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.config")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local")));

    QVERIFY(QDir::setCurrent(previous));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// This test runs from the build tree's bin/ folder, which holds no
// Vigilon.ini: the build's marker alone must make it portable, whatever the
// XDG variables say.
void TestSettingsLocation::runningFromTheBuildTreeIsPortable() {
    const QString bin = QCoreApplication::applicationDirPath();
    QVERIFY2(QFileInfo::exists(bin + QLatin1Char('/') + BuildTreeMarkerName()),
             "the build writes its marker into the programs' folder");
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    qputenv("XDG_CONFIG_HOME", elsewhere.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", elsewhere.path().toLocal8Bit());
    const TSettingsLocation location = SettingsLocation();
    QVERIFY(!location.Installed);
    QCOMPARE(location.SettingsFile(), bin + QStringLiteral("/Vigilon.ini"));
    QCOMPARE(location.DataFolder, bin);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_SettingsLocation.moc"
