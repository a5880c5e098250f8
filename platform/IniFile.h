#pragma once

// INI files as the settings of Vigilon keep them: sections "[Name]", lines
// "Key=Value", names matched without regard to ASCII letter case.
//
// TIniText is the file's bytes and the edits on them, without any file
// access; TIniFile reads the file anew for every call and writes every change
// back as one atomic replacement. Nothing is cached between calls, so a change
// made by another writer is seen by the very next call.
//
// File rules kept by both:
// - An edit touches only the line of the key it writes or deletes (or adds
//   lines); every other byte stays as it was: other sections and keys,
//   comments, blank lines, CRLF or LF line ends, a missing final line end.
// - A new section goes at the end of the file; a new key goes right after the
//   last key line of its section (before any blank lines that end it), or
//   right after the header when the section has no key yet.
// - A new line takes CRLF when the file holds a CRLF or no line end at all,
//   LF when it holds only LF.
// - A value is read without surrounding blanks (space, tab), without one pair
//   of enclosing double quotes, and cut to MaxValueLength bytes.
// - Lines whose first non-blank byte is ';' are comments; lines before the
//   first section, lines without '=' and lines with nothing before the '='
//   hold no key. When a section or a key
//   occurs twice, the first one counts; deleting a key removes every line of
//   that key in the section.
// - A UTF-8 byte order mark at the start of the file is skipped when reading
//   (and kept).

#include "Exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// A section, key or value that an INI file cannot hold so that it reads back
// the same: a line break anywhere, or a name that would not be found again.
// The file is left untouched.
class EIniEntryError : public Exception {
public:
    explicit EIniEntryError(const QString& message) : Exception(message) {}
};

// An integer value as the settings file holds it (ParseInt32, decimal or
// hex); the default when the key is missing or its value is not a number.
int32_t IniInteger(const std::optional<QByteArray>& value, int32_t defaultValue);
// IniInteger with default 1 or 0; any non-zero value is true.
bool IniBool(const std::optional<QByteArray>& value, bool defaultValue);

// A key of a section, as asked for by TIniText::Values.
struct TIniKey {
    QByteArrayView Section;
    QByteArrayView Key;
};

// A key of a section and its value, as TIniText::Entries lists them.
struct TIniEntry {
    QByteArray Key;
    QByteArray Value;
};

class TIniText {
public:
    // Values longer than this are read cut to this many bytes.
    static constexpr qsizetype MaxValueLength = 1023;

    TIniText() = default;
    explicit TIniText(QByteArray bytes) : FBytes(std::move(bytes)) {}

    const QByteArray& Bytes() const { return FBytes; }

    // The value of Key in the first section named Section, prepared for the
    // reader (blanks, quotes, length); no value when section or key is missing.
    std::optional<QByteArray> Value(QByteArrayView section, QByteArrayView key) const;
    // Value for each of several keys, in one pass over the text.
    QList<std::optional<QByteArray>> Values(std::span<const TIniKey> wanted) const;
    // The key names of the first section named Section, in file order, each
    // name once (as first spelt), all of them.
    QList<QByteArray> Keys(QByteArrayView section) const;
    // The keys of the first section named Section with their values (as
    // Value gives them), in file order, in one pass: for whole name tables.
    QList<TIniEntry> Entries(QByteArrayView section) const;
    bool HasSection(QByteArrayView section) const;

    // Why Section/Key/Value cannot be written, or an empty text when they can.
    static QString EntryProblem(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    // Replaces the value of an existing key in its place, or adds the key (and
    // the section). Throws EIniEntryError, changing nothing, when EntryProblem
    // names a problem.
    void SetValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    // Removes every line of Key in the first section named Section; false when
    // there was none.
    bool RemoveKey(QByteArrayView section, QByteArrayView key);

private:
    QByteArray FBytes;
};

// One settings file, named by its full path. Every read opens, reads and
// closes the file; a missing or unreadable file reads as empty (defaults).
// Every write reads the file, changes it and replaces it atomically
// (WriteFileAtomically of the base library). A write that fails, also one that would have to drop
// the content of an existing file it cannot read, throws EWriteError ("Unable to write to <full
// path>"); a key or value that cannot be stored throws EIniEntryError.
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    QByteArray ReadString(QByteArrayView section, QByteArrayView ident,
                          QByteArrayView defaultValue) const;
    // ReadString taken as text in the local 8-bit encoding.
    QString ReadText(QByteArrayView section, QByteArrayView ident,
                     const QString& defaultValue) const;
    // IniInteger of the value.
    int32_t ReadInteger(QByteArrayView section, QByteArrayView ident, int32_t defaultValue) const;
    // IniBool of the value.
    bool ReadBool(QByteArrayView section, QByteArrayView ident, bool defaultValue) const;
    // The key names of a section in file order, all of them.
    QList<QByteArray> ReadSection(QByteArrayView section) const;
    bool SectionExists(QByteArrayView section) const;
    bool ValueExists(QByteArrayView section, QByteArrayView ident) const;

    void WriteString(QByteArrayView section, QByteArrayView ident, QByteArrayView value);
    void WriteText(QByteArrayView section, QByteArrayView ident, const QString& value);
    // Decimal text, with a minus sign when negative.
    void WriteInteger(QByteArrayView section, QByteArrayView ident, int32_t value);
    // "1" or "0".
    void WriteBool(QByteArrayView section, QByteArrayView ident, bool value);
    // Removes the key's line; the file is not written when the key is missing.
    void DeleteKey(QByteArrayView section, QByteArrayView ident);

    // The file's current text (empty when missing or unreadable), for several
    // reads from one look at the file.
    TIniText Load() const;
    // Reads the file, lets Edit change its text and writes the result back as
    // one replacement: all of Edit's changes reach the file or none does.
    void Update(const std::function<void(TIniText&)>& edit);

private:
    QString FullPath() const;
    TIniText LoadForWrite() const;
    void Save(const QByteArray& bytes) const;

    QString FFileName;
};
