#include "TrayStatusLED.h"

#include "Exception.h"
#include "LineState.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <algorithm>

namespace {

// The tip holds at most 63 characters (64 with the terminating zero).
constexpr qsizetype MaxTipLength = 63;

QWidget* OwningForm(QObject* owner) {
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow())
        throw EInvalidCast();
    return form;
}

} // namespace

TTrayStatusLED::TTrayStatusLED(QObject* AOwner)
    : QObject(OwningForm(AOwner)), FForm(static_cast<QWidget*>(AOwner)) {
    setObjectName(QStringLiteral("TrayStatusLED"));

    FPopupMenu = std::make_unique<QMenu>();
    FRestoreAction = FPopupMenu->addAction(QString());
    FMinimizeAction = FPopupMenu->addAction(QString());
    FPopupMenu->addSeparator();
    FExitAction = FPopupMenu->addAction(QString());
    connect(FRestoreAction, &QAction::triggered, this, &TTrayStatusLED::Restore);
    connect(FMinimizeAction, &QAction::triggered, this, &TTrayStatusLED::Minimize);
    connect(FExitAction, &QAction::triggered, this, &TTrayStatusLED::ExitApplication);
    RetranslateUi();

    FTitle = QCoreApplication::applicationName();
    FTip = TipText(FTitle, FConnected);
    FIconName = IconName(0, 0);
    FTrayIcon = std::make_unique<QSystemTrayIcon>();
    FTrayIcon->setIcon(LoadIcon(FIconName));
    FTrayIcon->setToolTip(FTip);
    connect(FTrayIcon.get(), &QSystemTrayIcon::activated, this, &TTrayStatusLED::IconActivated);
    FTrayIcon->show();
}

TTrayStatusLED::~TTrayStatusLED() {
    // Remove the icon first, then free the menu.
    if (FTrayIcon)
        FTrayIcon->hide();
    FTrayIcon.reset();
    FPopupMenu.reset();
}

char TTrayStatusLED::LedLetter(uint8_t State) {
    switch (State) {
    case lsDialling:
    case lsRinging:
        return 'Y';
    case lsConnectedOut:
    case lsConnectedIn:
        return 'R';
    default:
        return 'G';
    }
}

QString TTrayStatusLED::IconName(uint8_t Line1, uint8_t Line2) {
    return QStringLiteral("MON") + QLatin1Char(LedLetter(Line1)) + QLatin1Char(LedLetter(Line2));
}

QString TTrayStatusLED::IconResource(const QString& Name) {
    return QStringLiteral(":/icons/%1.png").arg(Name);
}

QIcon TTrayStatusLED::LoadIcon(const QString& Name) {
    const QString path = IconResource(Name);
    if (!QFile::exists(path))
        return {};
    return QIcon(path);
}

QString TTrayStatusLED::TipText(const QString& Title, bool Connected) {
    return TipTextFor(Title, Connected, tr(NoConnectionText));
}

QString TTrayStatusLED::TipTextFor(const QString& Title, bool Connected, const QString& Missing) {
    QString tip = Title;
    if (!Connected)
        tip += QStringLiteral(" - ") + Missing;
    tip.truncate(MaxTipLength);
    if (!tip.isEmpty() && tip.back().isHighSurrogate())
        tip.chop(1); // never half a character
    return tip;
}

QString TTrayStatusLED::TipText(const QString& Title, bool Connected, const QString& Suffix) {
    return WithSuffix(TipText(Title, Connected), Suffix);
}

QString TTrayStatusLED::WithSuffix(QString tip, const QString& Suffix) {
    if (Suffix.isEmpty())
        return tip;
    const QString end = QStringLiteral(" - ") + Suffix;
    tip.truncate(std::max<qsizetype>(0, MaxTipLength - end.size()));
    if (!tip.isEmpty() && tip.back().isHighSurrogate())
        tip.chop(1);
    return (tip + end).left(MaxTipLength);
}

void TTrayStatusLED::SetTipSuffix(const QString& Value) {
    if (FTipSuffix == Value)
        return;
    FTipSuffix = Value;
    ShowTip();
}

void TTrayStatusLED::SetStatusText(const QString& Value) {
    if (FStatusText == Value)
        return;
    FStatusText = Value;
    ShowTip();
}

void TTrayStatusLED::RetranslateUi() {
    //: Tray menu: show the monitor window.
    FRestoreAction->setText(tr("&Restore"));
    //: Tray menu: hide the monitor window; Vigilon goes on in the notification area.
    FMinimizeAction->setText(tr("&Minimize"));
    //: Tray menu: end Vigilon.
    FExitAction->setText(tr("&Exit"));
    if (FTrayIcon)
        ShowTip();
}

void TTrayStatusLED::SetConnected(bool Value) {
    if (FConnected == Value)
        return;
    FConnected = Value;
    ShowTip();
}

void TTrayStatusLED::SetMissingText(const QString& Missing) {
    FMissing = Missing;
    ShowTip();
}

void TTrayStatusLED::ShowTip() {
    QString tip =
        FMissing.isEmpty() ? TipText(FTitle, FConnected) : TipTextFor(FTitle, FConnected, FMissing);
    // The service's state only where it fits whole; the source's comes first.
    if (!FStatusText.isEmpty()) {
        const QString with = tip + QStringLiteral(" - ") + FStatusText;
        const qsizetype suffix = FTipSuffix.isEmpty() ? 0 : FTipSuffix.size() + 3;
        if (with.size() + suffix <= MaxTipLength)
            tip = with;
    }
    FTip = WithSuffix(tip, FTipSuffix);
    if (FTrayIcon)
        FTrayIcon->setToolTip(FTip);
}

void TTrayStatusLED::UpdateIcon() {
    FIconName = IconName(FLine1State, FLine2State);
    if (FTrayIcon) {
        FTrayIcon->setIcon(LoadIcon(FIconName));
        FTrayIcon->setToolTip(FTip);
    }
}

void TTrayStatusLED::Restore() {
    if (!FForm)
        return;
    FForm->setWindowState(FForm->windowState() & ~Qt::WindowMinimized);
    FForm->show();
    FForm->raise();
    FForm->activateWindow();
}

void TTrayStatusLED::Minimize() {
    if (FForm)
        FForm->hide();
}

void TTrayStatusLED::ExitApplication() {
    // The normal shutdown, as when the main form is closed: the event loop
    // ends and the windows are then destroyed in order. The windows are not
    // asked first (a form that hides itself instead of closing must not be
    // able to keep the program running).
    QCoreApplication::exit(0);
}

void TTrayStatusLED::PopupMenuAt(const QPoint& ScreenPos) {
    FPopupMenu->ensurePolished();
    const QSize size = FPopupMenu->sizeHint();
    FPopupMenu->popup(QPoint(ScreenPos.x() - size.width(), ScreenPos.y()));
}

void TTrayStatusLED::IconActivated(QSystemTrayIcon::ActivationReason Reason) {
    switch (Reason) {
    case QSystemTrayIcon::DoubleClick:
        Restore();
        break;
    case QSystemTrayIcon::Context:
        PopupMenuAt(QCursor::pos());
        break;
    default:
        break;
    }
}
