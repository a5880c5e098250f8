#pragma once

// The canonical (E.164) form of a telephone number, through libphonenumber:
// numbers in every written form ("+49 30 1234567", "0049301234567",
// "030/123 45 67", "1234567" dialled without the area code) come to one key.
// Short numbers (110, 116117), internal extensions and numbers libphonenumber
// does not take as valid have no canonical form and match only as written.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <string>

namespace i18n::phonenumbers {
class ShortNumberInfo;
}

namespace phonebook {

class TNumberForms {
public:
    // Local numbers with fewer digits than this are internal extensions.
    static constexpr int MinLocalDigits = 4;
    // Longer numbers are no telephone numbers (E.164 allows 15 digits, plus
    // an international prefix).
    static constexpr int MaxDigits = 20;

    // Country: ISO 3166 code (e.g. "DE"); AreaCode: what local numbers lack,
    // with or without the trunk prefix ("30" or "030").
    TNumberForms(const QString& Country, const QString& AreaCode);
    ~TNumberForms();
    TNumberForms(const TNumberForms&) = delete;
    TNumberForms& operator=(const TNumberForms&) = delete;

    // "+<country code><number>", or empty when Number has no canonical form.
    // Blanks, '-', '/', '.' and brackets are written separators; any other
    // byte but digits and a leading '+' makes a number that only matches as
    // written.
    QByteArray Canonical(QByteArrayView Number) const;

    QString Region() const { return QString::fromStdString(FRegion); }

private:
    std::string FRegion;
    std::string FTrunkPrefix; // "0" in DE; empty where the country has none
    std::string FAreaCode;    // digits, without the trunk prefix
    std::unique_ptr<i18n::phonenumbers::ShortNumberInfo> FShort;
};

} // namespace phonebook
