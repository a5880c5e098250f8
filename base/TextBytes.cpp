#include "TextBytes.h"

QByteArray EscapeControlBytes(QByteArrayView Bytes) {
    QByteArray text;
    text.reserve(Bytes.size());
    PutEscaped(Bytes, [&text](char c) { text.append(c); });
    return text;
}
