#include "ConfigRead.h"

#include "IniFile.h"
#include "SettingsLocation.h"

#include <array>
#include <variant>

namespace {

// How a field is kept in the file: integers as decimal text (read also as
// "0x"/"$" hex), Booleans as "1"/"0" (read as integers, non-zero is true),
// texts as they are.
struct IntegerField {
    int32_t TMonitorConfig::*member;
    int32_t defaultValue;
};
struct BooleanField {
    bool TMonitorConfig::*member;
    bool defaultValue;
};
struct TextField {
    QString TMonitorConfig::*member;
    const char* defaultValue;
};

struct ConfigEntry {
    const char* section;
    const char* key;
    std::variant<IntegerField, BooleanField, TextField> field;
};

// Every key has the name of its field.
// clang-format off
#define VIGILON_INTEGER(section, field, value) \
    ConfigEntry{section, #field, IntegerField{&TMonitorConfig::field, value}}
#define VIGILON_BOOLEAN(section, field, value) \
    ConfigEntry{section, #field, BooleanField{&TMonitorConfig::field, value}}
#define VIGILON_TEXT(section, field, value) \
    ConfigEntry{section, #field, TextField{&TMonitorConfig::field, value}}
// clang-format on

// The settings record in the file, in the order in which it is read and
// written; a file written from nothing holds its sections in this order.
constexpr std::array ConfigTable{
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
static_assert(ConfigTable.size() == 23, "every field of TMonitorConfig has one row");

#undef VIGILON_INTEGER
#undef VIGILON_BOOLEAN
#undef VIGILON_TEXT

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Reads one row from the file's text into Config; Value is the key's value,
// or none when the key is missing.
void ReadEntry(const ConfigEntry& entry, const std::optional<QByteArray>& value,
               TMonitorConfig& config) {
    std::visit(Overloaded{
                   [&](const IntegerField& f) {
                       config.*f.member = value ? ParseIniInteger(*value).value_or(f.defaultValue)
                                                : f.defaultValue;
                   },
                   [&](const BooleanField& f) {
                       const int32_t d = f.defaultValue ? 1 : 0;
                       config.*f.member = (value ? ParseIniInteger(*value).value_or(d) : d) != 0;
                   },
                   [&](const TextField& f) {
                       config.*f.member = value ? QString::fromLocal8Bit(*value)
                                                : QString::fromLatin1(f.defaultValue);
                   },
               },
               entry.field);
}

QByteArray EncodeEntry(const ConfigEntry& entry, const TMonitorConfig& config) {
    return std::visit(
        Overloaded{
            [&](const IntegerField& f) { return QByteArray::number(config.*f.member); },
            [&](const BooleanField& f) { return QByteArray(config.*f.member ? "1" : "0"); },
            [&](const TextField& f) { return (config.*f.member).toLocal8Bit(); },
        },
        entry.field);
}

} // namespace

TMonitorConfig DefaultMonitorConfig() {
    TMonitorConfig config;
    for (const ConfigEntry& entry : ConfigTable)
        ReadEntry(entry, std::nullopt, config);
    return config;
}

QString ProgramFolderFile(const QString& Folder, const QString& Name) {
    QString path = Folder.isEmpty() ? SettingsLocation().SettingsFolder : Folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + Name;
}

TConfigRead::TConfigRead(QObject* AOwner) : QObject(AOwner) {}

QString TConfigRead::FileName() const {
    return ProgramFolderFile(FBaseFolder, FIniFileName);
}

TMonitorConfig TConfigRead::CurrentConfig() const {
    std::array<TIniKey, ConfigTable.size()> keys;
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        keys[i] = {ConfigTable[i].section, ConfigTable[i].key};
    const auto values = TIniFile(FileName()).Load().Values(keys);
    TMonitorConfig config;
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        ReadEntry(ConfigTable[i], values[qsizetype(i)], config);
    return config;
}

void TConfigRead::SetCurrentConfig(const TMonitorConfig& Value) {
    const TMonitorConfig config = Value;
    TIniFile(FileName()).Update([&](TIniText& text) {
        for (const ConfigEntry& entry : ConfigTable)
            text.SetValue(entry.section, entry.key, EncodeEntry(entry, config));
    });
}
