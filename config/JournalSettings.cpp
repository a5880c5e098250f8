/*
 * Moves the journal settings between a TJournalSettings value and its section of the settings
 * file, opening the file by path on each call.
 */
#include "JournalSettings.h"

#include "IniFile.h"

TJournalSettings TJournalSettings::Read(const QString& Path) {
    const TIniFile file(Path);
    TJournalSettings s;
    s.NotifyMissedCalls = file.ReadBool(Section, "NotifyMissedCalls", false);
    s.IncomingCallCommand = file.ReadText(Section, "IncomingCallCommand", QString());
    s.CallEndCommand = file.ReadText(Section, "CallEndCommand", QString());
    return s;
}

void TJournalSettings::Write(const QString& Path, const TJournalSettings& Old,
                             const TJournalSettings& New) {
    TIniFile file(Path);
    // Decided key by key. With no key in the file, false to false writes nothing, while true to
    // false writes an explicit false. A key already present is written again even when its value
    // is unchanged.
    if (New.NotifyMissedCalls != Old.NotifyMissedCalls ||
        file.ValueExists(Section, "NotifyMissedCalls"))
        file.WriteBool(Section, "NotifyMissedCalls", New.NotifyMissedCalls);
    if (New.IncomingCallCommand != Old.IncomingCallCommand ||
        file.ValueExists(Section, "IncomingCallCommand"))
        file.WriteText(Section, "IncomingCallCommand", New.IncomingCallCommand);
    if (New.CallEndCommand != Old.CallEndCommand || file.ValueExists(Section, "CallEndCommand"))
        file.WriteText(Section, "CallEndCommand", New.CallEndCommand);
}
