#pragma once

// Where names for numbers come from besides the name table: how numbers are
// read ([Numbers]) and the address books ([Phonebooks]) of the settings file.
// A file with neither section leaves the name table as the only source of
// names. A key that is missing reads as its default, and a key is written
// only once it was set (a file without the sections keeps its bytes).

#include <QString>
#include <QStringList>

struct TPhonebookSettings {
    // Whether the file holds [Numbers] or [Phonebooks]: only then are numbers
    // matched in other forms and address books asked.
    bool Enabled = false;
    // ISO 3166 code of the country the line is in; empty: the system's.
    QString Country;
    // The area code that numbers dialled locally lack, e.g. "30".
    QString AreaCode;
    // vCard files or folders of them, ';'-separated, asked in this order.
    QString VCardPaths;
    // A CardDAV server, principal or address book URL, its user, and the file
    // that holds the password (never the password itself).
    QString CardDavUrl;
    QString CardDavUser;
    QString CardDavPasswordFile;

    bool operator==(const TPhonebookSettings&) const = default;

    static constexpr const char* NumbersSection = "Numbers";
    static constexpr const char* PhonebooksSection = "Phonebooks";

    // The country in force: Country when it is a two-letter code, else the
    // system locale's, else "DE".
    QString EffectiveCountry() const;
    // The entries of VCardPaths, blanks trimmed, empty ones left out.
    QStringList VCardPathList() const;

    // Reads the settings file at Path; defaults where the file or a key is missing.
    static TPhonebookSettings Read(const QString& Path);
    // Writes to the settings file at Path the keys whose value differs from
    // Old or that the file holds already. Throws EWriteError when the file
    // cannot be written.
    static void Write(const QString& Path, const TPhonebookSettings& Old,
                      const TPhonebookSettings& New);
};
