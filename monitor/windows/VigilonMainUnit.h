#pragma once

// The monitor window: the face of Vigilon on the desktop. It makes the
// engine (MonitorEngine.h), which does all the work of a run (the source,
// the decoder, the call core, the journal, the name tables), and shows what
// the engine reports: the two lines, the log, the total, the pop-up, the
// sounds, the tray LEDs, the journal's window and notifications. Its menus
// and the preferences send the engine commands. It lives from program start
// to program end; closing it only hides it.
//
// Every handler that the event loop runs (a command, a timer) shows the
// errors it meets through the default error handler (ErrorHandler.h) and
// lets none of them into Qt's event code.

#include "CallCore.h"
#include "MonitorEngine.h"
#include "PhonebookSettings.h"
#include "SettingsLocation.h"
#include "SourceSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

class QLabel;
class TUniformRowView;
class QTimer;
class QAction;
class QMenu;
class TAVMCapiAddOn;
class TD3Access;
class TConfigRead;
class TNumberToText;
class TNcidPage;
class TMqttPage;
class TPhonebookPage;
namespace phonebook {
class TPhoneBooks;
}
class TTrayStatusLED;
class TMCIPlayer;
class TBuildInfo;
class TLogSaveDialog;
class TLogListModel;
class TStartupForm;
class TDebugScreenForm;
class TCallDisplayForm;
class TCallerListForm;
class TConfigForm;
class TSourcePage;
class TJournalDesk;
namespace platform {
class TMSOfficeCaption;
class TDesignLayout;
} // namespace platform

// What the window is built with besides its design: what its engine is
// built with. The program uses the defaults; tests give a settings folder of
// their own and a scripted CAPI driver.
using TVigilonFormSetup = TEngineSetup;

class TVigilonForm : public QWidget {
    Q_OBJECT

public:
    static constexpr int BannerLineCount = 8;

    explicit TVigilonForm(const TVigilonFormSetup& Setup = {}, QWidget* AOwner = nullptr);
    ~TVigilonForm() override;

    // The other windows of the program, created after this one.
    void SetWindows(TStartupForm* AStartupForm, TDebugScreenForm* ADebugScreenForm,
                    TCallDisplayForm* ACallDisplayForm, TCallerListForm* ACallerListForm,
                    TConfigForm* AConfigForm);

    // Components: the engine and its parts, and what shows them.
    TMonitorEngine* Engine = nullptr;
    TD3Access* D3Access = nullptr;         // the engine's
    TConfigRead* ConfigRead = nullptr;     // the engine's
    TNumberToText* NumberToText = nullptr; // the engine's
    TCallCore* CallCore = nullptr;         // the engine's
    TTrayStatusLED* TrayStatusLED = nullptr;
    TMCIPlayer* MCIPlayer = nullptr;
    TBuildInfo* BuildInfo = nullptr;
    TJournalDesk* JournalDesk = nullptr; // the journal's window and menu items
    QTimer* OnlineTimer = nullptr;       // the core's
    TLogSaveDialog* LogSaveDialog = nullptr;
    platform::TMSOfficeCaption* MSOfficeCaption = nullptr;
    // The CAPI trace add-on while the source is the CAPI controller.
    TAVMCapiAddOn* AVMCapiAddOn() const { return Engine->CapiAddOn(); }

    // Controls.
    QLabel* Line1Label = nullptr;
    QLabel* Line1OnlineTimeLabel = nullptr;
    QLabel* Line1ChargeLabel = nullptr;
    QLabel* Line1StatusLabel = nullptr;
    QLabel* Line2Label = nullptr;
    QLabel* Line2OnlineTimeLabel = nullptr;
    QLabel* Line2ChargeLabel = nullptr;
    QLabel* Line2StatusLabel = nullptr;
    TUniformRowView* MonitorListBox = nullptr;
    TLogListModel* MonitorLines = nullptr;
    QLabel* totalChargeInfoLabel = nullptr;
    QLabel* TotalChargeLabel = nullptr;
    QAction* PreferencesMenuItem = nullptr;

