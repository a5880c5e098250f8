#pragma once

#include "AtomicFile.h"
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

    // Lines From..Count()-1, each ended by CR LF: what SaveToFile writes of them.
    QByteArray Text(qsizetype From) const;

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

// Keeps a file in step with a TLineList that only grows, at the cost of what
// was added: the file holds the list's lines as SaveToFile writes them, and
// Save appends the lines added since the last save and flushes them to the
// disk. Where appending cannot give the bytes that writing the whole list
// would (the file is not the one last written or read whole: another name,
// changed or replaced by someone else, or read with other line ends), the
// list is written whole, as one atomic replacement, and appended to from
// then on.
class TLineFile {
public:
    // The file at Path holds the first Count lines of the list as SaveToFile
    // writes them, and looked like Mark when they were read.
    void Loaded(const QString& Path, qsizetype Count, const TFileMark& Mark);
    // Brings the file at Path up to date with Lines. Throws EWriteError(Path)
    // when it cannot be written; what was not written is written at the next
    // Save. With a Syncer, what is appended is flushed to the disk by it (a
    // whole write is flushed at once either way).
    void Save(const TLineList& Lines, const QString& Path, TFileSyncer* Syncer = nullptr);
    // Forgets what the file holds: the next Save writes the list whole (after
    // a flush that failed, when nobody knows what reached the disk).
    void Forget() { FMark = {}; }
    // Whether the last Save wrote the whole list (not only what was added).
    bool WroteWhole() const { return FWroteWhole; }

private:
    QString FPath;
    qsizetype FSaved = 0;
    TFileMark FMark;
    bool FWroteWhole = false;
};
