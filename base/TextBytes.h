#pragma once

// Bytes from the network as text: the one rule for every line we write (the
// decoder's lines, the debug screen, logs, lists, the pop-up, error texts).

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// A byte that would break a text line: 0x00-0x1F and 0x7F. Every line we
// write shows it as "\xNN" with two upper-case hex digits, so a number from
// the network can never split or forge a line.
constexpr bool IsControlByte(uint8_t Octet) {
    return Octet < 0x20 || Octet == 0x7F;
}

// Bytes as line text, handed to Put one character at a time: control bytes
// escaped, every other byte as it is.
template <class TPut> void PutEscaped(QByteArrayView Bytes, TPut&& Put) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    for (const char c : Bytes) {
        const auto octet = uint8_t(c);
        if (IsControlByte(octet)) {
            Put('\\');
            Put('x');
            Put(HexDigits[octet >> 4]);
            Put(HexDigits[octet & 0x0F]);
        } else {
            Put(c);
        }
    }
}

// Bytes as line text: control bytes escaped, every other byte as it is.
QByteArray EscapeControlBytes(QByteArrayView Bytes);

// A byte a telephone number may hold: the digits, "*" and "#" of the keypad,
// and the "+" of the international form.
constexpr bool IsNumberByte(uint8_t Octet) {
    return (Octet >= '0' && Octet <= '9') || Octet == '*' || Octet == '#' || Octet == '+';
}

// A number from a source as line text: its number bytes as they are, every
// other byte as "\xNN", so that whatever a caller or a router puts into a
// number field is seen for what it is and can never become markup, a formula
// or a broken line.
QByteArray EscapeNumber(QByteArrayView Bytes);
