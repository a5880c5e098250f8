#include "TextBytes.h"

QByteArray EscapeControlBytes(QByteArrayView Bytes) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(Bytes.size());
    for (const char c : Bytes) {
        const auto octet = uint8_t(c);
        if (IsControlByte(octet)) {
            text.append("\\x", 2);
            text.append(HexDigits[octet >> 4]);
            text.append(HexDigits[octet & 0x0F]);
        } else {
            text.append(c);
        }
    }
    return text;
}
