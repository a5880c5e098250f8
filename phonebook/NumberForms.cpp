/*
 * Reduces a telephone number as written to one E.164 key, so that different spellings of it
 * compare equal. The constructor settles the region, its trunk prefix and the area code once.
 * Canonical then filters the bytes, decides whether the digits are international, national or
 * local, lets libphonenumber parse them and hands out a key if the result is a valid number. An
 * empty result means that the number has no key.
 */
#include "NumberForms.h"

#include <phonenumbers/phonenumberutil.h>
#include <phonenumbers/shortnumberinfo.h>

namespace phonebook {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '-' || c == '/' || c == '.' || c == '(' || c == ')';
}

} // namespace

TNumberForms::TNumberForms(const QString& Country, const QString& AreaCode)
    : FRegion(Country.trimmed().toUpper().toStdString()),
      FShort(std::make_unique<i18n::phonenumbers::ShortNumberInfo>()) {
    PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
    // A country code of 0 means that libphonenumber does not know the region; the prefix and the
    // parses then go by DE.
    if (util->GetCountryCodeForRegion(FRegion) == 0)
        FRegion = "DE";
    util->GetNddPrefixForRegion(FRegion, true, &FTrunkPrefix);
    for (const QChar c : AreaCode)
        if (c.isDigit() && c.unicode() < 128)
            FAreaCode.push_back(char(c.unicode()));
    // Canonical puts the trunk prefix in front itself: "030" is kept as "30", or a local number
    // would start with "0030".
    if (!FTrunkPrefix.empty() && FAreaCode.starts_with(FTrunkPrefix))
        FAreaCode.erase(0, FTrunkPrefix.size());
}

// Defined here because the header only declares ShortNumberInfo, and unique_ptr needs the full
// type to delete it.
TNumberForms::~TNumberForms() = default;

QByteArray TNumberForms::Canonical(QByteArrayView Number) const {
    std::string digits;
    bool plus = false;
    for (const char c : Number) {
        if (c >= '0' && c <= '9') {
            if (digits.size() >= size_t(MaxDigits))
                return {};
            digits.push_back(c);
        } else if (c == '+' && digits.empty() && !plus) {
            plus = true;
        } else if (!IsSeparator(c)) {
            return {};
        }
    }
    if (digits.empty())
        return {};

    PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (plus) {
        if (util->Parse("+" + digits, "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
            return {};
    } else {
        // This parse records country_code_source, which tells "0049..." from "030..." although
        // both begin with the trunk prefix "0".
        if (util->ParseAndKeepRawInput(digits, FRegion, &number) !=
            PhoneNumberUtil::NO_PARSING_ERROR)
            return {};
        const bool international =
            number.country_code_source() == PhoneNumber::FROM_NUMBER_WITH_IDD;
        const bool national = !FTrunkPrefix.empty() && digits.starts_with(FTrunkPrefix);
        if (!international && !national) {
            // Dialled without the trunk prefix: a short number, an internal
            // extension, or a local number that lacks its area code.
            if (int(digits.size()) < MinLocalDigits ||
                FShort->IsValidShortNumberForRegion(number, FRegion))
                return {};
            // Where the trunk prefix is not 0 (1 in North America, 8 in
            // Russia), national numbers are commonly written without it.
            const bool validAsNational = FTrunkPrefix != "0" && util->IsValidNumber(number);
            // With DE and area code 30, "1234567" is parsed again as "0301234567" and gives
            // "+49301234567".
            if (!FTrunkPrefix.empty() && !validAsNational) {
                if (FAreaCode.empty())
                    return {};
                number.Clear();
                if (util->Parse(FTrunkPrefix + FAreaCode + digits, FRegion, &number) !=
                    PhoneNumberUtil::NO_PARSING_ERROR)
                    return {};
            }
        }
    }
    if (!util->IsValidNumber(number))
        return {};
    std::string e164;
    util->Format(number, PhoneNumberUtil::E164, &e164);
    return QByteArray::fromStdString(e164);
}

} // namespace phonebook
