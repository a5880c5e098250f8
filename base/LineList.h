#pragma once

#include "AtomicFile.h"
#include "TextBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

// Receives text lines one at a time (the decoder's mirror, a viewer's model).
class TLineSink {
public:
    virtual ~TLineSink() = default;
    virtual void AddLine(QByteArrayView Line) = 0;
};

// An append-only list of byte-string lines: one that grows for the whole run,
// or one that keeps only its last MaxLines lines (a history of bounded size).
//
// The bytes of all lines are packed into large blocks that never move once
// written, with one small index entry per line (held in fixed-size pages, so
// growing never copies what is stored), so a line costs its own length plus
// about a dozen bytes instead of a heap string each; once the list holds more
// than a few lines, its memory stays below twice the text plus 64 bytes per
// line. A bounded list drops its oldest line for each new one once it is
// full, and gives a block or an index page back as soon as none of its lines
// is held any more: no line is ever moved, so a drop costs the same at any
// size. A view returned by Line() stays valid until its line is dropped.
//
// Not thread-safe: the list is written and read on one thread.
class TLineList : public TLineSink {
public:
    // MaxLines 0: no bound.
    explicit TLineList(qsizetype MaxLines = 0) : FMaxLines(MaxLines > 0 ? MaxLines : 0) {}
    TLineList(const TLineList&) = delete;
    TLineList& operator=(const TLineList&) = delete;
    ~TLineList() override;

    void AddLine(QByteArrayView Line) override;

    // The lines held: the last ones added, at most MaxLines() of them.
    qsizetype Count() const { return FCount; }
    qsizetype MaxLines() const { return FMaxLines; }
    // The lines dropped from the front so far (0 without a bound, unless
    // DropFront dropped them); line Index is the Dropped()+Index'th line ever
    // added.
    qint64 Dropped() const { return FFirst; }
    // Drops the first Count lines held (at most all of them): a list whose
    // lines are kept in a file holds only those not written yet.
    void DropFront(qsizetype Count);
    // The line at Index (0 <= Index < Count()); throws ERangeError otherwise.
    QByteArrayView Line(qsizetype Index) const;

    // Writes every line held, each ended by CR LF, to Path (replacing the file as a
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

    // Lines are numbered from the first ever added; the first index page
    // holds line FFirst, the first block holds the bytes of block number
    // FFirstBlock (numbers wrap at 2^32; far fewer blocks are ever held).
    const TEntry& Entry(qsizetype Index) const {
        const qint64 line = FFirst + Index;
        return FIndexPages[size_t((line >> IndexPageBits) - (FFirst >> IndexPageBits))]
                          [size_t(line & (IndexPageSize - 1))];
    }
    const TBlock& Block(const TEntry& Entry) const {
        return FBlocks[size_t(uint32_t(Entry.Block - FFirstBlock))];
    }
    void DropFirst();

    std::deque<TBlock> FBlocks;
    std::deque<std::unique_ptr<TEntry[]>> FIndexPages;
    qsizetype FMaxLines = 0;
    qint64 FFirst = 0;
    uint32_t FFirstBlock = 0;
    qsizetype FCount = 0;
    quint64 FTextBytes = 0;
};

// Keeps a file in step with a TLineList without a bound, at the cost of what
// was added: the file holds the list's lines as SaveToFile writes them, and
// Save appends the lines added since the last save and flushes them to the
// disk. Where appending cannot give the bytes that writing the whole list
// would (the file is not the one last written or read whole: another name,
// changed or replaced by someone else, or read with other line ends), the
// list is written whole, as one atomic replacement, and appended to from
// then on.
//
// A list that no longer holds every line (its written lines dropped with
// DropFront, so that only the file keeps them) cannot be written whole: then
// the lines not written yet are appended to the file as it is now (a line
// end first where its last line has none; the file made where there is
// none), which is what a log that someone else rotated or trimmed expects.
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
    // How many of the list's lines, counted from the first ever added, the
    // file holds.
    qint64 SavedLines() const { return FSaved; }

private:
    void AppendAsItIs(const TLineList& Lines, const QString& Path, TFileSyncer* Syncer);

    QString FPath;
    qint64 FSaved = 0;
    TFileMark FMark;
    bool FWroteWhole = false;
};
