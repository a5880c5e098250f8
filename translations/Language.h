#pragma once

// The language of Vigilon's user interface, the Language setting: 0 English
// (the texts as written in the sources), 1 German. Any other value is taken
// as English; the setting itself keeps it as it is.
//
// The German texts are Vigilon's own translation, compiled into the program,
// and Qt's German translation (standard buttons, file dialogs) from Qt's
// translations folder when it is installed. Installing or removing them sends
// every widget a LanguageChange event; each window answers it by setting its
// texts anew. Texts already written (log lines, caller list lines) stay as
// they were written.

#include <QString>
#include <cstdint>

namespace language {

enum TLanguage : int32_t { lgEnglish = 0, lgGerman = 1 };

// The language that a value of the setting stands for.
TLanguage LanguageOf(int32_t Setting);

// Switches the texts of the application to the language that Setting stands
// for; nothing happens when that language is in force already. Needs the
// application object; answers false when the language did not change.
bool ApplyLanguage(int32_t Setting);

// The language in force.
TLanguage CurrentLanguage();

// Where Vigilon's own German translation is (a resource of the program).
QString GermanTranslationFile();

} // namespace language
