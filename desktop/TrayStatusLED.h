#pragma once

// The notification-area icon with the two line LEDs (left line 1, right
// line 2) and its menu. It lives exactly as long as its owner, which must be
// a form (a top-level widget). The icon starts as "MONGG" and changes only
// through UpdateIcon.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdint>
#include <memory>

class QAction;
class QMenu;

class TTrayStatusLED : public QObject {
    Q_OBJECT
public:
    // Raises EInvalidCast when AOwner is not a form.
    explicit TTrayStatusLED(QObject* AOwner);
    ~TTrayStatusLED() override;

    // Line states as the monitor window keeps them (0 idle, 1 dialling,
    // 2 ringing, 3 connected out, 4 connected in).
    uint8_t Line1State() const { return FLine1State; }
    void SetLine1State(uint8_t Value) { FLine1State = Value; }
    uint8_t Line2State() const { return FLine2State; }
    void SetLine2State(uint8_t Value) { FLine2State = Value; }

    // Shows the icon that the two line states name.
    void UpdateIcon();

    // The LED letter of a line state: 'Y' for 1 and 2, 'R' for 3 and 4, 'G'
    // for every other value.
    static char LedLetter(uint8_t State);
    // "MON" and the letters of line 1 and line 2.
    static QString IconName(uint8_t Line1, uint8_t Line2);
    // One of the nine program icons by name; a null icon for any other name.
    static QIcon LoadIcon(const QString& Name);
    // The resource path of a program icon.
    static QString IconResource(const QString& Name);

    // Whether the monitor reaches the ISDN controller. The tip is the
    // application title alone while it does, and says so after the title
    // while it does not. The tip holds only our own texts (the title, the
    // link text, the missed-call count), never a number or name from the
    // line: a tray host may show it as markup or as plain text.
    bool Connected() const { return FConnected; }
    void SetConnected(bool Value);
    // The tip for a connection state: the title, or the title with
    // NoConnectionText after " - ", cut to what the notification area takes.
    static QString TipText(const QString& Title, bool Connected);
    // The tip names Missing instead of NoConnectionText while not connected
    // (the source of calls in use); empty for NoConnectionText.
    void SetMissingText(const QString& Missing);
    // A state of a service the tip names after the link's (the MQTT broker
    // that cannot be reached); empty: none.
    void SetStatusText(const QString& Value);
    const QString& StatusText() const { return FStatusText; }
    // A text the tip ends with after " - " (the missed calls); empty: none.
    // The part before it is cut where the tip would be too long.
    void SetTipSuffix(const QString& Value);
    static QString TipText(const QString& Title, bool Connected, const QString& Suffix);
    // The tip's text is written in the language in force (English as here).
    static constexpr const char* NoConnectionText =
        QT_TRANSLATE_NOOP("TTrayStatusLED", "no connection to the ISDN controller");

    // The language changed: the menu and the tip follow.
    void RetranslateUi();

    // What the notification area shows now.
    const QString& CurrentIconName() const { return FIconName; }
    const QString& Tip() const { return FTip; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon.get(); }
    QMenu* PopupMenu() const { return FPopupMenu.get(); }
    QWidget* Form() const { return FForm; }

    // Menu actions, also reached from the icon.
    void Restore();
    void Minimize();
    void ExitApplication();
    // Pops the menu up with its right edge at the given screen point.
    void PopupMenuAt(const QPoint& ScreenPos);

private:
    static QString TipTextFor(const QString& Title, bool Connected, const QString& Missing);
    static QString WithSuffix(QString Tip, const QString& Suffix);
    void ShowTip();
    void IconActivated(QSystemTrayIcon::ActivationReason Reason);

    QPointer<QWidget> FForm;
    uint8_t FLine1State = 0;
    uint8_t FLine2State = 0;
    bool FConnected = true;
    QString FTitle; // the application title when the icon was made
    QString FTipSuffix;
    QString FStatusText;
    QString FTip;
    QString FMissing;
    QString FIconName;
    QAction* FRestoreAction = nullptr;
    QAction* FMinimizeAction = nullptr;
    QAction* FExitAction = nullptr;
    std::unique_ptr<QMenu> FPopupMenu;
    std::unique_ptr<QSystemTrayIcon> FTrayIcon;
};
