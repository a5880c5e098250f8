#pragma once

// Writes version blocks (the layout is described in Version.h). Used by the
// build tool that gives each program its block, and by the tests that make
// blocks of their own; the programs only read blocks.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <cstdint>

namespace platform {

// What a version block holds, for building one.
struct TVersionStringTable {
    uint16_t Language = 0;
    uint16_t CodePage = 0;
    QList<QPair<QByteArray, QByteArray>> Entries; // key, value (8-bit text)
};

struct TVersionInfoSpec {
    uint16_t FileVersion[4] = {0, 0, 0, 0};
    uint16_t ProductVersion[4] = {0, 0, 0, 0};
    QList<QPair<uint16_t, uint16_t>> Translations; // language id, code page
    QList<TVersionStringTable> StringTables;
};

// Builds the block. Throws std::invalid_argument when a key or value holds a
// zero byte or a node would exceed 65535 bytes.
QByteArray BuildVersionBlock(const TVersionInfoSpec& Spec);

} // namespace platform
