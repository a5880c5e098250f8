#include "IniFile.h"

#include "AtomicFile.h"
#include "IntegerText.h"
#include "TextBytes.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstring>

namespace {

constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    // Numbers in the name tables mostly differ in their last digits.
    if (a.size() != b.size() || (!a.isEmpty() && FoldAscii(a.back()) != FoldAscii(b.back())))
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

QByteArrayView Trimmed(QByteArrayView v) {
    qsizetype begin = 0;
    qsizetype end = v.size();
    while (begin < end && IsBlank(v[begin]))
        ++begin;
    while (end > begin && IsBlank(v[end - 1]))
        --end;
    return v.sliced(begin, end - begin);
}

// One line of the file: [Begin, ContentEnd) is its text without the line end
// (LF, or CR LF), [ContentEnd, End) the line end itself, if any.
struct TLine {
    qsizetype Begin = 0;
    qsizetype ContentEnd = 0;
    qsizetype End = 0;
    bool HasLineEnd(QByteArrayView text) const { return End > 0 && text[End - 1] == '\n'; }
};

class TLineReader {
public:
    explicit TLineReader(QByteArrayView text) : FText(text) {
        // A UTF-8 byte order mark belongs to no line.
        if (FText.startsWith(ByteOrderMark))
            FPos = ByteOrderMark.size();
    }
    bool Next(TLine& line) {
        if (FPos >= FText.size())
            return false;
        line.Begin = FPos;
        const void* nl = std::memchr(FText.data() + FPos, '\n', size_t(FText.size() - FPos));
        if (nl) {
            line.End = static_cast<const char*>(nl) - FText.data() + 1;
            line.ContentEnd = line.End - 1;
        } else {
            line.End = FText.size();
            line.ContentEnd = line.End;
        }
        if (line.ContentEnd > line.Begin && FText[line.ContentEnd - 1] == '\r')
            --line.ContentEnd;
        FPos = line.End;
        return true;
    }

private:
    QByteArrayView FText;
    qsizetype FPos = 0;
};

// What the scanner's callers answer at a section header: whether the key
// lines that follow concern them, or whether the scan is over.
enum class Next { SkipKeys, Keys, Stop };

// Walks the lines of an INI text. OnHeader(line, name) is called for every
// section header; OnKey(line, name, valueBegin) for every key line behind a
// header that OnHeader answered with Keys (valueBegin: the first byte of the
// value, after '=' and the blanks behind it); OnKey returns false to stop.
// Blank lines, comment lines (';'), lines without '=' or with an empty name
// before it, and lines that open a header without closing it hold no key.
template <class OnHeader, class OnKey>
void Scan(QByteArrayView text, OnHeader&& onHeader, OnKey&& onKey) {
    TLineReader reader(text);
    TLine line;
    bool keys = false;
    const char* const base = text.data();
    while (reader.Next(line)) {
        const char* p = base + line.Begin;
        const char* const end = base + line.ContentEnd;
        while (p < end && IsBlank(*p))
            ++p;
        if (p == end)
            continue;
        if (*p == '[') {
            const auto* close =
                static_cast<const char*>(std::memchr(p + 1, ']', size_t(end - p - 1)));
            if (!close)
                continue;
            const Next next = onHeader(line, Trimmed(QByteArrayView(p + 1, close - p - 1)));
            if (next == Next::Stop)
                return;
            keys = next == Next::Keys;
            continue;
        }
        if (!keys || *p == ';')
            continue;
        const auto* eq = static_cast<const char*>(std::memchr(p, '=', size_t(end - p)));
        if (!eq)
            continue;
        const QByteArrayView name = Trimmed(QByteArrayView(p, eq - p));
        if (name.isEmpty())
            continue;
        const char* value = eq + 1;
        while (value < end && IsBlank(*value))
            ++value;
        if (!onKey(line, name, value - base))
            return;
    }
}

// Where a section lies: its header line, its last key line, the first line of
// a given key in it.
struct TSectionPlace {
    bool Found = false;
    TLine Header;
    bool HasKey = false;
    TLine LastKey;
    bool KeyFound = false;
    TLine KeyLine;
    qsizetype KeyValueBegin = 0;
};

TSectionPlace FindSection(QByteArrayView text, QByteArrayView section, QByteArrayView key) {
    TSectionPlace place;
    Scan(
        text,
        [&](const TLine& line, QByteArrayView name) {
            if (place.Found)
                return Next::Stop; // only the first section of that name counts
            if (!EqualsIgnoringCase(name, section))
                return Next::SkipKeys;
            place.Found = true;
            place.Header = line;
            return Next::Keys;
        },
        [&](const TLine& line, QByteArrayView name, qsizetype valueBegin) {
            place.HasKey = true;
            place.LastKey = line;
            if (!place.KeyFound && !key.isNull() && EqualsIgnoringCase(name, key)) {
                place.KeyFound = true;
                place.KeyLine = line;
                place.KeyValueBegin = valueBegin;
            }
            return true;
        });
    return place;
}

// A key line's value as the reader gets it: without surrounding blanks,
// without one pair of enclosing double quotes, cut to the value limit.
QByteArray PreparedValue(QByteArrayView text, const TLine& line, qsizetype valueBegin) {
    QByteArrayView value = Trimmed(text.sliced(valueBegin, line.ContentEnd - valueBegin));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.sliced(1, value.size() - 2);
    return value.first(std::min(value.size(), TIniText::MaxValueLength)).toByteArray();
}

QByteArray LineEndOf(QByteArrayView text) {
    if (text.contains('\n') && !text.contains("\r\n"))
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

// Shows a name in an error text: control bytes as \xNN.
QString Shown(QByteArrayView name) {
    return QString::fromLocal8Bit(EscapeControlBytes(name));
}

bool HoldsLineBreak(QByteArrayView v) {
    return v.contains('\n') || v.contains('\r');
}

} // namespace

int32_t IniInteger(const std::optional<QByteArray>& value, int32_t defaultValue) {
    if (!value)
        return defaultValue;
    return ParseInt32(*value, TIntegerSyntax::DecimalOrHex).value_or(defaultValue);
}

bool IniBool(const std::optional<QByteArray>& value, bool defaultValue) {
    return IniInteger(value, defaultValue ? 1 : 0) != 0;
}

std::optional<QByteArray> TIniText::Value(QByteArrayView section, QByteArrayView key) const {
    const TIniKey wanted[] = {{section, key}};
    return Values(wanted).front();
}

QList<std::optional<QByteArray>> TIniText::Values(std::span<const TIniKey> wanted) const {
    const QByteArrayView text(FBytes);
    QList<std::optional<QByteArray>> values(wanted.size());
    // Which wanted sections have had their first header; which one is open.
    QList<bool> seen(wanted.size(), false);
    qsizetype open = -1;
    qsizetype missing = wanted.size();
    Scan(
        text,
        [&](const TLine&, QByteArrayView name) {
            open = -1;
            for (qsizetype i = 0; i < qsizetype(wanted.size()); ++i) {
                if (EqualsIgnoringCase(name, wanted[size_t(i)].Section)) {
                    if (seen[i])
                        return Next::SkipKeys; // only the first section of a name counts
                    open = i;
                    break;
                }
            }
            if (open < 0)
                return Next::SkipKeys;
            for (qsizetype i = 0; i < qsizetype(wanted.size()); ++i)
                if (EqualsIgnoringCase(name, wanted[size_t(i)].Section))
                    seen[i] = true;
            return Next::Keys;
        },
        [&](const TLine& line, QByteArrayView name, qsizetype valueBegin) {
            const QByteArrayView section = wanted[size_t(open)].Section;
            for (qsizetype i = 0; i < qsizetype(wanted.size()); ++i) {
                const TIniKey& k = wanted[size_t(i)];
                if (values[i] || !EqualsIgnoringCase(name, k.Key) ||
                    !EqualsIgnoringCase(section, k.Section))
                    continue;
                values[i] = PreparedValue(text, line, valueBegin);
                --missing;
            }
            return missing > 0;
        });
    return values;
}

QList<TIniEntry> TIniText::Entries(QByteArrayView section) const {
    const QByteArrayView text(FBytes);
    QList<TIniEntry> entries;
    QSet<QByteArray> seen;
    bool found = false;
    Scan(
        text,
        [&](const TLine&, QByteArrayView name) {
            if (found)
                return Next::Stop;
            found = EqualsIgnoringCase(name, section);
            return found ? Next::Keys : Next::SkipKeys;
        },
        [&](const TLine& line, QByteArrayView name, qsizetype valueBegin) {
            QByteArray folded = name.toByteArray();
            for (char& c : folded)
                c = FoldAscii(c);
            if (!seen.contains(folded)) {
                seen.insert(folded);
                entries.append({name.toByteArray(), PreparedValue(text, line, valueBegin)});
            }
            return true;
        });
    return entries;
}

QList<QByteArray> TIniText::Keys(QByteArrayView section) const {
    QList<QByteArray> keys;
    for (TIniEntry& entry : Entries(section))
        keys.append(std::move(entry.Key));
    return keys;
}

bool TIniText::HasSection(QByteArrayView section) const {
    return FindSection(FBytes, section, QByteArrayView()).Found;
}

QString TIniText::EntryProblem(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QString where =
        QStringLiteral("key \"%1\" of section [%2]").arg(Shown(key), Shown(section));
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
        return where + QStringLiteral(": a line break cannot be stored in a settings file");
    if (section.isEmpty() || section.contains(']') || IsBlank(section.front()) ||
        IsBlank(section.back()))
        return where + QStringLiteral(": a section name must not be empty, hold \"]\", or begin "
                                      "or end with a blank");
    if (key.isEmpty() || key.contains('=') || key.front() == '[' || key.front() == ';' ||
        IsBlank(key.front()) || IsBlank(key.back()))
        return where + QStringLiteral(": a key name must not be empty, hold \"=\", begin with "
                                      "\"[\" or \";\", or begin or end with a blank");
    return {};
}

void TIniText::SetValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QString problem = EntryProblem(section, key, value);
    if (!problem.isEmpty())
        throw EIniEntryError(problem);

