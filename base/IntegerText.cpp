/*
 * Reads the text in one pass: a prefix or sign picks base and sign, then each digit is folded into
 * a 64-bit value that is checked against the limit at once.
 */
#include "IntegerText.h"

#include <limits>

std::optional<int32_t> ParseInt32(QByteArrayView Text, TIntegerSyntax Syntax) {
    int base = 10;
    bool negative = false;
    qsizetype i = 0;
    const bool hex = Syntax == TIntegerSyntax::DecimalOrHex;
    if (hex && Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (hex && Text.startsWith('$')) {
        base = 16;
        i = 1;
    } else if (Text.startsWith('-') || Text.startsWith('+')) {
        negative = Text[0] == '-';
        i = 1;
    }
    // Stops empty text and a lone "-", "+" or "$"; "0x" alone fails later, at its "x".
    if (i == Text.size())
        return std::nullopt;
    // The magnitude may reach 2^31 only for a negative decimal number.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0);
    int64_t value = 0;
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    return int32_t(negative ? -value : value);
}
