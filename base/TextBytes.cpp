/*
 * Builds escaped copies of byte strings, one escaping control bytes alone, the other everything
 * that is not a number byte.
 */
#include "TextBytes.h"

QByteArray EscapeControlBytes(QByteArrayView Bytes) {
    QByteArray text;
    text.reserve(Bytes.size());
    PutEscaped(Bytes, [&text](char c) { text.append(c); });
    return text;
}

QByteArray EscapeNumber(QByteArrayView Bytes) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(Bytes.size());
    for (const char c : Bytes) {
        const auto octet = uint8_t(c);
        if (IsNumberByte(octet)) {
            text.append(c);
        } else {
            // High four bits first: a blank (0x20) becomes "\x20", and a backslash "\x5C", so
            // input cannot imitate an escape.
            text.append('\\')
                .append('x')
                .append(HexDigits[octet >> 4])
                .append(HexDigits[octet & 0x0F]);
        }
    }
    return text;
}
