// Feeds arbitrary bytes to the version block walker and the ELF section
// reader: nothing may read outside the input.
#include "Version.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const char* path :
         {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040704E4\\FileVersion",
          "\\StringFileInfo", "a\\b\\c\\d"}) {
        QByteArrayView value;
        if (platform::VerQueryValue(input, path, value)) {
            // The value must lie inside the block.
            if (!value.isEmpty() &&
                (value.data() < input.constData() ||
                 value.data() + value.size() > input.constData() + input.size()))
                __builtin_trap();
            (void)platform::DecodeCodePage1252(value);
        }
    }

    QBuffer file;
    file.setData(input);
    file.open(QIODevice::ReadOnly);
    const QByteArray block = platform::ReadVersionSection(file);
    QByteArrayView value;
    (void)platform::VerQueryValue(block, "\\StringFileInfo\\040704E4\\FileVersion", value);
    return 0;
}
