// The vCard reader on arbitrary bytes: it must neither crash nor read
// outside its input, and every contact it gives has a name and a number.

#include "VCardReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const phonebook::TVCardResult read =
        phonebook::ReadVCards(QByteArrayView(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    for (const phonebook::TContact& contact : read.Contacts)
        if (contact.Name.isEmpty() || contact.Numbers.isEmpty() ||
            contact.Name.size() > phonebook::MaxNameLength)
            abort();
    if (read.Problems.size() > phonebook::MaxProblems)
        abort();
    return 0;
}
