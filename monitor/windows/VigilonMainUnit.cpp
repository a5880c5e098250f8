#include "VigilonMainUnit.h"

#include "Application.h"
#include "BuildInfo.h"
#include "CallDisplayUnit.h"
#include "CallerListUnit.h"
#include "CapiAddOn.h"
#include "ConfigUnit.h"
#include "D3Access.h"
#include "D3DebugUnit.h"
#include "DesignLayout.h"
#include "ErrorHandler.h"
#include "Exception.h"
#include "FormSupport.h"
#include "JournalDesk.h"
#include "Language.h"
#include "LineListModels.h"
#include "LogSaveDialog.h"
#include "MCIPlayer.h"
#include "MSOfficeCaption.h"
#include "MessageBox.h"
#include "MonitorText.h"
#include "MqttPage.h"
#include "NcidPage.h"
#include "NumberToText.h"
#include "PhonebookPage.h"
#include "SourcePage.h"
#include "StartupUnit.h"
#include "TrayStatusLED.h"
#include "UniformRowView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

// Layout of the window's client area in design pixels (left, top, width,
// height), placed at the UI font by platform::TDesignLayout.
constexpr int ClientWidth = 233;
constexpr int ClientHeight = 397;
constexpr int SeparatorTops[] = {0, 8, 64, 120, 368};
constexpr int LinePanelStep = 56;

// The credit lines of the banner (lines 2, 4 and 5), written in the
// language in force at start.
constexpr const char* BannerCredit =
    QT_TRANSLATE_NOOP("TVigilonForm", "Written by Morvane Software <vigilon@morvane.example>");
constexpr const char* BannerVisit =
    QT_TRANSLATE_NOOP("TVigilonForm", "Visit Morvane Software on the web:");
constexpr const char* BannerAddress = "https://www.morvane.example/vigilon/";

using platform::HandleErrors;

} // namespace

TVigilonForm::TVigilonForm(const TVigilonFormSetup& Setup, QWidget* AOwner)
    : QWidget(AOwner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("VigilonForm"));
    setWindowTitle(QStringLiteral("Vigilon"));
    FQuitSignalAtStart = QuitSignal();

    // The engine does the run's work; the window shows it.
    Engine = new TMonitorEngine(Setup, this);
    Engine->setObjectName(QStringLiteral("Engine"));
    D3Access = Engine->Decoder();
    ConfigRead = Engine->ConfigRead();
    NumberToText = Engine->NumberToText();
    CallCore = Engine->Core();
    OnlineTimer = CallCore->OnlineTimer();
    FLocation = Setup.Location;
    if (!Setup.SettingsFolder.isEmpty())
        FLocation = {false, Setup.SettingsFolder, Setup.SettingsFolder};

    TrayStatusLED = new TTrayStatusLED(this);
    TrayStatusLED->setObjectName(QStringLiteral("TrayStatusLED"));
    MCIPlayer = new TMCIPlayer(this);
    MCIPlayer->setObjectName(QStringLiteral("MCIPlayer"));
    BuildInfo = new TBuildInfo(this);
    BuildInfo->setObjectName(QStringLiteral("BuildInfo"));
    JournalDesk = new TJournalDesk(Engine->Journal(), this);
    JournalDesk->SetDebugSink(
        [this](const QString& Line) { D3Access->AddTraceLine(Line.toLocal8Bit()); });

    LogSaveDialog = new TLogSaveDialog(this);
    LogSaveDialog->setObjectName(QStringLiteral("LogSaveDialog"));
    LogSaveDialog->SetFilter(QString::fromLatin1(monitor::LogFileFilter));
    // An installed program offers the user's data folder first.
    if (FLocation.Installed)
        LogSaveDialog->SetInitialFolder(FLocation.DataFolder);

    BuildControls();
    FormCreate();
}

TVigilonForm::~TVigilonForm() {
    // The end of the program: the logs and settings are written before the
    // components go.
    HandleErrors([this] { FormDestroy(); });
}

