/*
 * Helpers the monitor's windows share while they are being built: one places a window, the other
 * makes its caption strip.
 */
#include "FormSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace monitor {

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Without any screen the window stays where it is.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // Uses the size the window has now, so callers resize first. On a free area of 1920 x 1080 at
    // 0,0 the centre is 959,539, and a window of 512 x 418 goes to 703,330.
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

platform::TMSOfficeCaption* CreateCaptionStrip(QWidget* owner, const QString& captionText,
                                               const QColor& rightColor,
                                               std::optional<platform::TGradientEnabled> enabled) {
    auto* caption = new platform::TMSOfficeCaption(owner);
    caption->setObjectName(QStringLiteral("MSOfficeCaption"));
    caption->SetCompanyText(
        {QStringLiteral("Vigilon"), platform::TCaptionFontKind::fkSystemBI, true});
    caption->SetAppNameText(
        {QStringLiteral("Program -"), platform::TCaptionFontKind::fkSystemB, false});
    caption->SetCaptionText(
        {captionText, platform::TCaptionFontKind::fkSystem, !captionText.isEmpty()});
    caption->SetRightColorActive(rightColor);
    if (enabled) // otherwise the component's own default
        caption->SetEnabled(*enabled);
    caption->SetNumColors(256);
    return caption;
}

} // namespace monitor
