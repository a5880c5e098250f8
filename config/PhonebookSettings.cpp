#include "PhonebookSettings.h"

#include "IniFile.h"

#include <QLocale>

namespace {

struct TKey {
    const char* Section;
    const char* Key;
    QString TPhonebookSettings::*Field;
};

// Both reading and writing walk this table.
constexpr TKey Keys[] = {
    {TPhonebookSettings::NumbersSection, "Country", &TPhonebookSettings::Country},
    {TPhonebookSettings::NumbersSection, "AreaCode", &TPhonebookSettings::AreaCode},
    {TPhonebookSettings::PhonebooksSection, "VCardPaths", &TPhonebookSettings::VCardPaths},
    {TPhonebookSettings::PhonebooksSection, "CardDavUrl", &TPhonebookSettings::CardDavUrl},
    {TPhonebookSettings::PhonebooksSection, "CardDavUser", &TPhonebookSettings::CardDavUser},
    {TPhonebookSettings::PhonebooksSection, "CardDavPasswordFile",
     &TPhonebookSettings::CardDavPasswordFile},
};

bool IsCountryCode(const QString& Code) {
    return Code.size() == 2 && Code.at(0).isLetter() && Code.at(1).isLetter() &&
           Code.at(0).unicode() < 128 && Code.at(1).unicode() < 128;
}

} // namespace

QString TPhonebookSettings::EffectiveCountry() const {
    const QString given = Country.trimmed().toUpper();
    if (IsCountryCode(given))
        return given;
    const QString system = QLocale::territoryToCode(QLocale::system().territory()).toUpper();
    return IsCountryCode(system) ? system : QStringLiteral("DE");
}

QStringList TPhonebookSettings::VCardPathList() const {
    QStringList paths;
    for (const QString& part : VCardPaths.split(QLatin1Char(';'))) {
        const QString path = part.trimmed();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

TPhonebookSettings TPhonebookSettings::Read(const QString& Path) {
    const TIniFile file(Path);
    TPhonebookSettings s;
    s.Enabled = file.SectionExists(NumbersSection) || file.SectionExists(PhonebooksSection);
    for (const TKey& key : Keys)
        s.*key.Field = file.ReadText(key.Section, key.Key, QString());
    return s;
}

void TPhonebookSettings::Write(const QString& Path, const TPhonebookSettings& Old,
                               const TPhonebookSettings& New) {
    TIniFile file(Path);
    for (const TKey& key : Keys)
        if (New.*key.Field != Old.*key.Field || file.ValueExists(key.Section, key.Key))
            file.WriteText(key.Section, key.Key, New.*key.Field);
}
