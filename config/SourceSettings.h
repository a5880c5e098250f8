#pragma once

// Where Vigilon takes its calls from: the section [Source] of the settings
// file. It lives beside the settings record and is kept apart from it: the
// record is written whole at the end of every run, while these keys are
// written only when the user changes them in the preferences, and only the
// keys that changed, so a file without the section stays as it is.

#include <QString>

#include <cstdint>

struct TSourceSettings {
    enum TKind : int32_t {
        Capi = 0,        // the CAPI controller's D-channel trace (default)
        Capture = 1,     // a live D-channel capture
        CallMonitor = 2, // a router's call monitor
        Ncid = 3,        // an NCID server (Network Caller ID)
    };
    int32_t Kind = Capi;
    QString CaptureFile;
    QString CaptureCommand;
    QString CallMonitorHost;
    int32_t CallMonitorPort = 1012;
    QString NcidHost;
    int32_t NcidPort = 3333;

    bool operator==(const TSourceSettings&) const = default;

    // The kind as the program acts on it: a value that names no source is
    // the CAPI controller.
    TKind EffectiveKind() const {
        return Kind == Capture || Kind == CallMonitor || Kind == Ncid ? TKind(Kind) : Capi;
    }
};

// Reads [Source] from the settings file at IniFileName; a missing file,
// section or key gives the defaults.
TSourceSettings ReadSourceSettings(const QString& IniFileName);
// Writes the keys of After that differ from Before (what the file held)
// into [Source]; nothing when none does. Throws EWriteError when the file
// cannot be written.
void WriteSourceSettings(const QString& IniFileName, const TSourceSettings& Before,
                         const TSourceSettings& After);