    const QByteArrayView text(FBytes);
    const TSectionPlace place = FindSection(text, section, key);
    if (place.KeyFound) {
        FBytes.replace(place.KeyValueBegin, place.KeyLine.ContentEnd - place.KeyValueBegin,
                       value.toByteArray());
        return;
    }

    const QByteArray eol = LineEndOf(text);
    QByteArray block;
    qsizetype at;
    bool afterLineEnd;
    if (place.Found) {
        const TLine& anchor = place.HasKey ? place.LastKey : place.Header;
        at = anchor.End;
        afterLineEnd = anchor.HasLineEnd(text);
    } else {
        block = '[' + section.toByteArray() + ']' + eol;
        at = FBytes.size();
        afterLineEnd = FBytes.endsWith('\n') || text == ByteOrderMark || text.isEmpty();
    }
    block += key.toByteArray() + '=' + value.toByteArray();
    // Behind a line that has its line end, the new lines end with one too;
    // behind a last line without one, the file keeps ending without one.
    if (afterLineEnd)
        FBytes.insert(at, block + eol);
    else
        FBytes.insert(at, eol + block);
}

bool TIniText::RemoveKey(QByteArrayView section, QByteArrayView key) {
    bool removed = false;
    for (;;) {
        const QByteArrayView text(FBytes);
        const TSectionPlace place = FindSection(text, section, key);
        if (!place.KeyFound)
            return removed;
        const qsizetype begin = place.KeyLine.Begin;
        const qsizetype end = place.KeyLine.End;
        if (place.KeyLine.HasLineEnd(text) || begin == 0) {
            FBytes.remove(begin, end - begin);
        } else {
            // The last line of a file that has no final line end: take the
            // line end before it too, so that the file still ends without
            // one; the same line end that adding a line there would have put.
            FBytes.remove(begin - 1, end - begin + 1);
            if (FBytes.endsWith('\r') && LineEndOf(FBytes) == "\r\n")
                FBytes.chop(1);
        }
        removed = true;
    }
}

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