    // State, readable for the other windows and for tests.
    const TLineStatus& Line(int Number) const { return CallCore->Line(Number); }
    const TMonitorConfig& CurrentSettings() const { return CallCore->Config(); }
    const TLineList& LogLines() const { return CallCore->LogLines(); }
    const TLineList& CallerLines() const { return CallCore->CallerLines(); }
    const QByteArray& LastTraceRecord() const { return Engine->LastTraceRecord(); }
    // Where the settings file and the data folder are.
    const TSettingsLocation& Location() const { return FLocation; }

    // A trace record from the CAPI add-on: the engine filters and decodes it.
    void AVMCapiAddOnD3Message(QObject* Sender, const QByteArray& D3Data);
    // The link to the controller was lost (Connected false) or is back.
    void AVMCapiAddOnLinkState(QObject* Sender, bool Connected);
    void OnlineTimerTimer();

    // The source of calls: the one of the settings file at creation, then
    // the one the preferences confirm. Starting one ends the one before.
    const TSourceSettings& SourceSettings() const { return Engine->SourceSettings(); }
    void StartSource(const TSourceSettings& Settings) { Engine->StartSource(Settings); }
    // The preferences page that edits the source (none: not offered).
    void SetSourcePage(TSourcePage* Page) { FSourcePage = Page; }
    // The address books in use; none without [Numbers] or [Phonebooks].
    phonebook::TPhoneBooks* PhoneBooks() const { return Engine->PhoneBooks(); }
    // The capture or call-monitor source at work, none for CAPI.
    QObject* Source() const { return Engine->Source(); }

    // Menu commands.
    void ShowCallerListMenuItemClick();
    void SaveLogMenuItemClick();
    void ExitMenuItemClick();
    void PreferencesMenuItemClick();
    void ShowDebugScreenMenuItemClick();
    void ResetChargeMenuItemClick();

    // Writes the automatically saved log files, then the settings, each
    // whatever became of the others. Run once, when the program ends (by the
    // destructor if nobody ran it before). The failures are reported after
    // all writes were tried: in boxes when the user ended the program, on
    // standard error when a signal or the end of the session did, so that
    // such an end never waits for anybody.
    void FormDestroy();

    // The current local date and time of the system clock.
    static QDateTime Now();

    // The source's link as the tray shows it.
    void ShowConnected(bool Connected);
    // A source started: the tray names it when it cannot be reached.
    void ShowSourceStarted(int Kind);

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void FormCreate();
    void BuildControls();
    // The texts of the window in the language in force, and the places
    // that they need.
    void RetranslateUi();
    void LayOutClient();
    void ConnectCallCore();
    // What the core reports, shown.
    void AddLogLine(const QByteArray& ScreenLine);
    void ShowLine(int32_t LineNumber);
    void UpdateTrayLEDs();
    void PlaySoundFile(const QString& FileName);
    void ShowCallPopup(const QByteArray& Text);
    void AddCallerListEntry(const TCallerListRow& Row);

    TSourcePage* FSourcePage = nullptr;
    TPhonebookPage* FPhonebookPage = nullptr;
    TNcidPage* FNcidPage = nullptr;
    TMqttPage* FMqttPage = nullptr;
    TSettingsLocation FLocation;

    QMenu* FFileMenu = nullptr;
    QMenu* FOptionsMenu = nullptr;
    QAction* FShowCallerListMenuItem = nullptr;
    QAction* FSaveLogMenuItem = nullptr;
    QAction* FExitMenuItem = nullptr;
    QAction* FShowDebugScreenMenuItem = nullptr;
    QAction* FResetChargeMenuItem = nullptr;
    QWidget* FClientArea = nullptr;
    // The controls of the client area at their places in design pixels.
    std::unique_ptr<platform::TDesignLayout> FDesign;

    TStartupForm* FStartupForm = nullptr;
    TDebugScreenForm* FDebugScreenForm = nullptr;
    TCallDisplayForm* FCallDisplayForm = nullptr;
    TCallerListForm* FCallerListForm = nullptr;
    TConfigForm* FConfigForm = nullptr;
    // The signal that ended the message loop, as the application object
    // tells it; the run ended by a signal when it differs from the one at
    // the window's creation (none, in the program).
    static int QuitSignal();
    int FQuitSignalAtStart = 0;
    bool FDestroyed = false;
    bool FSessionEnding = false;
};
