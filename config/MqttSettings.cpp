#include "MqttSettings.h"

#include "IniFile.h"

#include <QSysInfo>

namespace {

struct TTextKey {
    const char* Key;
    QString TMqttSettings::*Field;
};

// Both reading and writing walk this table (Port and Discovery apart).
constexpr TTextKey TextKeys[] = {
    {"Host", &TMqttSettings::Host},
    {"User", &TMqttSettings::User},
    {"PasswordFile", &TMqttSettings::PasswordFile},
    {"CaFile", &TMqttSettings::CaFile},
    {"TopicPrefix", &TMqttSettings::TopicPrefix},
    {"ClientId", &TMqttSettings::ClientId},
};

} // namespace

quint16 TMqttSettings::EffectivePort() const {
    return Port > 0 && Port <= 65535 ? quint16(Port) : quint16(1883);
}

QString TMqttSettings::EffectiveTopicPrefix() const {
    QString prefix = TopicPrefix.trimmed();
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix.isEmpty() ? QStringLiteral("vigilon") : prefix;
}

QString TMqttSettings::EffectiveClientId() const {
    const QString id = ClientId.trimmed();
    if (!id.isEmpty())
        return id;
    const QString host = QSysInfo::machineHostName();
    return QStringLiteral("vigilon-") + (host.isEmpty() ? QStringLiteral("host") : host);
}

TMqttSettings TMqttSettings::Read(const QString& Path) {
    const TIniFile file(Path);
    TMqttSettings s;
    for (const TTextKey& key : TextKeys)
        s.*key.Field = file.ReadText(Section, key.Key, s.*key.Field);
    s.Port = file.ReadInteger(Section, "Port", s.Port);
    s.Discovery = file.ReadBool(Section, "Discovery", s.Discovery);
    return s;
}

void TMqttSettings::Write(const QString& Path, const TMqttSettings& Old, const TMqttSettings& New) {
    TIniFile file(Path);
    for (const TTextKey& key : TextKeys)
        if (New.*key.Field != Old.*key.Field || file.ValueExists(Section, key.Key))
            file.WriteText(Section, key.Key, New.*key.Field);
    if (New.Port != Old.Port || file.ValueExists(Section, "Port"))
        file.WriteInteger(Section, "Port", New.Port);
    if (New.Discovery != Old.Discovery || file.ValueExists(Section, "Discovery"))
        file.WriteBool(Section, "Discovery", New.Discovery);
}
