#include "VigilonWindows.h"

#include "CallDisplayUnit.h"
#include "CallerListUnit.h"
#include "ConfigUnit.h"
#include "D3DebugUnit.h"
#include "SourcePage.h"
#include "StartupUnit.h"

TVigilonWindows::TVigilonWindows(const TVigilonFormSetup& Setup) {
    // The first window created is the application's main window.
    StartupForm = std::make_unique<TStartupForm>();
    // The monitor window starts its components: the trace add-on registers
    // and switches the trace on, the tray icon appears, the settings and the
    // automatically saved lists are read.
    VigilonForm = std::make_unique<TVigilonForm>(Setup);
    // The debug screen attaches itself to the decoder's line output.
    DebugScreenForm = std::make_unique<TDebugScreenForm>(VigilonForm->D3Access);
    CallDisplayForm = std::make_unique<TCallDisplayForm>();
    CallerListForm = std::make_unique<TCallerListForm>();
    const TSettingsLocation& location = VigilonForm->Location();
    ConfigForm =
        std::make_unique<TConfigForm>(nullptr, VigilonForm->ConfigRead->FileName(),
                                      location.Installed ? location.DataFolder : QString());
    // The source of calls is chosen on a page after the dialog's own.
    VigilonForm->SetSourcePage(new TSourcePage(ConfigForm.get()));
    VigilonForm->SetWindows(StartupForm.get(), DebugScreenForm.get(), CallDisplayForm.get(),
                            CallerListForm.get(), ConfigForm.get());
}

TVigilonWindows::~TVigilonWindows() {
    // The last created first.
    ConfigForm.reset();
    CallerListForm.reset();
    CallDisplayForm.reset();
    DebugScreenForm.reset();
    VigilonForm.reset();
    StartupForm.reset();
}
