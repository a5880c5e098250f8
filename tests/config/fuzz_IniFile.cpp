// The INI reader and editor on arbitrary bytes. The first byte picks how many
// of the following bytes name a section; the rest is the file. Besides the
// sanitizers, the run checks what every edit promises:
// - every listed key reads back, never longer than the value limit, with the
//   value that the one-pass listing gives it;
// - a written value reads back as written (unless it is one that reading
//   changes: blanks or quotes at its ends, or longer than the limit);
// - adding a new key to an existing section and removing it again gives the
//   original bytes back;
// - an entry the file cannot hold is refused and changes nothing.

#include "IniFile.h"
#include "IntegerText.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool ReadsBackUnchanged(QByteArrayView value) {
    if (value.size() > TIniText::MaxValueLength)
        return false;
    if (value.isEmpty())
        return true;
    const auto blankOrQuote = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
    return !blankOrQuote(value.front()) && !blankOrQuote(value.back());
}

void Exercise(const TIniText& original, QByteArrayView section, QByteArrayView key,
              QByteArrayView value) {
    const QString problem = TIniText::EntryProblem(section, key, value);
    TIniText text = original;
    if (!problem.isEmpty()) {
        bool refused = false;
        try {
            text.SetValue(section, key, value);
        } catch (const EIniEntryError&) {
            refused = true;
        }
        Check(refused && text.Bytes() == original.Bytes());
        return;
    }

    const bool hadSection = original.HasSection(section);
    const bool hadKey = original.Value(section, key).has_value();
    text.SetValue(section, key, value);
    const auto readBack = text.Value(section, key);
    Check(readBack.has_value());
    if (ReadsBackUnchanged(value))
        Check(*readBack == value);
    Check(text.HasSection(section));
    Check(text.Keys(section).size() >= 1);

    Check(text.RemoveKey(section, key));
    Check(!text.Value(section, key).has_value());
    if (hadSection && !hadKey)
        Check(text.Bytes() == original.Bytes());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const size_t nameLength = std::min<size_t>(data[0] % 16, size - 1);
    const QByteArrayView name(bytes + 1, qsizetype(nameLength));
    const TIniText text(QByteArray(bytes + 1 + nameLength, qsizetype(size - 1 - nameLength)));

    for (const QByteArrayView section :
         {name, QByteArrayView("Charge"), QByteArrayView("Number-mapping")}) {
        const QList<QByteArray> keys = text.Keys(section);
        const QList<TIniEntry> entries = text.Entries(section);
        Check(entries.size() == keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const auto value = text.Value(section, keys[i]);
            Check(value.has_value() && value->size() <= TIniText::MaxValueLength);
            Check(entries[i].Key == keys[i] && entries[i].Value == *value);
        }
        Check(text.HasSection(section) || keys.isEmpty());
        if (section.isEmpty())
            continue;
        if (!keys.isEmpty())
            Exercise(text, section, keys.front(), name);
        Exercise(text, section, name.isEmpty() ? QByteArrayView("k") : name, "v");
        Exercise(text, section, "NewKey", name);
    }
    (void)ParseInt32(name, TIntegerSyntax::DecimalOrHex);
    return 0;
}
