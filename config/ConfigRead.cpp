/*
 * Turns the settings file into a TMonitorConfig record and back by walking ConfigTable, so a new
 * setting needs a field and a table row but no code here. Each read loads the file again and each
 * write covers the whole table in one Update; no record is cached. ReadEntry and EncodeEntry
 * choose the text form by the kind of field and have to stay each other's inverse.
 */
#include "ConfigRead.h"

#include "IniFile.h"

#include <QCoreApplication>

#include <array>
#include <variant>

namespace {

using configtable::TOverloaded;

// Reads one row from the file's text into Config; Value is the key's value,
// or none when the key is missing.
void ReadEntry(const TConfigEntry& entry, const std::optional<QByteArray>& value,
               TMonitorConfig& config) {
    std::visit(TOverloaded{
                   [&](const TIntegerField& f) { config.*f.Member = IniInteger(value, f.Default); },
                   [&](const TBooleanField& f) { config.*f.Member = IniBool(value, f.Default); },
                   [&](const TTextField& f) {
                       // A key that is present but has no text gives an empty text; the default
                       // stands in for a missing key.
                       config.*f.Member =
                           value ? QString::fromLocal8Bit(*value) : QString::fromLatin1(f.Default);
                   },
               },
               entry.Field);
}

QByteArray EncodeEntry(const TConfigEntry& entry, const TMonitorConfig& config) {
    return std::visit(
        TOverloaded{
            [&](const TIntegerField& f) { return QByteArray::number(config.*f.Member); },
            [&](const TBooleanField& f) { return QByteArray(config.*f.Member ? "1" : "0"); },
            [&](const TTextField& f) { return (config.*f.Member).toLocal8Bit(); },
        },
        entry.Field);
}

} // namespace

TMonitorConfig DefaultMonitorConfig() {
    TMonitorConfig config;
    for (const TConfigEntry& entry : ConfigTable)
        ReadEntry(entry, std::nullopt, config);
    return config;
}

QString ProgramFolderFile(const QString& Folder, const QString& Name) {
    QString path = Folder.isEmpty() ? QCoreApplication::applicationDirPath() : Folder;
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
        keys[i] = {ConfigTable[i].Section, ConfigTable[i].Key};
    // One Load serves all keys, so the record shows a single state of the file. The values are
    // taken by the index of their key, which is the table's order.
    const auto values = TIniFile(FileName()).Load().Values(keys);
    TMonitorConfig config;
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        ReadEntry(ConfigTable[i], values[qsizetype(i)], config);
    return config;
}

void TConfigRead::SetCurrentConfig(const TMonitorConfig& Value) {
    // The copy keeps the written values fixed even if the caller's record changes while Update
    // runs.
    const TMonitorConfig config = Value;
    TIniFile(FileName()).Update([&](TIniText& text) {
        for (const TConfigEntry& entry : ConfigTable)
            text.SetValue(entry.Section, entry.Key, EncodeEntry(entry, config));
    });
}
