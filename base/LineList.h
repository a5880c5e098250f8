#pragma once

#include "TextBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Receives text lines one at a time (the decoder's mirror, a viewer's model).
class TLineSink {
public:
    virtual ~TLineSink() = default;
    virtual void AddLine(QByteArrayView Line) = 0;
};

// An append-only list of byte-string lines that grows for the whole run.
//
// The bytes of all lines are packed into large blocks that never move once
// written, with one small index entry per line (held in fixed-size pages, so
// growing never copies what is stored), so a line costs its own length plus
// about a dozen bytes instead of a heap string each; once the list holds more
// than a few lines, its memory stays below twice the text plus 64 bytes per
// line. A view returned by Line() stays valid for as long as the list lives.
//
// Not thread-safe: the list is written and read on one thread.
class TLineList : public TLineSink {
public:
    TLineList() = default;
    TLineList(const TLineList&) = delete;
    TLineList& operator=(const TLineList&) = delete;
    ~TLineList() override;

    void AddLine(QByteArrayView Line) override;

    qsizetype Count() const { return FCount; }
    // The line at Index (0 <= Index < Count()); throws ERangeError otherwise.
    QByteArrayView Line(qsizetype Index) const;

    // Writes every line, each ended by CR LF, to Path (replacing the file as a
    // whole). Throws EWriteError(Path) when the file cannot be written.
    void SaveToFile(const QString& Path) const;

    // The bytes of text held (line ends not counted).
    quint64 TextBytes() const { return FTextBytes; }
    // The bytes this list has allocated for blocks and index, slack included.
    quint64 AllocatedBytes() const;

private:
    struct TEntry {
        uint32_t Block;
        uint32_t Offset;
        uint32_t Length;
    };
    struct TBlock {
        std::unique_ptr<char[]> Data;
        uint32_t Size;
        uint32_t Used;
    };

    static constexpr int IndexPageBits = 12;
    static constexpr qsizetype IndexPageSize = qsizetype(1) << IndexPageBits;

    const TEntry& Entry(qsizetype Index) const {
        return FIndexPages[size_t(Index >> IndexPageBits)][size_t(Index & (IndexPageSize - 1))];
    }

    std::vector<TBlock> FBlocks;
    std::vector<std::unique_ptr<TEntry[]>> FIndexPages;
    qsizetype FCount = 0;
    quint64 FTextBytes = 0;
};