TIniText TIniFile::Load() const {
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return TIniText(file.readAll());
}

QByteArray TIniFile::ReadString(QByteArrayView section, QByteArrayView ident,
                                QByteArrayView defaultValue) const {
    const auto value = Load().Value(section, ident);
    return value ? *value : defaultValue.toByteArray();
}

QString TIniFile::ReadText(QByteArrayView section, QByteArrayView ident,
                           const QString& defaultValue) const {
    const auto value = Load().Value(section, ident);
    return value ? QString::fromLocal8Bit(*value) : defaultValue;
}

int32_t TIniFile::ReadInteger(QByteArrayView section, QByteArrayView ident,
                              int32_t defaultValue) const {
    return IniInteger(Load().Value(section, ident), defaultValue);
}

bool TIniFile::ReadBool(QByteArrayView section, QByteArrayView ident, bool defaultValue) const {
    return IniBool(Load().Value(section, ident), defaultValue);
}

QList<QByteArray> TIniFile::ReadSection(QByteArrayView section) const {
    return Load().Keys(section);
}

bool TIniFile::SectionExists(QByteArrayView section) const {
    return Load().HasSection(section);
}

bool TIniFile::ValueExists(QByteArrayView section, QByteArrayView ident) const {
    return Load().Value(section, ident).has_value();
}

void TIniFile::WriteString(QByteArrayView section, QByteArrayView ident, QByteArrayView value) {
    Update([&](TIniText& text) { text.SetValue(section, ident, value); });
}

void TIniFile::WriteText(QByteArrayView section, QByteArrayView ident, const QString& value) {
    WriteString(section, ident, value.toLocal8Bit());
}

void TIniFile::WriteInteger(QByteArrayView section, QByteArrayView ident, int32_t value) {
    WriteString(section, ident, QByteArray::number(value));
}

void TIniFile::WriteBool(QByteArrayView section, QByteArrayView ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::DeleteKey(QByteArrayView section, QByteArrayView ident) {
    TIniText text = LoadForWrite();
    if (text.RemoveKey(section, ident))
        Save(text.Bytes());
}

void TIniFile::Update(const std::function<void(TIniText&)>& edit) {
    TIniText text = LoadForWrite();
    try {
        edit(text);
    } catch (const EIniEntryError& e) {
        throw EIniEntryError(
            QStringLiteral("Unable to write to %1: %2").arg(FullPath(), e.Message()));
    }
    Save(text.Bytes());
}

QString TIniFile::FullPath() const {
    return QFileInfo(FFileName).absoluteFilePath();
}

TIniText TIniFile::LoadForWrite() const {
    QFile file(FFileName);
    if (!file.exists())
        return {};
    // An existing file that cannot be read must not be replaced by the few
    // keys of this write.
    if (!file.open(QIODevice::ReadOnly))
        throw EWriteError(FullPath());
    TIniText text(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw EWriteError(FullPath());
    return text;
}

void TIniFile::Save(const QByteArray& bytes) const {
    if (!WriteFileAtomically(FFileName, bytes))
        throw EWriteError(FullPath());
}