void TVigilonForm::SetWindows(TStartupForm* AStartupForm, TDebugScreenForm* ADebugScreenForm,
                              TCallDisplayForm* ACallDisplayForm, TCallerListForm* ACallerListForm,
                              TConfigForm* AConfigForm) {
    FStartupForm = AStartupForm;
    FDebugScreenForm = ADebugScreenForm;
    if (AConfigForm) {
        FPhonebookPage = new TPhonebookPage(AConfigForm);
        FNcidPage = new TNcidPage(AConfigForm);
        FMqttPage = new TMqttPage(AConfigForm);
    }
    FCallDisplayForm = ACallDisplayForm;
    FCallerListForm = ACallerListForm;
    FConfigForm = AConfigForm;
    if (PreferencesMenuItem)
        PreferencesMenuItem->setVisible(AConfigForm != nullptr);
    JournalDesk->AttachPreferences(AConfigForm);
}

void TVigilonForm::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize); // single fixed border

    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("MainMenu"));
    // The captions are set by RetranslateUi, in the language in force.
    auto addItem = [this](QMenu* menu, const char* name, void (TVigilonForm::*handler)()) {
        QAction* item = menu->addAction(QString());
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this, handler);
        return item;
    };
    FFileMenu = menuBar->addMenu(QString());
    FShowCallerListMenuItem =
        addItem(FFileMenu, "ShowCallerListMenuItem", &TVigilonForm::ShowCallerListMenuItemClick);
    FSaveLogMenuItem = addItem(FFileMenu, "SaveLogMenuItem", &TVigilonForm::SaveLogMenuItemClick);
    JournalDesk->AttachMenus(FFileMenu, FSaveLogMenuItem, TrayStatusLED);
    FFileMenu->addSeparator();
    FExitMenuItem = addItem(FFileMenu, "ExitMenuItem", &TVigilonForm::ExitMenuItemClick);
    FOptionsMenu = menuBar->addMenu(QString());
    PreferencesMenuItem =
        addItem(FOptionsMenu, "PreferencesMenuItem", &TVigilonForm::PreferencesMenuItemClick);
    PreferencesMenuItem->setVisible(false); // until the preferences dialog exists
    FOptionsMenu->addSeparator();
    FShowDebugScreenMenuItem = addItem(FOptionsMenu, "ShowDebugScreenMenuItem",
                                       &TVigilonForm::ShowDebugScreenMenuItemClick);
    FOptionsMenu->addSeparator();
    FResetChargeMenuItem =
        addItem(FOptionsMenu, "ResetChargeMenuItem", &TVigilonForm::ResetChargeMenuItemClick);
    layout->setMenuBar(menuBar);

    MSOfficeCaption =
        monitor::CreateCaptionStrip(this, QString(), Qt::red, platform::TGradientEnabled::geAlways);
    layout->addWidget(MSOfficeCaption);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    layout->addWidget(client);
    FClientArea = client;

    // The form designer's places at the UI font: never smaller than designed,
    // every text with the room it needs. LayOutClient applies them, again
    // whenever the texts change language.
    FDesign = std::make_unique<platform::TDesignLayout>(fontMetrics());
    auto place = [this](QWidget* w, int left, int top, int width, int height) {
        FDesign->Place(w, left, top, width, height);
    };

    for (int top : SeparatorTops) {
        auto* bevel = new QFrame(client);
        bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        place(bevel, 0, top, ClientWidth, 2);
    }
    auto makeLabel = [&](const char* name, const QString& text, Qt::Alignment align, bool sunken) {
        auto* label = new QLabel(text, client);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(align);
        if (sunken)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    };
    struct LineControls {
        QLabel** lineLabel;
        QLabel** onlineTime;
        QLabel** charge;
        QLabel** status;
        const char* names[4];
    };
    const LineControls lines[2] = {
        {&Line1Label,
         &Line1OnlineTimeLabel,
         &Line1ChargeLabel,
         &Line1StatusLabel,
         {"Line1Label", "Line1OnlineTimeLabel", "Line1ChargeLabel", "Line1StatusLabel"}},
        {&Line2Label,
         &Line2OnlineTimeLabel,
         &Line2ChargeLabel,
         &Line2StatusLabel,
         {"Line2Label", "Line2OnlineTimeLabel", "Line2ChargeLabel", "Line2StatusLabel"}},
    };
    for (int i = 0; i < 2; ++i) {
        const int dy = i * LinePanelStep;
        *lines[i].lineLabel = makeLabel(lines[i].names[0], QString(), Qt::AlignCenter, false);
        place(*lines[i].lineLabel, 8, 16 + dy, 33, 17);
        *lines[i].onlineTime = makeLabel(lines[i].names[1], QString(), Qt::AlignCenter, true);
        place(*lines[i].onlineTime, 56, 16 + dy, 81, 17);
        *lines[i].charge = makeLabel(lines[i].names[2], QString(), Qt::AlignCenter, true);
        place(*lines[i].charge, 144, 16 + dy, 81, 17);
        *lines[i].status =
            makeLabel(lines[i].names[3], QString::fromLocal8Bit(CallCore->Line(i + 1).StatusText),
                      Qt::AlignLeft | Qt::AlignVCenter, true);
        place(*lines[i].status, 8, 40 + dy, 217, 17);
    }

    MonitorLines = new TLogListModel(this);
    MonitorListBox = new TUniformRowView(client);
    MonitorListBox->setObjectName(QStringLiteral("MonitorListBox"));
    MonitorListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    MonitorListBox->setModel(MonitorLines);
    place(MonitorListBox, 0, 128, ClientWidth, 233);

    totalChargeInfoLabel =
        makeLabel("totalChargeInfoLabel", QString(), Qt::AlignLeft | Qt::AlignVCenter, false);
    place(totalChargeInfoLabel, 8, 376, 83, 17);
    TotalChargeLabel = makeLabel("TotalChargeLabel", QString(), Qt::AlignCenter, true);
    place(TotalChargeLabel, 96, 376, 129, 17);

    RetranslateUi();
}

