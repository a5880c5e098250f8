#pragma once

#include <QByteArray>
#include <functional>

class TNumberToText;

// The name tables as the core asks them: the name of a remote party's number
// and the name of an MSN, the number itself when it has none; with AutoAdd an
// unknown number is stored under its own number first.
struct TNameLookups {
    using TLookup = std::function<QByteArray(const QByteArray& Number, bool AutoAdd)>;
    TLookup NumberToText;
    TLookup MSNToText;

    // The lookups of the name mapper component.
    static TNameLookups Of(TNumberToText* Names);
};
