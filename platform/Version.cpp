#include "Version.h"

#include <QFile>

namespace platform {
namespace {

// ---- bounded little/big-endian reads ----------------------------------

// Reads an unsigned value of Size bytes at Offset of Data; false when it
// lies (partly) outside.
bool ReadUnsigned(QByteArrayView Data, uint64_t Offset, int Size, bool BigEndian, uint64_t& Value) {
    if (Offset > uint64_t(Data.size()) || uint64_t(Data.size()) - Offset < uint64_t(Size))
        return false;
    Value = 0;
    for (int i = 0; i < Size; ++i) {
        const uint64_t byte = uint8_t(Data[qsizetype(Offset) + (BigEndian ? i : Size - 1 - i)]);
        Value = (Value << 8) | byte;
    }
    return true;
}

// ---- ELF section lookup -------------------------------------------------

constexpr uint32_t SHT_NOBITS = 8;
constexpr uint64_t MaxBlockSize = 0xFFFF; // a block's root length is 16 bits
constexpr uint64_t MaxSectionCount = 0xFFFF00;

struct TElfLayout {
    bool Is64;
    bool BigEndian;
    // header fields
    uint64_t ShoffAt, ShentsizeAt, ShnumAt, ShstrndxAt;
    int AddrSize;
    // section header fields
    uint64_t NameAt, TypeAt, OffsetAt, SizeAt, LinkAt;
    uint64_t MinEntSize;
};

constexpr TElfLayout Elf32Layout{false, false, 0x20, 0x2E, 0x30, 0x32, 4,
                                 0x00,  0x04,  0x10, 0x14, 0x18, 0x28};
constexpr TElfLayout Elf64Layout{true, false, 0x28, 0x3A, 0x3C, 0x3E, 8,
                                 0x00, 0x04,  0x18, 0x20, 0x28, 0x40};

class TElfFile {
public:
    explicit TElfFile(QIODevice& file) : FFile(file) {}

    // Finds the version section; on success offset and size of its contents.
    bool FindVersionSection(uint64_t& offset, uint64_t& size) {
        if (!FFile.isOpen() || !FFile.isReadable() || FFile.isSequential())
            return false;
        FFileSize = uint64_t(FFile.size());
        const QByteArray ident = Read(0, 64);
        if (ident.size() < 52 || !ident.startsWith("\x7F"
                                                   "ELF"))
            return false;
        const uint8_t elfClass = uint8_t(ident[4]);
        const uint8_t elfData = uint8_t(ident[5]);
        if ((elfClass != 1 && elfClass != 2) || (elfData != 1 && elfData != 2))
            return false;
        FLayout = elfClass == 2 ? Elf64Layout : Elf32Layout;
        FLayout.BigEndian = elfData == 2;

        uint64_t shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;
        if (!Field(ident, FLayout.ShoffAt, FLayout.AddrSize, shoff) ||
            !Field(ident, FLayout.ShentsizeAt, 2, shentsize) ||
            !Field(ident, FLayout.ShnumAt, 2, shnum) ||
            !Field(ident, FLayout.ShstrndxAt, 2, shstrndx))
            return false;
        if (shoff == 0 || shentsize < FLayout.MinEntSize)
            return false;
        // Extended numbering: the real count and string table index live in
        // section 0.
        const QByteArray first = Read(shoff, shentsize);
        if (uint64_t(first.size()) != shentsize)
            return false;
        if (shnum == 0 && !Field(first, FLayout.SizeAt, FLayout.AddrSize, shnum))
            return false;
        if (shstrndx == 0xFFFF && !Field(first, FLayout.LinkAt, 4, shstrndx))
            return false;
        if (shnum == 0 || shnum > MaxSectionCount || shstrndx >= shnum)
            return false;
        if (shoff > FFileSize || (FFileSize - shoff) / shentsize < shnum)
            return false;
        const QByteArray table = Read(shoff, shnum * shentsize);
        if (uint64_t(table.size()) != shnum * shentsize)
            return false;

        uint64_t namesOffset = 0, namesSize = 0, namesType = 0;
        if (!Section(table, shentsize, shstrndx, namesOffset, namesSize, namesType) ||
            namesType == SHT_NOBITS)
            return false;
        const QByteArray names = Read(namesOffset, std::min<uint64_t>(namesSize, 16 * 1024 * 1024));
        const QByteArrayView wanted(VersionSectionName);

        for (uint64_t i = 1; i < shnum; ++i) {
            uint64_t name = 0;
            if (!Field(table, i * shentsize + FLayout.NameAt, 4, name))
                return false;
            if (name >= uint64_t(names.size()))
                continue;
            const qsizetype end = names.indexOf('\0', qsizetype(name));
            if (end < 0)
                continue;
            if (QByteArrayView(names).sliced(qsizetype(name), end - qsizetype(name)) != wanted)
                continue;
            uint64_t type = 0;
            if (!Section(table, shentsize, i, offset, size, type) || type == SHT_NOBITS)
                return false;
            return size > 0 && size <= MaxBlockSize && offset <= FFileSize &&
                   FFileSize - offset >= size;
        }
        return false;
    }

