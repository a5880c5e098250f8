#pragma once

// The settings record and the component that reads it from and writes it to
// the settings file beside the program. The file is the only store: every
// read of CurrentConfig reads the file, every assignment writes all keys.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <variant>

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

// ------------------------------------------------------- the settings table

// How a field is kept in the file: integers as decimal text (read also as
// "0x"/"$" hex), Booleans as "1"/"0" (read as integers, non-zero is true),
// texts as they are.
struct TIntegerField {
    int32_t TMonitorConfig::*Member;
    int32_t Default;
};
struct TBooleanField {
    bool TMonitorConfig::*Member;
    bool Default;
};
struct TTextField {
    QString TMonitorConfig::*Member;
    const char* Default;
};

// One row of the settings table: where a field of TMonitorConfig lives in the
// file and how it is kept there. Every key has the name of its field.
struct TConfigEntry {
    const char* Section;
    const char* Key;
    std::variant<TIntegerField, TBooleanField, TTextField> Field;
};

// clang-format off
#define VIGILON_INTEGER(section, field, value) \
    TConfigEntry{section, #field, TIntegerField{&TMonitorConfig::field, value}}
#define VIGILON_BOOLEAN(section, field, value) \
    TConfigEntry{section, #field, TBooleanField{&TMonitorConfig::field, value}}
#define VIGILON_TEXT(section, field, value) \
    TConfigEntry{section, #field, TTextField{&TMonitorConfig::field, value}}
// clang-format on

// The settings record in the file, one row per field, in the order in which
// the keys are read and written; a file written from nothing holds its
// sections in this order. Reading, writing, the preferences dialog and the
// tests all walk this table.
inline constexpr std::array ConfigTable{
    VIGILON_INTEGER("Charge", ChargedUnits, 0),
    VIGILON_INTEGER("Charge", ChargeFactor, 12),
    VIGILON_TEXT("Charge", ChargeType, "DM"),
    VIGILON_BOOLEAN("DateTime", SetISDNTime, false),
    VIGILON_INTEGER("DateTime", Century, 1900),
    VIGILON_BOOLEAN("Logging", AutoSaveCallerList, false),
    VIGILON_TEXT("Logging", CallerListFile, ""),
    VIGILON_BOOLEAN("Logging", AutoSaveMainLog, false),
    VIGILON_TEXT("Logging", MainLogFile, ""),
    VIGILON_BOOLEAN("Logging", AutoSaveConnectionSummary, false),
    VIGILON_TEXT("Logging", ConnectionSummaryFile, ""),
    VIGILON_BOOLEAN("Misc", ShowIncomingCalls, false),
    VIGILON_BOOLEAN("Misc", AutoCloseCallBox, false),
    VIGILON_INTEGER("Misc", AutoCloseTime, 10),
    VIGILON_BOOLEAN("Misc", AutoAddUnknownNumbers, false),
    VIGILON_BOOLEAN("Misc", AdvancedMainLogging, false),
    VIGILON_INTEGER("Language", Language, 0),
    VIGILON_BOOLEAN("Sound", PlayFileOnIncomingCall, false),
    VIGILON_TEXT("Sound", IncomingCallPlayFile, ""),
    VIGILON_BOOLEAN("Sound", PlayFileOnConnection, false),
    VIGILON_TEXT("Sound", ConnectionPlayFile, ""),
    VIGILON_BOOLEAN("Sound", PlayFileOnChargeCost, false),
    VIGILON_TEXT("Sound", ChargeCostPlayFile, ""),
};

#undef VIGILON_INTEGER
#undef VIGILON_BOOLEAN
#undef VIGILON_TEXT

namespace configtable {

// Visits the kinds of a row with one lambda each.
template <class... Ts> struct TOverloaded : Ts... { using Ts::operator()...; };
template <class... Ts> TOverloaded(Ts...) -> TOverloaded<Ts...>;

// Stands for any field in an aggregate initializer, to count the fields.
struct TAnyField {
    template <class T> operator T() const;
};

// The number of fields of the aggregate T: the most initializers it takes.
template <class T, class... Fields> consteval size_t FieldCount() {
    if constexpr (requires { T{Fields{}..., TAnyField{}}; })
        return FieldCount<T, Fields..., TAnyField>();
    else
        return sizeof...(Fields);
}

// Whether no two rows name the same field.
consteval bool EachFieldOnce() {
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        for (size_t j = i + 1; j < ConfigTable.size(); ++j)
            if (ConfigTable[i].Field.index() == ConfigTable[j].Field.index() &&
                std::visit(
                    [&](const auto& a) {
                        return a.Member ==
                               std::get<std::decay_t<decltype(a)>>(ConfigTable[j].Field).Member;
                    },
                    ConfigTable[i].Field))
                return false;
    return true;
}

} // namespace configtable

static_assert(ConfigTable.size() == configtable::FieldCount<TMonitorConfig>() &&
                  configtable::EachFieldOnce(),
              "every field of TMonitorConfig has exactly one row of the settings table");

// The record that a missing settings file reads as.
TMonitorConfig DefaultMonitorConfig();

// The full path of a file in the settings folder: Folder (when empty, the
// folder of the running executable), a path separator, then Name as given.
QString ProgramFolderFile(const QString& Folder, const QString& Name);

class TConfigRead : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString IniFileName READ IniFileName WRITE SetIniFileName)
public:
    explicit TConfigRead(QObject* AOwner);

    // The settings file's name relative to the program's folder.
    const QString& IniFileName() const { return FIniFileName; }
    void SetIniFileName(const QString& Value) { FIniFileName = Value; }

    // The folder that holds the settings file, as the program worked it out
    // at start (SettingsLocation). Empty (the default) means the folder of
    // the running executable; tests set a temporary folder here.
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
