#pragma once

// The journal's own settings, section [Journal] of the settings file. A key
// that is missing reads as its default, and a key is written only once it
// was set (a file without the section keeps its bytes).

#include <QString>

struct TJournalSettings {
    bool NotifyMissedCalls = false;
    QString IncomingCallCommand;
    QString CallEndCommand;

    bool operator==(const TJournalSettings&) const = default;

    static constexpr const char* Section = "Journal";
    // Reads the settings file at Path; defaults where the file or a key is missing.
    static TJournalSettings Read(const QString& Path);
    // Writes to the settings file at Path the keys whose value differs from
    // Old or that the file holds already. Throws EWriteError when the file
    // cannot be written.
    static void Write(const QString& Path, const TJournalSettings& Old,
                      const TJournalSettings& New);
};
