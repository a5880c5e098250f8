#pragma once

// Version blocks of our executables. The build puts a program's version
// information into a section of its own, ".vigilon.version", of the ELF file
// (not loaded into memory; `readelf -x .vigilon.version` shows it). These
// functions read it back from a file on disk and walk it by path; only the
// build tool writes blocks (VersionBlockWriter.h).
//
// Block layout: a tree of nodes, every field little-endian, every node and
// every value starting on a 4-byte boundary of the block:
//   u16 Length        bytes of the node including its children
//   u16 ValueLength   bytes of the value
//   u16 Type          0 binary value, 1 text value (zero-terminated)
//   key               zero-terminated 8-bit text, then padding to 4
//   value             ValueLength bytes, then padding to 4
//   children          nodes, up to Length
// The root node "VS_VERSION_INFO" holds the fixed file information as its
// value and two children:
//   "StringFileInfo" -> one node per string table, named by language and code
//                       page in 8 upper-case hex digits ("040704E4") -> one
//                       text node per entry ("FileVersion" = "1.0.0.8")
//   "VarFileInfo"    -> "Translation": pairs of u16 language id, u16 code page

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <cstdint>

namespace platform {

inline constexpr char VersionSectionName[] = ".vigilon.version";

// The contents of the version section of an ELF file open for reading; empty
// when there is none or the file is no well-formed ELF file.
QByteArray ReadVersionSection(QIODevice& File);

// Size in bytes of the file's version block; 0 when the file cannot be read,
// is no ELF file, or has no version section.
uint32_t GetFileVersionInfoSize(const QString& FileName);

// Reads the file's version block into Data (at most Size bytes are stored).
// False when there is none or it does not fit.
bool GetFileVersionInfo(const QString& FileName, uint32_t Size, QByteArray& Data);

// Looks up a value by path in a version block: "\" is the root's value (the
// fixed file information), "\VarFileInfo\Translation" the translation table,
// "\StringFileInfo\040704E4\FileVersion" a string entry (without its
// terminating zero). Path parts match node keys without regard to case.
// False when the path is not found or the block is malformed.
bool VerQueryValue(QByteArrayView Block, QByteArrayView SubBlock, QByteArrayView& Value);

// Decodes 8-bit text of code page 1252 (the code page of our string tables).
QString DecodeCodePage1252(QByteArrayView Text);

} // namespace platform
