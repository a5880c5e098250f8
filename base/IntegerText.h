#pragma once

// Whole numbers written as text, the one reader for every place that takes
// one: the settings file's values and the build number of the version block.

#include <QByteArrayView>

#include <cstdint>
#include <optional>

enum class TIntegerSyntax {
    // An optional sign ("-" or "+") and decimal digits, nothing else.
    Decimal,
    // Decimal as above, or hexadecimal: "0x"/"0X" followed by at least one
    // hex digit, or "$" followed by hex digits (no sign).
    DecimalOrHex,
};

// The 32-bit signed value of Text; none when Text is empty, holds anything
// the syntax does not allow (blanks included), or lies outside the range.
std::optional<int32_t> ParseInt32(QByteArrayView Text, TIntegerSyntax Syntax);