void TVigilonForm::RetranslateUi() {
    FFileMenu->setTitle(tr("&File"));
    FShowCallerListMenuItem->setText(tr("Show &caller list"));
    FSaveLogMenuItem->setText(tr("&Save log"));
    FExitMenuItem->setText(tr("&Exit"));
    FOptionsMenu->setTitle(tr("&Options"));
    PreferencesMenuItem->setText(tr("&Preferences..."));
    FShowDebugScreenMenuItem->setText(tr("&Show debug screen"));
    FResetChargeMenuItem->setText(tr("&Reset charge"));
    //: Caption of a line panel (one B channel of the ISDN line); %1 is 1 or 2.
    Line1Label->setText(tr("Line %1").arg(1));
    Line2Label->setText(tr("Line %1").arg(2));
    //: Caption of the total charge of all calls, below the log.
    totalChargeInfoLabel->setText(tr("Total charge cost"));
    LayOutClient();
}

void TVigilonForm::LayOutClient() {
    const QSize covered = FDesign->Apply();
    for (QLabel* status : {Line1StatusLabel, Line2StatusLabel})
        status->setIndent(FDesign->Scaled(8));
    FClientArea->setFixedSize(std::max(FDesign->Scaled(ClientWidth), covered.width()),
                              std::max(FDesign->Scaled(ClientHeight), covered.height()));
}

void TVigilonForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange) {
        RetranslateUi();
        // The lines' status texts and the tray follow; the logs keep what
        // they hold.
        CallCore->RetranslateTexts();
        TrayStatusLED->RetranslateUi();
        if (JournalDesk)
            JournalDesk->RetranslateUi();
    }
    QWidget::changeEvent(Event);
}

