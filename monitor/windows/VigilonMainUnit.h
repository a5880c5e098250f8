#pragma once

// The monitor window: the hub of Vigilon. It owns every working component
// (CAPI trace add-on, decoder, settings reader, name mapper, tray LEDs, sound
// player, build number), holds the two line records and the log lists, and
// handles every decoder event. It lives from program start to program end;
// closing it only hides it.
//
// The call logic (line records, call events, charges, online time, network
// clock, log and caller lists) lives in its CallCore; the window shows what
// the core reports and forwards the components' events to it under the
// handler names of its design. Every handler that the event loop runs (a
// trace record, a link state, a timer, a command) shows the errors it meets
// through the default error handler (ErrorHandler.h) and lets none of them
// into Qt's event code.

#include "CallCore.h"
#include "PhonebookSettings.h"
#include "SettingsLocation.h"
#include "SourceLink.h"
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
class TNumberToText;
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
class ICapiDriver;
} // namespace platform

// What the window is built with besides its design. The program uses the
// defaults; tests give a settings folder of their own and a scripted CAPI
// driver.
struct TVigilonFormSetup {
    // Where the settings file and the data folder are: worked out once, at
    // program start (SettingsLocation), and handed to every part that needs it.
    TSettingsLocation Location;
    // Tests: a folder of their own for Vigilon.ini, taken as a portable
    // location in place of Location.
    QString SettingsFolder;
    // CAPI driver of the trace add-on; none: libcapi20.
    std::shared_ptr<platform::ICapiDriver> CapiDriver;
};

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

    // Components.
    TAVMCapiAddOn* AVMCapiAddOn = nullptr;
    TD3Access* D3Access = nullptr;
    TConfigRead* ConfigRead = nullptr;
    TNumberToText* NumberToText = nullptr;
    TTrayStatusLED* TrayStatusLED = nullptr;
    TMCIPlayer* MCIPlayer = nullptr;
    TBuildInfo* BuildInfo = nullptr;
    TCallCore* CallCore = nullptr;
    TJournalDesk* JournalDesk = nullptr; // the call journal, its window and menu items
    QTimer* OnlineTimer = nullptr;       // the core's
    TLogSaveDialog* LogSaveDialog = nullptr;
    platform::TMSOfficeCaption* MSOfficeCaption = nullptr;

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
    const QByteArray& LastTraceRecord() const { return FLastTraceRecord; }
    // Where the settings file and the data folder are.
    const TSettingsLocation& Location() const { return FLocation; }

    // Event handlers.
    void AVMCapiAddOnD3Message(QObject* Sender, const QByteArray& D3Data);
    // The link to the controller was lost (Connected false) or is back.
    void AVMCapiAddOnLinkState(QObject* Sender, bool Connected);
    void D3AccessIncomingCall(QObject* Sender, int32_t CallReference,
                              const QByteArray& CalledNumber, const QByteArray& CallingNumber);
    void D3AccessOutgoingCall(QObject* Sender, int32_t CallReference,
                              const QByteArray& CalledNumber, const QByteArray& CallingNumber);
    void D3AccessConnect(QObject* Sender, int32_t CallReference);
    void D3AccessDisconnect(QObject* Sender, int32_t CallReference, int32_t Cause);
    void D3AccessAOCDCharge(QObject* Sender, int32_t CallReference, uint32_t ChargedUnits);
    void D3AccessAOCECharge(QObject* Sender, int32_t CallReference, uint32_t ChargedUnits);
    void D3AccessTimeDate(QObject* Sender, uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour,
                          uint8_t Minute);
    void OnlineTimerTimer();

    // The source of calls: the one of the settings file at creation, then
    // the one the preferences confirm. Starting one ends the one before.
    const TSourceSettings& SourceSettings() const { return FSourceSettings; }
    void StartSource(const TSourceSettings& Settings);
    // The preferences page that edits the source (none: not offered).
    void SetSourcePage(TSourcePage* Page) { FSourcePage = Page; }
    // The address books in use; none without [Numbers] or [Phonebooks].
    phonebook::TPhoneBooks* PhoneBooks() const { return FPhoneBooks; }
    // The capture or call-monitor source at work, none for CAPI.
    QObject* Source() const { return FSource; }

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
    void ShowLinkState(bool Connected);
    // What the core reports, shown.
    void AddLogLine(const QByteArray& ScreenLine);
    void ShowLine(int32_t LineNumber);
    void UpdateTrayLEDs();
    void PlaySoundFile(const QString& FileName);
    void ShowCallPopup(const QByteArray& Text);
    void AddCallerListEntry(const TCallerListRow& Row);

    // A change of the link of a capture or call-monitor source.
    void SourceLinkEvent(sources::TLinkEvent Event);

    QByteArray FLastTraceRecord;
    std::shared_ptr<platform::ICapiDriver> FCapiDriver;
    TSourceSettings FSourceSettings;
    QObject* FSource = nullptr;
    TSourcePage* FSourcePage = nullptr;
    // Names beyond the name table; asked by NumberToText after its exact match.
    void StartPhoneBooks();
    phonebook::TPhoneBooks* FPhoneBooks = nullptr;
    TPhonebookPage* FPhonebookPage = nullptr;
    TPhonebookSettings FPhonebookSettings;
    QString FDataFolder;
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
