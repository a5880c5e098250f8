#pragma once

// Reads the names and telephone numbers of vCards (2.1, 3.0 and 4.0 as
// phones and mail programs export them): folded lines, QUOTED-PRINTABLE with
// soft line breaks, CHARSET, grouped properties (item1.TEL), TYPE parameters,
// tel: URIs; the name is FN, else N, else ORG. Everything else of a card is
// passed over.
//
// The reader is bounded: it reads at most MaxFileSize bytes, a logical line
// (after unfolding) longer than MaxLineLength is passed over whole (photos
// are), names and numbers are cut to their limits. A card without a name or
// without numbers gives no contact; a broken card costs only itself.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace phonebook {

struct TContact {
    QString Name;
    QList<QByteArray> Numbers; // as written, "tel:" and URI parameters taken off
};

struct TVCardResult {
    QList<TContact> Contacts;
    // What was passed over, one line each ("line 12: ..."), at most MaxProblems.
    QStringList Problems;
};

inline constexpr qsizetype MaxVCardFileSize = 64 * 1024 * 1024;
inline constexpr qsizetype MaxVCardLineLength = 64 * 1024;
inline constexpr qsizetype MaxNameLength = 256;
inline constexpr qsizetype MaxNumberLength = 64;
inline constexpr qsizetype MaxNumbersPerContact = 100;
inline constexpr qsizetype MaxProblems = 20;

TVCardResult ReadVCards(QByteArrayView Text);

// Reads the file at Path (at most MaxVCardFileSize bytes; a longer file is a
// problem and is not read). Problems name the file.
TVCardResult ReadVCardFile(const QString& Path);

} // namespace phonebook
