#pragma once

// The settings record and the component that reads it from and writes it to
// the settings file beside the program. The file is the only store: every
// read of CurrentConfig reads the file, every assignment writes all keys.

#include <QObject>
#include <QString>
#include <cstdint>

// The settings of Vigilon, a plain value record. A default-constructed record
// holds zeros, false and empty texts; DefaultMonitorConfig() gives the values
// that a missing settings file reads as.
struct TMonitorConfig {
    // [Charge]
    int32_t ChargedUnits = 0;
    int32_t ChargeFactor = 0;
    QString ChargeType;
    // [DateTime]
    bool SetISDNTime = false;
    int32_t Century = 0;
    // [Logging]
    bool AutoSaveCallerList = false;
    QString CallerListFile;
    bool AutoSaveMainLog = false;
    QString MainLogFile;
    bool AutoSaveConnectionSummary = false;
    QString ConnectionSummaryFile;
    // [Misc]
    bool ShowIncomingCalls = false;
    bool AutoCloseCallBox = false;
    int32_t AutoCloseTime = 0;
    bool AutoAddUnknownNumbers = false;
    bool AdvancedMainLogging = false;
    // [Language]
    int32_t Language = 0;
    // [Sound]
    bool PlayFileOnIncomingCall = false;
    QString IncomingCallPlayFile;
    bool PlayFileOnConnection = false;
    QString ConnectionPlayFile;
    bool PlayFileOnChargeCost = false;
    QString ChargeCostPlayFile;

    bool operator==(const TMonitorConfig&) const = default;
};

// The record that a missing settings file reads as.
TMonitorConfig DefaultMonitorConfig();

// The full path of a file in the settings folder: Folder (when empty, the
// folder SettingsLocation() picks), a path separator, then Name as given.
QString ProgramFolderFile(const QString& Folder, const QString& Name);

class TConfigRead : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString IniFileName READ IniFileName WRITE SetIniFileName)
public:
    explicit TConfigRead(QObject* AOwner);

    // The settings file's name relative to the program's folder.
    const QString& IniFileName() const { return FIniFileName; }
    void SetIniFileName(const QString& Value) { FIniFileName = Value; }

    // The folder that holds the settings file. Empty (the default) means the
    // folder of the running executable; tests set a temporary folder here.
    const QString& BaseFolder() const { return FBaseFolder; }
    void SetBaseFolder(const QString& Value) { FBaseFolder = Value; }

    // The settings file's full path, built anew from BaseFolder and IniFileName.
    QString FileName() const;

    // Reads every key from the file (defaults for what is missing or not a
    // number) and returns a new record.
    TMonitorConfig CurrentConfig() const;
    // Writes every key of Value to the file in one atomic replacement; other
    // sections and keys of the file stay as they are. Throws EWriteError
    // ("Unable to write to <full path>") when the file cannot be written, and
    // EIniEntryError when a text holds a line break; the file is then unchanged.
    void SetCurrentConfig(const TMonitorConfig& Value);

private:
    QString FIniFileName;
    QString FBaseFolder;
};
