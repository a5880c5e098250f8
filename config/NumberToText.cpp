/*
 * Turns a number or MSN into a name by looking it up in its section of the settings file. Both
 * public lookups end in Lookup, which tries the table, then FOtherNames for remote numbers only,
 * and finally falls back to the number itself.
 */
#include "NumberToText.h"

#include "ConfigRead.h"
#include "IniFile.h"
#include "TextBytes.h"

TNumberToText::TNumberToText(QObject* AOwner) : QObject(AOwner) {}

QString TNumberToText::FileName() const {
    return ProgramFolderFile(FBaseFolder, FIniFileName);
}

QByteArray TNumberToText::NumberToText(const QByteArray& Number, bool AutoAdd) {
    return Lookup(NumberMappingSection, Number, AutoAdd);
}

QByteArray TNumberToText::MSNToText(const QByteArray& MSN, bool AutoAdd) {
    return Lookup(MSNMappingSection, MSN, AutoAdd);
}

bool TNumberToText::IsStorableNumber(QByteArrayView Number) {
    if (Number.isEmpty())
        return false;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    // The emptiness test above is what makes front() and back() valid here.
    if (isBlank(Number.front()) || isBlank(Number.back()) || Number.front() == ';')
        return false;
    for (const char c : Number)
        if (IsControlByte(uint8_t(c)) || c == '=' || c == '[' || c == ']')
            return false;
    return true;
}

QByteArray TNumberToText::Lookup(const char* Section, const QByteArray& Number, bool AutoAdd) {
    // An empty number has no name and is never stored.
    if (Number.isEmpty())
        return {};
    TIniFile file(FileName());
    const QByteArray name = file.ReadString(Section, Number, QByteArrayView(""));
    const bool others = FOtherNames && qstrcmp(Section, NumberMappingSection) == 0;
    // With FOtherNames set, an entry 123=123 does not end the search. If the other names have
    // nothing either, 123 is returned, and it is not written again because its stored name is not
    // empty.
    if (!name.isEmpty() && !(others && name == Number))
        return name;
    if (others)
        if (QByteArray other = FOtherNames(Number); !other.isEmpty())
            return other;
    if (AutoAdd && name.isEmpty() && IsStorableNumber(Number))
        file.WriteString(Section, Number, Number);
    return Number;
}
