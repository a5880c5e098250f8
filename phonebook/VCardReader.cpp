/*
 * Reads vCard text into contacts, each a display name with its numbers as written. ReadVCards
 * takes the text line by line, joins folded lines, splits each into name, parameters and value,
 * and gathers the wanted properties in one TCard until the outer card ends. Values are decoded in
 * a fixed order: transfer encoding first, then charset, then backslash escapes. Faulty lines
 * inside a card are noted as problems and passed over, so that the rest of the card still counts.
 * Limits on file, line, name and number length and on the count of numbers and problems bound what
 * one file can take up.
 */
#include "VCardReader.h"

#include <QFile>
#include <QStringDecoder>

namespace phonebook {

namespace {

// The size is compared first because first() must not be asked for more bytes than there are.
bool StartsWithNoCase(QByteArrayView Text, QByteArrayView Prefix) {
    return Text.size() >= Prefix.size() &&
           Text.first(Prefix.size()).compare(Prefix, Qt::CaseInsensitive) == 0;
}

bool EqualsNoCase(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The physical lines of a text, without their CR LF, LF or CR.
class TLineCursor {
public:
    explicit TLineCursor(QByteArrayView Text) : FText(Text) {}

    bool AtEnd() const { return FPos >= FText.size(); }
    qsizetype LineNumber() const { return FLine; }

    // The result points into the text given to the constructor, which must outlive it.
    QByteArrayView Peek() const {
        qsizetype end = FPos;
        while (end < FText.size() && FText[end] != '\n' && FText[end] != '\r')
            ++end;
        return FText.sliced(FPos, end - FPos);
    }
    // CR LF is taken as one line end because CR is tried first and LF after it; a lone CR or LF
    // also ends a line.
    void Skip() {
        qsizetype end = FPos + Peek().size();
        if (end < FText.size() && FText[end] == '\r')
            ++end;
        if (end < FText.size() && FText[end] == '\n')
            ++end;
        FPos = end;
        ++FLine;
    }

private:
    QByteArrayView FText;
    qsizetype FPos = 0;
    qsizetype FLine = 0;
};

// Where the value begins: the first ':' outside double quotes, or -1.
qsizetype ValueColon(QByteArrayView Line) {
    // In TEL;X="a:b":123 the colon between a and b is passed over and the value is 123.
    bool quoted = false;
    for (qsizetype i = 0; i < Line.size(); ++i) {
        if (Line[i] == '"')
            quoted = !quoted;
        else if (Line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// Whether a line's parameters ask for QUOTED-PRINTABLE (2.1 writes it bare or
// as ENCODING=QUOTED-PRINTABLE).
bool IsQuotedPrintable(QByteArrayView Line) {
    // Only the part before the value is searched, so the words in a note's text do not count. This
    // is asked before ParseProperty runs, because the answer decides how the following lines are
    // joined.
    const qsizetype colon = ValueColon(Line);
    const QByteArrayView head = colon < 0 ? Line : Line.first(colon);
    return QByteArray(head.data(), head.size()).toUpper().contains("QUOTED-PRINTABLE");
}

// Value points into the line that was parsed, so that line must stay unchanged while the property
// is in use; the other members are copies.
struct TProperty {
    QByteArray Name; // upper case, group taken off
    QByteArray Charset;
    QByteArray Encoding; // upper case
    QByteArrayView Value;
};

// [group.]name *(";" param) ":" value
bool ParseProperty(QByteArrayView Line, TProperty& Property) {
    const qsizetype colon = ValueColon(Line);
    // Refuses a line without a colon as well as one that begins with it and so has no name.
    if (colon <= 0)
        return false;
    Property.Value = Line.sliced(colon + 1);
    const QByteArrayView head = Line.first(colon);
    qsizetype pos = 0;
    int index = 0;
    // Runs once more when pos equals the size, which gives an empty last part after a trailing ';'
    // and ends the loop after that.
    while (pos <= head.size()) {
        qsizetype end = pos;
        bool quoted = false;
        while (end < head.size() && (quoted || head[end] != ';')) {
            if (head[end] == '"')
                quoted = !quoted;
            ++end;
        }
        const QByteArrayView part = head.sliced(pos, end - pos).trimmed();
        if (index == 0) {
            // "item1.TEL" has its dot at 5, so the name starts at 6. Without a dot lastIndexOf
            // gives -1 and the name starts at 0.
            const qsizetype dot = part.lastIndexOf('.');
            Property.Name = part.sliced(dot + 1).toByteArray().toUpper();
        } else if (const qsizetype eq = part.indexOf('='); eq >= 0) {
            const QByteArrayView key = part.first(eq).trimmed();
            QByteArrayView value = part.sliced(eq + 1).trimmed();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.sliced(1, value.size() - 2);
            if (EqualsNoCase(key, "CHARSET"))
                Property.Charset = value.toByteArray();
            else if (EqualsNoCase(key, "ENCODING"))
                Property.Encoding = value.toByteArray().toUpper();
        } else if (EqualsNoCase(part, "QUOTED-PRINTABLE") || EqualsNoCase(part, "BASE64")) {
            Property.Encoding = part.toByteArray().toUpper();
        }
        ++index;
        pos = end + 1;
    }
    return !Property.Name.isEmpty();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "=XX" as a byte; anything else as it stands.
QByteArray DecodeQuotedPrintable(QByteArrayView Value) {
    QByteArray out;
    out.reserve(Value.size());
    for (qsizetype i = 0; i < Value.size(); ++i) {
        // Both digits must lie inside the value; a cut-off "=4" at the end is kept as text.
        if (Value[i] == '=' && i + 2 < Value.size() && HexDigit(Value[i + 1]) >= 0 &&
            HexDigit(Value[i + 2]) >= 0) {
            // "=C3" becomes 12 * 16 + 3 = 195, the first byte of a two-byte UTF-8 character. That
            // is why the charset is applied only to the finished bytes.
            out.append(char(HexDigit(Value[i + 1]) * 16 + HexDigit(Value[i + 2])));
            i += 2;
        } else {
            out.append(Value[i]);
        }
    }
    return out;
}

// The bytes as text: the charset named, UTF-8 when none; bytes that are not
// valid in it are read as Latin-1 (old exports name no charset).
QString DecodeText(const QByteArray& Bytes, const QByteArray& Charset) {
    if (!Charset.isEmpty() && !EqualsNoCase(Charset, "UTF-8") && !EqualsNoCase(Charset, "UTF8")) {
        QStringDecoder decoder(Charset.constData());
        if (decoder.isValid()) {
            QString text = decoder.decode(Bytes);
            if (!decoder.hasError())
                return text;
        }
        return QString::fromLatin1(Bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(Bytes);
    return utf8.hasError() ? QString::fromLatin1(Bytes) : text;
}

// The components of a structured value split at ';' that is not escaped,
// each unescaped ("\," "\;" "\\" "\n").
QStringList SplitComponents(const QString& Value) {
    // Starts with one empty part, so last() is valid from the first character on and the result is
    // never empty.
    QStringList parts(1);
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const QChar c = Value.at(i);
        // "Smith\;Co;Ann" gives "Smith;Co" and "Ann": the character after a backslash is taken
        // along here and never reaches the test for ';'. An escaped line break becomes a blank,
        // and a backslash at the very end is kept.
        if (c == QLatin1Char('\\') && i + 1 < Value.size()) {
            const QChar next = Value.at(++i);
            parts.last().append(next == QLatin1Char('n') || next == QLatin1Char('N')
                                    ? QChar(QLatin1Char(' '))
                                    : next);
        } else if (c == QLatin1Char(';')) {
            parts.append(QString());
        } else {
            parts.last().append(c);
        }
    }
    return parts;
}

// One line of text for a name: control characters as blanks, runs of blanks
// as one, cut to MaxNameLength.
QString CleanName(const QString& Name) {
    QString out;
    for (QChar c : Name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
        out.append(c);
    }
    // Blanks are merged before the cut, so that they do not use up the permitted length.
    out = out.simplified();
    if (out.size() > MaxNameLength)
        out.truncate(MaxNameLength);
    return out;
}

// N: family; given; additional; prefixes; suffixes, shown as a person says it.
QString NameOfN(const QString& Value) {
    const QStringList parts = SplitComponents(Value);
    QStringList shown;
    // Indexes into N in the order of speech: "Smith;Ann;B.;Dr.;" gives "Dr. Ann B. Smith". Empty
    // or absent components are left out, so no double blanks arise.
    for (const int index : {3, 1, 2, 0, 4})
        if (index < parts.size() && !parts.at(index).trimmed().isEmpty())
            shown.append(parts.at(index).trimmed());
    return shown.join(QLatin1Char(' '));
}

// A TEL value: a number as written, or a tel: URI ("tel:+49-30-1234567;ext=2").
QByteArray NumberOf(QByteArrayView Value) {
    QByteArrayView number = Value.trimmed();
    if (StartsWithNoCase(number, "tel:")) {
        number = number.sliced(4);
        // Parameters are cut off a tel: URI only; the example above leaves "+49-30-1234567". The
        // hyphens stay, since TNumberForms::Canonical passes over them.
        if (const qsizetype semi = number.indexOf(';'); semi >= 0)
            number = number.first(semi);
    }
    number = number.trimmed();
    // An empty result makes ReadVCards drop the number; a shortened one could belong to someone
    // else.
    if (number.size() > MaxNumberLength)
        return {};
    return number.toByteArray();
}

struct TCard {
    QString FN;
    QString N;
    QString Org;
    QList<QByteArray> Numbers;
    qsizetype FirstLine = 0;

    // Takes the first of FN, N and Org that still has text after cleaning. A card without a name
    // or without numbers adds no contact and is not reported as a problem.
    void Finish(TVCardResult& Result) const {
        QString name = CleanName(FN);
        if (name.isEmpty())
            name = CleanName(N);
        if (name.isEmpty())
            name = CleanName(Org);
        if (name.isEmpty() || Numbers.isEmpty())
            return;
        Result.Contacts.append({name, Numbers});
    }
};

// Line counts from 0, as TLineCursor does; the message counts from 1. Problems beyond MaxProblems
// are dropped.
void AddProblem(TVCardResult& Result, qsizetype Line, const QString& Text) {
    if (Result.Problems.size() < MaxProblems)
        Result.Problems.append(QStringLiteral("line %1: %2").arg(Line + 1).arg(Text));
}

} // namespace

TVCardResult ReadVCards(QByteArrayView Text) {
    TVCardResult result;
    if (Text.size() > MaxVCardFileSize) {
        result.Problems.append(
            QStringLiteral("longer than %1 bytes, not read").arg(MaxVCardFileSize));
        return result;
    }
    TLineCursor cursor(Text);
    int depth = 0; // cards nest (2.1 AGENT); only the outer card counts
    TCard card;
    QByteArray line;
    while (!cursor.AtEnd()) {
        // Taken before Skip, so that a problem names the line where the property begins, not its
        // last continuation.
        const qsizetype lineNumber = cursor.LineNumber();
        const QByteArrayView first = cursor.Peek();
        cursor.Skip();
        if (first.trimmed().isEmpty())
            continue;
        // Unfold: a line that begins with a blank continues the one before;
        // in QUOTED-PRINTABLE a line that ends with '=' goes on in the next.
        bool tooLong = first.size() > MaxVCardLineLength;
        // A copy, because continuation lines are appended to it. property.Value later points into
        // it, which holds until the next round of the outer loop.
        line = tooLong ? QByteArray() : first.toByteArray();
        const bool quotedPrintable = !tooLong && IsQuotedPrintable(line);
        while (!cursor.AtEnd()) {
            const QByteArrayView next = cursor.Peek();
            QByteArrayView more;
            if (!next.isEmpty() && (next.front() == ' ' || next.front() == '\t')) {
                // Only the one blank that marks the fold is taken off; further blanks belong to
                // the value.
                more = next.sliced(1);
            } else if (quotedPrintable && line.endsWith('=')) {
                // The '=' at the end only marks the break: "A=" followed by "B" gives "AB".
                line.chop(1);
                more = next;
            } else {
                break;
            }
            cursor.Skip();
            // Tested before appending, so that the line never grows past the limit. Folded lines
            // that follow are still consumed, or they would be taken for properties of their own.
            if (!tooLong && line.size() + more.size() > MaxVCardLineLength) {
                tooLong = true;
                line.clear();
            }
            if (!tooLong)
                line.append(more);
        }
        if (tooLong) {
            // Outside a card, stray text is passed over without a report.
            if (depth > 0)
                AddProblem(result, lineNumber, QStringLiteral("line too long, passed over"));
            continue;
        }

        TProperty property;
        if (!ParseProperty(line, property)) {
            if (depth > 0)
                AddProblem(result, lineNumber, QStringLiteral("not a property, passed over"));
            continue;
        }
        const QByteArrayView value = property.Value.trimmed();
        if (property.Name == "BEGIN" && EqualsNoCase(value, "VCARD")) {
            // Only the outer BEGIN starts a fresh card. An inner one raises the depth to 2, and
            // its lines are then ignored until its own END brings the depth back to 1.
            if (depth++ == 0)
                card = TCard{{}, {}, {}, {}, lineNumber};
            continue;
        }
        if (property.Name == "END" && EqualsNoCase(value, "VCARD")) {
            // The test for depth > 0 lets an END without a BEGIN pass without making the depth
            // negative.
            if (depth > 0 && --depth == 0)
                card.Finish(result);
            continue;
        }
        if (depth != 1)
            continue;
        // Such values are encoded binary data, for instance a photo, and are not decoded.
        if (property.Encoding == "BASE64" || property.Encoding == "B")
            continue;
        const bool qp = property.Encoding == "QUOTED-PRINTABLE" || property.Encoding == "QP";
        const QByteArray bytes =
            qp ? DecodeQuotedPrintable(property.Value) : property.Value.toByteArray();
        if (property.Name == "TEL") {
            if (card.Numbers.size() >= MaxNumbersPerContact)
                continue;
            const QByteArray number = NumberOf(bytes);
            // Compares the numbers as written, so "030 1234567" and "0301234567" may both stay;
            // TBookIndex::Add then merges them by their canonical form.
            if (!number.isEmpty() && !card.Numbers.contains(number))
                card.Numbers.append(number);
        } else if (property.Name == "FN") {
            // FN is one text and not a structured value: it is split only to undo the escapes, and
            // the join puts unescaped semicolons back.
            card.FN = SplitComponents(DecodeText(bytes, property.Charset)).join(QLatin1Char(';'));
        } else if (property.Name == "N") {
            card.N = NameOfN(DecodeText(bytes, property.Charset));
        } else if (property.Name == "ORG") {
            // The first component is the organisation; the units after it are left out of the
            // name.
            card.Org = SplitComponents(DecodeText(bytes, property.Charset)).value(0);
        }
    }
    // The text ended inside a card. What was gathered is still used, and the problem points to the
    // line of its BEGIN.
    if (depth > 0) {
        AddProblem(result, card.FirstLine, QStringLiteral("card without END:VCARD"));
        card.Finish(result);
    }
    return result;
}

// Puts the path in front of each problem. TPhoneBooks compares these texts to report each one
// once, so the same fault in two files is told for both.
TVCardResult ReadVCardFile(const QString& Path) {
    TVCardResult result;
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.Problems.append(QStringLiteral("%1: %2").arg(Path, file.errorString()));
        return result;
    }
    // One byte more than allowed is asked for: ReadVCards can then tell that the file is too long,
    // without all of it being loaded.
    const QByteArray text = file.read(MaxVCardFileSize + 1);
    result = ReadVCards(text);
    for (QString& problem : result.Problems)
        problem = Path + QStringLiteral(": ") + problem;
    return result;
}

} // namespace phonebook
