#include "LineList.h"

#include "AtomicFile.h"
#include "Exception.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Blocks start small and double up to this size; a line longer than that
// gets a block of its own length.
constexpr uint32_t FirstBlockSize = 4 * 1024;
constexpr uint32_t LargestBlockSize = 256 * 1024;

} // namespace

TLineList::~TLineList() = default;

void TLineList::AddLine(QByteArrayView Line) {
    if (quint64(Line.size()) > std::numeric_limits<uint32_t>::max())
        throw ERangeError();
    const auto length = uint32_t(Line.size());
    if (FMaxLines > 0 && FCount >= FMaxLines)
        DropFirst();

    if (FBlocks.empty() || FBlocks.back().Size - FBlocks.back().Used < length) {
        uint32_t size =
            FBlocks.empty()
                ? FirstBlockSize
                : uint32_t(std::min<uint64_t>(LargestBlockSize, uint64_t(FBlocks.back().Size) * 2));
        size = std::max(size, length);
        if (FBlocks.size() >= std::numeric_limits<uint32_t>::max())
            throw ERangeError();
        FBlocks.push_back(TBlock{std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    const qint64 line = FFirst + FCount;
    if (((FFirst >> IndexPageBits) + qint64(FIndexPages.size())) << IndexPageBits == line)
        FIndexPages.push_back(std::make_unique_for_overwrite<TEntry[]>(size_t(IndexPageSize)));
    TBlock& block = FBlocks.back();
    FIndexPages.back()[size_t(line & (IndexPageSize - 1))] =
        TEntry{uint32_t(FFirstBlock + uint32_t(FBlocks.size() - 1)), block.Used, length};
    ++FCount;
    if (length > 0)
        std::memcpy(block.Data.get() + block.Used, Line.data(), length);
    block.Used += length;
    FTextBytes += length;
}

void TLineList::DropFirst() {
    FTextBytes -= Entry(0).Length;
    ++FFirst;
    --FCount;
    // The page of the dropped line is done once the next line is on the next page.
    if ((FFirst & (IndexPageSize - 1)) == 0)
        FIndexPages.pop_front();
    // So is every block before the one of the first line held; the block
    // being filled stays.
    const uint32_t keepFrom =
        FCount > 0 ? Entry(0).Block : uint32_t(FFirstBlock + uint32_t(FBlocks.size() - 1));
    while (FFirstBlock != keepFrom) {
        FBlocks.pop_front();
        ++FFirstBlock;
    }
}

void TLineList::DropFront(qsizetype Count) {
    for (qsizetype i = 0; i < Count && FCount > 0; ++i)
        DropFirst();
}

QByteArrayView TLineList::Line(qsizetype Index) const {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    const TEntry& entry = Entry(Index);
    return QByteArrayView(Block(entry).Data.get() + entry.Offset, entry.Length);
}

void TLineList::SaveToFile(const QString& Path) const {
    TAtomicFile file(Path);
    bool written = file.Open();
    for (qsizetype i = 0; i < FCount && written; ++i) {
        const TEntry& entry = Entry(i);
        written = file.Write(QByteArrayView(Block(entry).Data.get() + entry.Offset,
                                            qsizetype(entry.Length))) &&
                  file.Write("\r\n");
    }
    if (!written || !file.Commit())
        throw EWriteError(Path);
}

QByteArray TLineList::Text(qsizetype From) const {
    QByteArray text;
    for (qsizetype i = std::max<qsizetype>(From, 0); i < FCount; ++i) {
        const TEntry& entry = Entry(i);
        text.append(Block(entry).Data.get() + entry.Offset, qsizetype(entry.Length));
        text.append("\r\n");
    }
    return text;
}

quint64 TLineList::AllocatedBytes() const {
    quint64 total = FIndexPages.size() * (IndexPageSize * sizeof(TEntry) + sizeof(FIndexPages[0])) +
                    FBlocks.size() * sizeof(TBlock);
    for (const TBlock& block : FBlocks)
        total += block.Size;
    return total;
}

void TLineFile::Loaded(const QString& Path, qsizetype Count, const TFileMark& Mark) {
    FPath = Path;
    FSaved = Count;
    FMark = Mark;
}

void TLineFile::Save(const TLineList& Lines, const QString& Path, TFileSyncer* Syncer) {
    FWroteWhole = false;
    const qint64 total = Lines.Dropped() + Lines.Count();
    if (FMark.Known && Path == FPath && FSaved <= total && FSaved >= Lines.Dropped()) {
        if (FSaved == total && MarkOfFile(Path) == FMark)
            return;
        int error = 0;
        switch (AppendToFile(Path, FMark, Lines.Text(qsizetype(FSaved - Lines.Dropped())), &error,
                             Syncer)) {
        case TAppendResult::Appended:
            FSaved = total;
            return;
        case TAppendResult::Failed:
            throw EWriteError(Path);
        case TAppendResult::Changed:
            break; // written whole below
        }
    }
    if (Lines.Dropped() > 0)
        return AppendAsItIs(Lines, Path, Syncer);
    FMark = {};
    FWroteWhole = true;
    Lines.SaveToFile(Path);
    FPath = Path;
    FSaved = Lines.Count();
    FMark = MarkOfFile(Path);
}

void TLineFile::AppendAsItIs(const TLineList& Lines, const QString& Path, TFileSyncer* Syncer) {
    // What the file has not got yet: from the first line not written, or
    // every line held when the file is another one than the list's.
    const qsizetype from =
        Path == FPath && FSaved >= Lines.Dropped() ? qsizetype(FSaved - Lines.Dropped()) : 0;
    QByteArray text = Lines.Text(from);
    TFileMark mark = MarkOfFile(Path);
    if (!mark.Known) {
        TAtomicFile file(Path);
        if (!file.Open() || !file.Write(text) || !file.Commit())
            throw EWriteError(Path);
    } else {
        QFile file(Path);
        if (mark.Size > 0 && file.open(QIODevice::ReadOnly) && file.seek(mark.Size - 1)) {
            const QByteArray last = file.read(1);
            if (last != "\n" && last != "\r")
                text.prepend("\r\n");
        }
        file.close();
        int error = 0;
        if (AppendToFile(Path, mark, text, &error, Syncer) != TAppendResult::Appended)
            throw EWriteError(Path);
    }
    FPath = Path;
    FSaved = Lines.Dropped() + Lines.Count();
    FMark = MarkOfFile(Path);
}