void TVigilonForm::FormCreate() {
    // 1. The log lists start empty and 2. both line records are free (the
    // core's). What the engine reports reaches the controls from now on.
    ConnectCallCore();
    // 3. The settings in use and the language they name, 4. the
    // automatically saved lists, then the source and the address books.
    Engine->Start();
    JournalDesk->ShowSettings();
    // 5. The banner, its first line completed with the build number.
    MonitorLines->Append("Morvane Vigilon (Build " + QByteArray::number(BuildInfo->BuildNumber()) +
                         ")");
    MonitorLines->Append(tr(BannerCredit).toLocal8Bit());
    MonitorLines->Append("");
    MonitorLines->Append(tr(BannerVisit).toLocal8Bit());
    MonitorLines->Append(BannerAddress);
    MonitorLines->Append("");
    MonitorLines->Append(QByteArray(71, '-'));
    MonitorLines->Append("");
    // 6. A total too large for the amount (a hand-edited settings file) is
    // reported like any handler's error; the window starts all the same.
    HandleErrors(
        [this] { TotalChargeLabel->setText(QString::fromLocal8Bit(CallCore->TotalChargeText())); });
}

int TVigilonForm::QuitSignal() {
    auto* app = qobject_cast<platform::TApplication*>(QCoreApplication::instance());
    return app ? app->QuitSignal() : 0;
}

void TVigilonForm::ConnectCallCore() {
    connect(CallCore, &TCallCore::LogLineAdded, this, &TVigilonForm::AddLogLine);
    connect(CallCore, &TCallCore::LineChanged, this, &TVigilonForm::ShowLine);
    connect(CallCore, &TCallCore::LineStatesChanged, this, &TVigilonForm::UpdateTrayLEDs);
    connect(CallCore, &TCallCore::TotalChargeChanged, this, [this](const QByteArray& Text) {
        TotalChargeLabel->setText(QString::fromLocal8Bit(Text));
    });
    connect(CallCore, &TCallCore::CallPopupRequested, this, &TVigilonForm::ShowCallPopup);
    connect(CallCore, &TCallCore::CallerListEntryAdded, this, &TVigilonForm::AddCallerListEntry);
    connect(CallCore, &TCallCore::SoundRequested, this, &TVigilonForm::PlaySoundFile);
    // Shown between records, never inside the one being decoded.
    connect(Engine, &TMonitorEngine::ErrorReported, this, &platform::ShowError,
            Qt::QueuedConnection);
    connect(Engine, &TMonitorEngine::ConnectedChanged, this, &TVigilonForm::ShowConnected);
    connect(Engine, &TMonitorEngine::SourceStarted, this, &TVigilonForm::ShowSourceStarted);
    // A broker that cannot be reached is named in the tray tip while it
    // lasts, in a few words (the tip is short); the whole message, with its
    // reason, is on the debug screen.
    connect(Engine, &TMonitorEngine::StatusReported, this, [this](const QString&, bool Lasting) {
        TrayStatusLED->SetStatusText(Lasting ? tr("no connection to the MQTT broker") : QString());
    });
    // The session is ending (log-out): what is kept is written now, and the
    // end of the run reports on standard error instead of in boxes.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            FSessionEnding = true;
            CallCore->SaveChanges();
        });
}

void TVigilonForm::FormDestroy() {
    if (FDestroyed)
        return;
    FDestroyed = true;
    const QStringList failures = Engine->Stop();
    const bool unattended = FSessionEnding || QuitSignal() != FQuitSignalAtStart;
    for (const QString& failure : failures) {
        if (unattended)
            platform::StderrMessageBox({failure, QCoreApplication::applicationName(),
                                        platform::MessageButtons::Ok,
                                        platform::MessageIcon::Error});
        else
            platform::ShowError(failure);
    }
}

QDateTime TVigilonForm::Now() {
    return TCallCore::Now();
}

void TVigilonForm::closeEvent(QCloseEvent* Event) {
    // Not the main window: closing only hides it; monitoring goes on.
    Event->accept();
}

