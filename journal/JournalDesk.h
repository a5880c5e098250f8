#pragma once

// The call journal as the monitor window shows it: the journal itself, its
// window ("Call journal", from the window's menu and the tray menu, shown
// while the connection summary is on), the count of missed calls in the tray
// tip and the window title, the desktop notifications and the preferences
// page. The monitor window makes one for the engine's journal and hands it
// its pieces.

#include "Journal.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class QWidget;
class TConfigForm;
class TJournalForm;
class TJournalPage;
class TMissedCallNotifier;
class TTrayStatusLED;

class TJournalDesk : public QObject {
    Q_OBJECT
public:
    // Journal: the engine's; its errors and debug lines reach the user
    // through the engine.
    TJournalDesk(TJournal* Journal, QWidget* AOwner);
    ~TJournalDesk() override;

    TJournal* Journal() const { return FJournal; }
    TJournalForm* Form() const { return FForm; }
    QAction* MenuItem() const { return FMenuItem; }
    // The menu items in the language in force (the window follows itself).
    void RetranslateUi();
    QAction* TrayMenuItem() const { return FTrayMenuItem; }
    TJournalPage* Page() const { return FPage; }

    // Puts "Call journal" into Menu before Before, and into the tray's menu.
    void AttachMenus(QMenu* Menu, QAction* Before, TTrayStatusLED* Tray);
    // Adds the "Journal" page to the preferences dialog.
    void AttachPreferences(TConfigForm* Form);
    // Where the notifier's lines go (the debug screen).
    void SetDebugSink(std::function<void(const QString&)> Sink) { FDebugSink = std::move(Sink); }

    // Takes the settings anew (after the preferences): the journal's, then
    // ShowSettings.
    void ApplySettings();
    // The menus and the missed calls as the journal's settings in use say
    // (at start, the engine has applied them).
    void ShowSettings();
    // Around the preferences dialog: fills the page, then takes it back and
    // writes what changed ("Unable to write to ..." is thrown).
    void LoadPreferences();
    void StorePreferences();

    // Opens the journal window; the missed calls count from 0 again.
    void ShowJournal();

private:
    void MissedCallsChanged(int Count);
    void MissedCall(const TJournalRow& Row);
    void Debug(const QString& Line);

    TJournal* FJournal;
    TJournalForm* FForm;
    TMissedCallNotifier* FNotifier = nullptr;
    QAction* FMenuItem = nullptr;
    QAction* FTrayMenuItem = nullptr;
    QPointer<TTrayStatusLED> FTray;
    TJournalPage* FPage = nullptr;
    std::function<void(const QString&)> FDebugSink;
};
