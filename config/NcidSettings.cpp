#include "NcidSettings.h"

#include "IniFile.h"

TNcidSettings TNcidSettings::Read(const QString& Path) {
    const TIniFile file(Path);
    TNcidSettings s;
    s.Listen = file.ReadText(Section, "Listen", QString()).trimmed();
    return s;
}

void TNcidSettings::Write(const QString& Path, const TNcidSettings& Old, const TNcidSettings& New) {
    TIniFile file(Path);
    if (New.Listen != Old.Listen || file.ValueExists(Section, "Listen"))
        file.WriteText(Section, "Listen", New.Listen);
}

namespace {

std::optional<quint16> PortOf(const QString& Text) {
    bool ok = false;
    const uint port = Text.toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<TListenAddress> ParseListenAddress(const QString& Listen, QString& Why) {
    const QString text = Listen.trimmed();
    TListenAddress result;
    if (text.isEmpty()) {
        Why = QStringLiteral("no address");
        return std::nullopt;
    }
    bool digits = true;
    for (const QChar c : text)
        digits = digits && c.isDigit();
    if (digits) {
        const auto port = PortOf(text);
        if (!port) {
            Why = QStringLiteral("port out of range");
            return std::nullopt;
        }
        result.Address = QHostAddress(QHostAddress::LocalHost);
        result.Port = *port;
        return result;
    }
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        // [IPv6]:port or [IPv6]
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            Why = QStringLiteral("no closing bracket");
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                Why = QStringLiteral("text after the address");
                return std::nullopt;
            }
            port = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        result.Address = QHostAddress(QHostAddress::LocalHost);
    else if (!result.Address.setAddress(host)) {
        Why = QStringLiteral("not an address");
        return std::nullopt;
    }
    result.Port = TNcidSettings::DefaultPort;
    if (!port.isNull()) {
        const auto value = PortOf(port);
        if (!value) {
            Why = QStringLiteral("not a port");
            return std::nullopt;
        }
        result.Port = *value;
    }
    return result;
}