void TVigilonForm::AddLogLine(const QByteArray& ScreenLine) {
    MonitorLines->Append(ScreenLine);
    // The view follows the new entries.
    MonitorListBox->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void TVigilonForm::ShowLine(int32_t LineNumber) {
    const TLineStatus& line = CallCore->Line(LineNumber);
    QLabel* status = LineNumber == 1 ? Line1StatusLabel : Line2StatusLabel;
    const QString shown = QString::fromLocal8Bit(line.StatusText);
    status->setText(shown);
    // A long name may not fit the panel; its tip shows it whole, as the
    // label does: as plain text, whatever the number holds.
    status->setToolTip(monitor::PlainToolTip(shown));
    (LineNumber == 1 ? Line1OnlineTimeLabel : Line2OnlineTimeLabel)
        ->setText(QString::fromLocal8Bit(line.OnlineTimeText));
    (LineNumber == 1 ? Line1ChargeLabel : Line2ChargeLabel)
        ->setText(QString::fromLocal8Bit(line.ChargeText));
}

void TVigilonForm::UpdateTrayLEDs() {
    TrayStatusLED->SetLine1State(CallCore->Line(1).State);
    TrayStatusLED->SetLine2State(CallCore->Line(2).State);
    TrayStatusLED->UpdateIcon();
}

void TVigilonForm::PlaySoundFile(const QString& FileName) {
    // Set FileName, Wait False, Open, Play, away from this thread: opening a
    // file never holds up the window. A sound that cannot be played is no
    // reason to bother the user: errors are ignored.
    MCIPlayer->PlayInBackground(FileName);
}

void TVigilonForm::AVMCapiAddOnD3Message(QObject*, const QByteArray& D3Data) {
    Engine->TraceRecord(D3Data);
}

void TVigilonForm::AVMCapiAddOnLinkState(QObject*, bool Connected) {
    Engine->CapiLinkState(Connected);
}

void TVigilonForm::ShowConnected(bool Connected) {
    TrayStatusLED->SetConnected(Connected);
}

void TVigilonForm::ShowSourceStarted(int Kind) {
    switch (Kind) {
    case TSourceSettings::Capture:
        TrayStatusLED->SetMissingText(tr("no connection to the capture"));
        break;
    case TSourceSettings::CallMonitor:
        TrayStatusLED->SetMissingText(tr("no connection to the router's call monitor"));
        break;
    case TSourceSettings::Ncid:
        TrayStatusLED->SetMissingText(tr("no connection to the NCID server"));
        break;
    default:
        TrayStatusLED->SetMissingText({});
        break;
    }
}

void TVigilonForm::OnlineTimerTimer() {
    HandleErrors([this] { CallCore->OnlineTimerTimer(); });
}

void TVigilonForm::ShowCallPopup(const QByteArray& Text) {
    if (!FCallDisplayForm)
        return;
    FCallDisplayForm->SetNumberDisplayText(QString::fromLocal8Bit(Text));
    if (!FCallDisplayForm->isVisible())
        monitor::CentreOnScreen(FCallDisplayForm); // its size follows the text
    FCallDisplayForm->show();
    FCallDisplayForm->raise();
    FCallDisplayForm->activateWindow();
    // The closing settings are those in use, the window's one copy: what the
    // preferences confirmed counts from the next call.
    FCallDisplayForm->RestartAutoClose(CallCore->Config().AutoCloseCallBox,
                                       CallCore->Config().AutoCloseTime);
}

void TVigilonForm::AddCallerListEntry(const TCallerListRow& Row) {
    if (FCallerListForm)
        FCallerListForm->CallerListRows->Append(Row);
}

void TVigilonForm::ShowCallerListMenuItemClick() {
    if (FCallerListForm) {
        FCallerListForm->show();
        FCallerListForm->raise();
    }
}

void TVigilonForm::SaveLogMenuItemClick() {
    if (LogSaveDialog->Execute(this))
        HandleErrors([this] { MonitorLines->Lines()->SaveToFile(LogSaveDialog->FileName()); });
}

void TVigilonForm::ExitMenuItemClick() {
    if (FStartupForm)
        FStartupForm->close();
    else
        QCoreApplication::exit(0);
}

void TVigilonForm::PreferencesMenuItemClick() {
    if (!FConfigForm)
        return;
    // However the dialog is closed, its values are taken over; the running
    // charge total keeps the value of this window's record.
    TMonitorConfig& config = CallCore->Config();
    const int32_t language = config.Language;
    FConfigForm->LoadConfig(config);
    if (FSourcePage)
        FSourcePage->LoadSettings(Engine->SourceSettings());
    JournalDesk->LoadPreferences();
    if (FPhonebookPage)
        FPhonebookPage->LoadSettings(Engine->PhonebookSettings());
    if (FNcidPage)
        FNcidPage->LoadSettings(Engine->NcidSettings());
    if (FMqttPage)
        FMqttPage->LoadSettings(Engine->MqttSettings());
    FConfigForm->exec();
    FConfigForm->StoreConfig(config);
    HandleErrors([this] { JournalDesk->StorePreferences(); });
    // A value that names no language shows no item; unless the user chose
    // one, the value stays in the settings as it was.
    if (config.Language == -1 && language::LanguageOf(language) == language::lgEnglish &&
        language != language::lgEnglish)
        config.Language = language;
    // A new language counts at once, for every window.
    language::ApplyLanguage(config.Language);
    // A change of source takes effect at once; only the keys the user
    // changed reach the settings file.
    if (FSourcePage) {
        const TSourceSettings chosen = FSourcePage->StoredSettings();
        if (chosen != Engine->SourceSettings()) {
            HandleErrors([&] {
                WriteSourceSettings(ConfigRead->FileName(),
                                    ReadSourceSettings(ConfigRead->FileName()), chosen);
            });
            Engine->StartSource(chosen);
        }
    }
    // New address books are read at once; only the keys the user changed
    // reach the settings file.
    if (FPhonebookPage) {
        const TPhonebookSettings chosen = FPhonebookPage->StoreSettings();
        if (chosen != Engine->PhonebookSettings()) {
            HandleErrors([&] {
                TPhonebookSettings::Write(ConfigRead->FileName(), Engine->PhonebookSettings(),
                                          chosen);
            });
            Engine->StartPhoneBooks();
        }
    }
    // The NCID server listens anew where the user changed its address.
    if (FNcidPage) {
        const TNcidSettings chosen = FNcidPage->StoreSettings();
        if (chosen != Engine->NcidSettings()) {
            HandleErrors([&] {
                TNcidSettings::Write(ConfigRead->FileName(), Engine->NcidSettings(), chosen);
            });
            Engine->StartNcidServer();
        }
    }
    // Another broker is used at once; only the keys the user changed reach
    // the settings file.
    if (FMqttPage) {
        const TMqttSettings chosen = FMqttPage->StoreSettings();
        if (chosen != Engine->MqttSettings()) {
            HandleErrors([&] {
                TMqttSettings::Write(ConfigRead->FileName(), Engine->MqttSettings(), chosen);
            });
            Engine->StartMqtt();
        }
    }
    // The journal follows its settings and the source in use.
    JournalDesk->ApplySettings();
}

void TVigilonForm::ShowDebugScreenMenuItemClick() {
    if (FDebugScreenForm) {
        FDebugScreenForm->show();
        FDebugScreenForm->raise();
    }
}

void TVigilonForm::ResetChargeMenuItemClick() {
    const auto answer = platform::ShowMessageBox(
        {//: Asks before the total charge of all calls is set back to 0.
         tr("Reset charge?"),
         //: Caption of the box that asks before the total charge is reset.
         tr("Confirm"), platform::MessageButtons::YesNo, platform::MessageIcon::Question});
    if (answer != platform::MessageResult::Yes)
        return;
    HandleErrors([this] { CallCore->ResetCharge(); });
}
