#pragma once

// Where Vigilon keeps its settings file (with the name tables and the charge
// total) and the files it makes without a folder of their own. One rule,
// decided here and nowhere else:
//
// - Portable: the program's folder holds an entry named "Vigilon.ini" (a
//   file, read-only or not, or anything else of that name), or it is a build
//   tree's program folder (the build writes BuildTreeMarkerName() there; an
//   installed copy has none). The settings file is Vigilon.ini beside the
//   program and the data folder is the program's folder: a program run from
//   its build tree or from a copy that brought its Vigilon.ini along behaves
//   as it always did. A read-only folder or file stays portable: the user put
//   the file there, so it is the file that is read, and a refused write is
//   reported with its path ("Unable to write to ...") instead of silently
//   starting over with other settings somewhere else.
// - Installed: every other case (the program in /usr/bin, /usr/local/bin,
//   /opt/...). Each user has their own files in the XDG base folders:
//   settings in $XDG_CONFIG_HOME/vigilon/Vigilon.ini, the data folder
//   $XDG_DATA_HOME/vigilon. An unset, empty or relative XDG variable counts as
//   unset: ~/.config and ~/.local/share.
//
// Nothing but the program's folder and these variables decides; the current
// folder plays no part.

#include <QString>

struct TSettingsLocation {
    bool Installed = false;
    // The folder that holds the settings file; no trailing separator.
    QString SettingsFolder;
    // The folder for files that have no folder of their own (the save
    // dialogs start there in an installed program); no trailing separator.
    QString DataFolder;

    // SettingsFolder + "/Vigilon.ini".
    QString SettingsFile() const;
};

// What the rule looks at: the program's folder and the raw values of $HOME,
// $XDG_CONFIG_HOME and $XDG_DATA_HOME (empty when unset).
struct TSettingsEnvironment {
    QString ProgramFolder;
    QString Home;
    QString ConfigHome;
    QString DataHome;
};

// "Vigilon.ini".
QString SettingsFileName();
// The name of the file the build writes into its program folder.
QString BuildTreeMarkerName();

// The rule itself; looks at the file system but changes nothing.
TSettingsLocation DecideSettingsLocation(const TSettingsEnvironment& Environment);

// The running program's environment: the folder of its executable file and
// the variables above; $HOME falls back to the user's home in the password
// database when it is unset or not absolute.
TSettingsEnvironment CurrentSettingsEnvironment();

// The location for the running program. When it is installed, the settings
// and data folders are created (mode 0700, as the XDG rules ask) where they
// are missing; a folder that cannot be made shows later as the refused write
// of the file in it.
TSettingsLocation SettingsLocation();
