#include "SourceSettings.h"

#include "IniFile.h"

namespace {
constexpr const char* Section = "Source";
} // namespace

TSourceSettings ReadSourceSettings(const QString& IniFileName) {
    const TIniFile file(IniFileName);
    const TSourceSettings defaults;
    TSourceSettings s;
    s.Kind = file.ReadInteger(Section, "Kind", defaults.Kind);
    s.CaptureFile = file.ReadText(Section, "CaptureFile", defaults.CaptureFile);
    s.CaptureCommand = file.ReadText(Section, "CaptureCommand", defaults.CaptureCommand);
    s.CallMonitorHost = file.ReadText(Section, "CallMonitorHost", defaults.CallMonitorHost);
    s.CallMonitorPort = file.ReadInteger(Section, "CallMonitorPort", defaults.CallMonitorPort);
    s.NcidHost = file.ReadText(Section, "NcidHost", defaults.NcidHost);
    s.NcidPort = file.ReadInteger(Section, "NcidPort", defaults.NcidPort);
    return s;
}

void WriteSourceSettings(const QString& IniFileName, const TSourceSettings& Before,
                         const TSourceSettings& After) {
    if (Before == After)
        return;
    TIniFile file(IniFileName);
    if (After.Kind != Before.Kind)
        file.WriteInteger(Section, "Kind", After.Kind);
    if (After.CaptureFile != Before.CaptureFile)
        file.WriteText(Section, "CaptureFile", After.CaptureFile);
    if (After.CaptureCommand != Before.CaptureCommand)
        file.WriteText(Section, "CaptureCommand", After.CaptureCommand);
    if (After.CallMonitorHost != Before.CallMonitorHost)
        file.WriteText(Section, "CallMonitorHost", After.CallMonitorHost);
    if (After.CallMonitorPort != Before.CallMonitorPort)
        file.WriteInteger(Section, "CallMonitorPort", After.CallMonitorPort);
    if (After.NcidHost != Before.NcidHost)
        file.WriteText(Section, "NcidHost", After.NcidHost);
    if (After.NcidPort != Before.NcidPort)
        file.WriteInteger(Section, "NcidPort", After.NcidPort);
}