    QByteArray Read(uint64_t offset, uint64_t size) {
        if (offset > FFileSize || !FFile.seek(qint64(offset)))
            return {};
        return FFile.read(qint64(std::min(size, FFileSize - offset)));
    }

private:
    bool Field(QByteArrayView data, uint64_t at, int size, uint64_t& value) const {
        return ReadUnsigned(data, at, size, FLayout.BigEndian, value);
    }

    bool Section(QByteArrayView table, uint64_t entSize, uint64_t index, uint64_t& offset,
                 uint64_t& size, uint64_t& type) const {
        const uint64_t base = index * entSize;
        return Field(table, base + FLayout.OffsetAt, FLayout.AddrSize, offset) &&
               Field(table, base + FLayout.SizeAt, FLayout.AddrSize, size) &&
               Field(table, base + FLayout.TypeAt, 4, type);
    }

    QIODevice& FFile;
    uint64_t FFileSize = 0;
    TElfLayout FLayout = Elf64Layout;
};

QByteArray ReadVersionSectionOf(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ReadVersionSection(file);
}

// ---- block nodes ----------------------------------------------------------

constexpr qsizetype Align4(qsizetype v) {
    return (v + 3) & ~qsizetype(3);
}

struct TNodeView {
    qsizetype Begin = 0;   // offset of the node in the block
    qsizetype End = 0;     // offset just past the node
    QByteArrayView Key;    // without terminator
    qsizetype ValueAt = 0; // offset of the value
    qsizetype ValueLength = 0;
    uint16_t Type = 0;
    qsizetype ChildrenAt = 0;
};

// Parses the node at Begin, which must end by Limit.
bool ParseNode(QByteArrayView block, qsizetype begin, qsizetype limit, TNodeView& node) {
    uint64_t length = 0, valueLength = 0, type = 0;
    if (!ReadUnsigned(block, uint64_t(begin), 2, false, length) ||
        !ReadUnsigned(block, uint64_t(begin) + 2, 2, false, valueLength) ||
        !ReadUnsigned(block, uint64_t(begin) + 4, 2, false, type))
        return false;
    if (length < 6 || qsizetype(length) > limit - begin)
        return false;
    node.Begin = begin;
    node.End = begin + qsizetype(length);
    const qsizetype keyAt = begin + 6;
    const qsizetype keyEnd = block.sliced(0, node.End).indexOf('\0', keyAt);
    if (keyEnd < 0)
        return false;
    node.Key = block.sliced(keyAt, keyEnd - keyAt);
    node.ValueAt = Align4(keyEnd + 1);
    node.ValueLength = qsizetype(valueLength);
    node.Type = uint16_t(type);
    if (node.ValueAt > node.End || node.ValueLength > node.End - node.ValueAt)
        return false;
    node.ChildrenAt = std::min(Align4(node.ValueAt + node.ValueLength), node.End);
    return true;
}

bool KeyEquals(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

QByteArray ReadVersionSection(QIODevice& File) {
    TElfFile elf(File);
    uint64_t offset = 0, size = 0;
    if (!elf.FindVersionSection(offset, size))
        return {};
    QByteArray data = elf.Read(offset, size);
    if (uint64_t(data.size()) != size)
        return {};
    return data;
}

uint32_t GetFileVersionInfoSize(const QString& FileName) {
    return uint32_t(ReadVersionSectionOf(FileName).size());
}

bool GetFileVersionInfo(const QString& FileName, uint32_t Size, QByteArray& Data) {
    const QByteArray block = ReadVersionSectionOf(FileName);
    if (block.isEmpty() || uint32_t(block.size()) > Size)
        return false;
    Data = block;
    return true;
}

bool VerQueryValue(QByteArrayView Block, QByteArrayView SubBlock, QByteArrayView& Value) {
    TNodeView node;
    if (!ParseNode(Block, 0, Block.size(), node))
        return false;
    qsizetype at = 0;
    while (at < SubBlock.size()) {
        if (SubBlock[at] == '\\') {
            ++at;
            continue;
        }
        qsizetype next = SubBlock.indexOf('\\', at);
        if (next < 0)
            next = SubBlock.size();
        const QByteArrayView part = SubBlock.sliced(at, next - at);
        at = next;
        // Find the child named Part.
        bool found = false;
        qsizetype child = node.ChildrenAt;
        while (child < node.End) {
            TNodeView candidate;
            if (!ParseNode(Block, child, node.End, candidate))
                return false;
            if (KeyEquals(candidate.Key, part)) {
                node = candidate;
                found = true;
                break;
            }
            child = Align4(candidate.End);
        }
        if (!found)
            return false;
    }
    QByteArrayView value = Block.sliced(node.ValueAt, node.ValueLength);
    if (node.Type == 1) {
        const qsizetype zero = value.indexOf('\0');
        if (zero >= 0)
            value = value.first(zero);
    }
    Value = value;
    return true;
}

QString DecodeCodePage1252(QByteArrayView Text) {
    // 0x80..0x9F differ from Latin-1; 0 marks the five unassigned bytes.
    static constexpr char16_t High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QString result;
    result.reserve(Text.size());
    for (const char c : Text) {
        const uint8_t b = uint8_t(c);
        if (b >= 0x80 && b < 0xA0)
            result.append(QChar(High[b - 0x80] ? High[b - 0x80] : char16_t(0xFFFD)));
        else
            result.append(QChar(char16_t(b)));
    }
    return result;
}

} // namespace platform
