#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cstring>
#include <limits>

namespace {

constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

QByteArrayView trimmed(QByteArrayView v) {
    qsizetype begin = 0;
    qsizetype end = v.size();
    while (begin < end && isBlank(v[begin]))
        ++begin;
    while (end > begin && isBlank(v[end - 1]))
        --end;
    return v.sliced(begin, end - begin);
}

// One line of the file: [begin, contentEnd) is its text without the line end
// (LF, or CR LF), [contentEnd, end) the line end itself, if any.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
    bool HasLineEnd(QByteArrayView text) const { return end > 0 && text[end - 1] == '\n'; }
};

class LineReader {
public:
    explicit LineReader(QByteArrayView text) : text_(text) {
        // A UTF-8 byte order mark belongs to no line.
        if (text_.startsWith(ByteOrderMark))
            pos_ = ByteOrderMark.size();
    }
    bool Next(Line& line) {
        if (pos_ >= text_.size())
            return false;
        line.begin = pos_;
        const void* nl = std::memchr(text_.data() + pos_, '\n', size_t(text_.size() - pos_));
        if (nl) {
            line.end = static_cast<const char*>(nl) - text_.data() + 1;
            line.contentEnd = line.end - 1;
        } else {
            line.end = text_.size();
            line.contentEnd = line.end;
        }
        if (line.contentEnd > line.begin && text_[line.contentEnd - 1] == '\r')
            --line.contentEnd;
        pos_ = line.end;
        return true;
    }

private:
    QByteArrayView text_;
    qsizetype pos_ = 0;
};

enum class LineKind { Other, Section, Key };

// What a line says: a section header with its name, a key line with its name
// and the start of its value (after '=' and the blanks behind it), or nothing.
struct LineMeaning {
    LineKind kind = LineKind::Other;
    QByteArrayView name;
    qsizetype valueBegin = 0;
};

LineMeaning Interpret(QByteArrayView text, const Line& line) {
    const QByteArrayView content = text.sliced(line.begin, line.contentEnd - line.begin);
    qsizetype i = 0;
    while (i < content.size() && isBlank(content[i]))
        ++i;
    if (i == content.size())
        return {};
    if (content[i] == '[') {
        const qsizetype close = content.indexOf(']', i + 1);
        if (close < 0)
            return {};
        return {LineKind::Section, trimmed(content.sliced(i + 1, close - i - 1)), 0};
    }
    if (content[i] == ';')
        return {};
    const qsizetype eq = content.indexOf('=', i);
    if (eq < 0)
        return {};
    qsizetype value = eq + 1;
    while (value < content.size() && isBlank(content[value]))
        ++value;
    return {LineKind::Key, trimmed(content.sliced(i, eq - i)), line.begin + value};
}

// Where a section lies: its header line, its last key line, the first line of
// a given key in it.
struct SectionPlace {
    bool found = false;
    Line header;
    bool hasKey = false;
    Line lastKey;
    bool keyFound = false;
    Line keyLine;
    qsizetype keyValueBegin = 0;
};

SectionPlace FindSection(QByteArrayView text, QByteArrayView section, QByteArrayView key) {
    SectionPlace place;
    LineReader reader(text);
    Line line;
    bool inside = false;
    while (reader.Next(line)) {
        const LineMeaning meaning = Interpret(text, line);
        if (meaning.kind == LineKind::Section) {
            if (inside)
                break; // only the first section of that name counts
            if (equalsIgnoringCase(meaning.name, section)) {
                inside = true;
                place.found = true;
                place.header = line;
            }
        } else if (inside && meaning.kind == LineKind::Key) {
            place.hasKey = true;
            place.lastKey = line;
            if (!place.keyFound && !key.isNull() && equalsIgnoringCase(meaning.name, key)) {
                place.keyFound = true;
                place.keyLine = line;
                place.keyValueBegin = meaning.valueBegin;
            }
        }
    }
    return place;
}

QByteArray LineEndOf(QByteArrayView text) {
    if (text.contains('\n') && !text.contains("\r\n"))
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}


// Shows a name in an error text: control bytes as \xNN.
QString Shown(QByteArrayView name) {
    QByteArray out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return QString::fromLocal8Bit(out);
}

bool HoldsLineBreak(QByteArrayView v) { return v.contains('\n') || v.contains('\r'); }

} // namespace

