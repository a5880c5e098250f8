#include "VersionBlockWriter.h"

#include <stdexcept>

namespace platform {
namespace {

struct TBuildNode {
    QByteArray Key;
    uint16_t Type = 0;
    QByteArray Value;
    QList<TBuildNode> Children;
};

void PadTo4(QByteArray& out) {
    while (out.size() % 4 != 0)
        out.append('\0');
}

void AppendU16(QByteArray& out, uint32_t v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void AppendU32(QByteArray& out, uint32_t v) {
    AppendU16(out, v & 0xFFFF);
    AppendU16(out, v >> 16);
}

void WriteNode(QByteArray& out, const TBuildNode& node) {
    if (node.Key.contains('\0'))
        throw std::invalid_argument("version block key holds a zero byte");
    PadTo4(out);
    const qsizetype begin = out.size();
    AppendU16(out, 0); // length, filled in below
    if (node.Value.size() > 0xFFFF)
        throw std::invalid_argument("version block value too long");
    AppendU16(out, uint32_t(node.Value.size()));
    AppendU16(out, node.Type);
    out.append(node.Key);
    out.append('\0');
    PadTo4(out);
    out.append(node.Value);
    for (const TBuildNode& child : node.Children)
        WriteNode(out, child);
    const qsizetype length = out.size() - begin;
    if (length > 0xFFFF)
        throw std::invalid_argument("version block node too long");
    out[begin] = char(length & 0xFF);
    out[begin + 1] = char((length >> 8) & 0xFF);
}

QByteArray HexPair(uint16_t language, uint16_t codePage) {
    return QByteArray::number((uint32_t(language) << 16) | codePage, 16)
        .toUpper()
        .rightJustified(8, '0');
}

} // namespace

QByteArray BuildVersionBlock(const TVersionInfoSpec& Spec) {
    TBuildNode root;
    root.Key = "VS_VERSION_INFO";
    // Fixed file information: signature, layout version, file and product
    // version as two 32-bit halves each, then flags, system and type words.
    AppendU32(root.Value, 0xFEEF04BD);
    AppendU32(root.Value, 0x00010000);
    AppendU32(root.Value, (uint32_t(Spec.FileVersion[0]) << 16) | Spec.FileVersion[1]);
    AppendU32(root.Value, (uint32_t(Spec.FileVersion[2]) << 16) | Spec.FileVersion[3]);
    AppendU32(root.Value, (uint32_t(Spec.ProductVersion[0]) << 16) | Spec.ProductVersion[1]);
    AppendU32(root.Value, (uint32_t(Spec.ProductVersion[2]) << 16) | Spec.ProductVersion[3]);
    for (int i = 0; i < 7; ++i)
        AppendU32(root.Value, 0);

    if (!Spec.StringTables.isEmpty()) {
        TBuildNode strings;
        strings.Key = "StringFileInfo";
        strings.Type = 1;
        for (const TVersionStringTable& table : Spec.StringTables) {
            TBuildNode tableNode;
            tableNode.Key = HexPair(table.Language, table.CodePage);
            tableNode.Type = 1;
            for (const auto& [key, value] : table.Entries) {
                if (value.contains('\0'))
                    throw std::invalid_argument("version string holds a zero byte");
                TBuildNode entry;
                entry.Key = key;
                entry.Type = 1;
                entry.Value = value + '\0';
                tableNode.Children.append(entry);
            }
            strings.Children.append(tableNode);
        }
        root.Children.append(strings);
    }
    if (!Spec.Translations.isEmpty()) {
        TBuildNode vars;
        vars.Key = "VarFileInfo";
        vars.Type = 1;
        TBuildNode translation;
        translation.Key = "Translation";
        for (const auto& [language, codePage] : Spec.Translations) {
            AppendU16(translation.Value, language);
            AppendU16(translation.Value, codePage);
        }
        vars.Children.append(translation);
        root.Children.append(vars);
    }
    QByteArray out;
    WriteNode(out, root);
    return out;
}

} // namespace platform
