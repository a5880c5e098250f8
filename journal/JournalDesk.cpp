#include "JournalDesk.h"

#include "CallCore.h"
#include "ConfigUnit.h"
#include "Exception.h"
#include "JournalPage.h"
#include "JournalWindow.h"
#include "MissedCallNotifier.h"
#include "TrayStatusLED.h"

#include <QAction>
#include <QMenu>

TJournalDesk::TJournalDesk(TJournal* Journal, QWidget* AOwner)
    : QObject(AOwner), FJournal(Journal), FForm(new TJournalForm) {
    connect(FJournal, &TJournal::MissedCallsChanged, this, &TJournalDesk::MissedCallsChanged);
    connect(FJournal, &TJournal::MissedCall, this, &TJournalDesk::MissedCall);
    connect(FJournal, &TJournal::RowWritten, FForm, [this] {
        if (FForm->isVisible())
            FForm->Model()->Refresh();
    });
    FForm->SetMissedCalls(FJournal->MissedCalls());
}

TJournalDesk::~TJournalDesk() {
    delete FForm;
}

void TJournalDesk::RetranslateUi() {
    for (QAction* item : {FMenuItem, FTrayMenuItem})
        if (item)
            item->setText(tr("Call &journal"));
}

void TJournalDesk::AttachMenus(QMenu* Menu, QAction* Before, TTrayStatusLED* Tray) {
    FMenuItem = new QAction(this);
    FMenuItem->setObjectName(QStringLiteral("CallJournalMenuItem"));
    connect(FMenuItem, &QAction::triggered, this, &TJournalDesk::ShowJournal);
    if (Menu)
        Menu->insertAction(Before, FMenuItem);
    FTray = Tray;
    if (Tray && Tray->PopupMenu()) {
        FTrayMenuItem = new QAction(this);
        FTrayMenuItem->setObjectName(QStringLiteral("TrayCallJournalMenuItem"));
        connect(FTrayMenuItem, &QAction::triggered, this, &TJournalDesk::ShowJournal);
        const QList<QAction*> items = Tray->PopupMenu()->actions();
        // Before the separator above "&Exit".
        QAction* separator = nullptr;
        for (QAction* a : items)
            if (a->isSeparator())
                separator = a;
        Tray->PopupMenu()->insertAction(separator, FTrayMenuItem);
    }
    RetranslateUi();
    ShowSettings();
}

void TJournalDesk::AttachPreferences(TConfigForm* Form) {
    if (Form && !FPage)
        FPage = new TJournalPage(Form);
}

void TJournalDesk::ApplySettings() {
    FJournal->ApplySettings();
    ShowSettings();
}

void TJournalDesk::ShowSettings() {
    const bool on = FJournal->Enabled();
    // Without the connection summary the menus are as they always were.
    if (FMenuItem)
        FMenuItem->setVisible(on);
    if (FTrayMenuItem)
        FTrayMenuItem->setVisible(on);
    MissedCallsChanged(FJournal->MissedCalls());
}

void TJournalDesk::LoadPreferences() {
    if (FPage)
        FPage->LoadSettings(FJournal->Settings());
}

void TJournalDesk::StorePreferences() {
    if (!FPage)
        return;
    const TJournalSettings old = FJournal->Settings();
    const TJournalSettings now = FPage->StoreSettings();
    if (!(old == now))
        TJournalSettings::Write(FJournal->Core()->SettingsFile(), old, now);
}

void TJournalDesk::ShowJournal() {
    FJournal->ResetMissedCalls();
    FJournal->Flush();
    FForm->ShowJournal(FJournal->FilePath());
}

void TJournalDesk::MissedCallsChanged(int Count) {
    const bool shown = Count > 0 && FJournal->Enabled();
    if (FTray)
        FTray->SetTipSuffix(shown ? MissedCallsText(Count) : QString());
    FForm->SetMissedCalls(shown ? Count : 0);
}

void TJournalDesk::MissedCall(const TJournalRow& Row) {
    if (!FJournal->Settings().NotifyMissedCalls)
        return;
    if (!FNotifier) {
        FNotifier = new TMissedCallNotifier(this);
        connect(FNotifier, &TMissedCallNotifier::ShowJournalRequested, this,
                &TJournalDesk::ShowJournal);
        connect(FNotifier, &TMissedCallNotifier::DebugLine, this, &TJournalDesk::Debug);
    }
    FNotifier->Notify(Row);
}

void TJournalDesk::Debug(const QString& Line) {
    if (FDebugSink)
        FDebugSink(Line);
}