std::optional<int32_t> ParseIniInteger(QByteArrayView text) {
    int base = 10;
    bool negative = false;
    qsizetype i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.startsWith('$')) {
        base = 16;
        i = 1;
    } else if (text.startsWith('-') || text.startsWith('+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // The magnitude may reach 2^31 only for a negative decimal number.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0);
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return int32_t(negative ? -value : value);
}

std::optional<QByteArray> TIniText::Value(QByteArrayView section, QByteArrayView key) const {
    const QByteArrayView text(bytes_);
    LineReader reader(text);
    Line line;
    bool inside = false;
    while (reader.Next(line)) {
        const LineMeaning meaning = Interpret(text, line);
        if (meaning.kind == LineKind::Section) {
            if (inside)
                return std::nullopt;
            inside = equalsIgnoringCase(meaning.name, section);
        } else if (inside && meaning.kind == LineKind::Key &&
                   equalsIgnoringCase(meaning.name, key)) {
            QByteArrayView value =
                trimmed(text.sliced(meaning.valueBegin, line.contentEnd - meaning.valueBegin));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.sliced(1, value.size() - 2);
            return value.first(std::min(value.size(), MaxValueLength)).toByteArray();
        }
    }
    return std::nullopt;
}

QList<QByteArray> TIniText::Keys(QByteArrayView section) const {
    const QByteArrayView text(bytes_);
    QList<QByteArray> keys;
    QSet<QByteArray> seen;
    LineReader reader(text);
    Line line;
    bool inside = false;
    while (reader.Next(line)) {
        const LineMeaning meaning = Interpret(text, line);
        if (meaning.kind == LineKind::Section) {
            if (inside)
                break;
            inside = equalsIgnoringCase(meaning.name, section);
        } else if (inside && meaning.kind == LineKind::Key) {
            QByteArray folded = meaning.name.toByteArray();
            for (char& c : folded)
                c = foldAscii(c);
            if (!seen.contains(folded)) {
                seen.insert(folded);
                keys.append(meaning.name.toByteArray());
            }
        }
    }
    return keys;
}

bool TIniText::HasSection(QByteArrayView section) const {
    return FindSection(bytes_, section, QByteArrayView()).found;
}

QString TIniText::EntryProblem(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QString where = QStringLiteral("key \"%1\" of section [%2]").arg(Shown(key), Shown(section));
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
        return where + QStringLiteral(": a line break cannot be stored in a settings file");
    if (section.isEmpty() || section.contains(']') || isBlank(section.front()) ||
        isBlank(section.back()))
        return where + QStringLiteral(": a section name must not be empty, hold \"]\", or begin "
                                      "or end with a blank");
    if (key.isEmpty() || key.contains('=') || key.front() == '[' || key.front() == ';' ||
        isBlank(key.front()) || isBlank(key.back()))
        return where + QStringLiteral(": a key name must not be empty, hold \"=\", begin with "
                                      "\"[\" or \";\", or begin or end with a blank");
    return {};
}

void TIniText::SetValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QString problem = EntryProblem(section, key, value);
    if (!problem.isEmpty())
        throw EIniEntryError(problem);

    const QByteArrayView text(bytes_);
    const SectionPlace place = FindSection(text, section, key);
    if (place.keyFound) {
        bytes_.replace(place.keyValueBegin, place.keyLine.contentEnd - place.keyValueBegin,
                       value.toByteArray());
        return;
    }

    const QByteArray eol = LineEndOf(text);
    QByteArray block;
    qsizetype at;
    bool afterLineEnd;
    if (place.found) {
        const Line& anchor = place.hasKey ? place.lastKey : place.header;
        at = anchor.end;
        afterLineEnd = anchor.HasLineEnd(text);
    } else {
        block = '[' + section.toByteArray() + ']' + eol;
        at = bytes_.size();
        afterLineEnd = bytes_.endsWith('\n') || text == ByteOrderMark || text.isEmpty();
    }
    block += key.toByteArray() + '=' + value.toByteArray();
    // Behind a line that has its line end, the new lines end with one too;
    // behind a last line without one, the file keeps ending without one.
    if (afterLineEnd)
        bytes_.insert(at, block + eol);
    else
        bytes_.insert(at, eol + block);
}

bool TIniText::RemoveKey(QByteArrayView section, QByteArrayView key) {
    bool removed = false;
    for (;;) {
        const QByteArrayView text(bytes_);
        const SectionPlace place = FindSection(text, section, key);
        if (!place.keyFound)
            return removed;
        qsizetype begin = place.keyLine.begin;
        const qsizetype end = place.keyLine.end;
        // The last line of a file that has no final line end: take the line
        // end before it, so that the file still ends without one.
        if (!place.keyLine.HasLineEnd(text) && begin > 0) {
            begin -= 1;
            if (begin > 0 && bytes_[begin - 1] == '\r')
                begin -= 1;
        }
        bytes_.remove(begin, end - begin);
        removed = true;
    }
}

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

TIniText TIniFile::Load() const {
    QFile file(fileName_);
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
    const auto value = Load().Value(section, ident);
    if (!value)
        return defaultValue;
    return ParseIniInteger(*value).value_or(defaultValue);
}

bool TIniFile::ReadBool(QByteArrayView section, QByteArrayView ident, bool defaultValue) const {
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

QList<QByteArray> TIniFile::ReadSection(QByteArrayView section) const {
    return Load().Keys(section);
}

bool TIniFile::SectionExists(QByteArrayView section) const { return Load().HasSection(section); }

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

QString TIniFile::FullPath() const { return QFileInfo(fileName_).absoluteFilePath(); }

TIniText TIniFile::LoadForWrite() const {
    QFile file(fileName_);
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
    QSaveFile file(fileName_);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throw EWriteError(FullPath());
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw EWriteError(FullPath());
    }
    if (!file.commit())
        throw EWriteError(FullPath());
}
