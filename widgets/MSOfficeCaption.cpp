/*
 * Paints a caption strip, a run of colour bands or one flat colour with up to three texts over it,
 * and reports the size those texts need. The setters store a value and ask for a repaint; a change
 * of text or font goes through TextsChanged, which also makes the layout ask for the size again.
 * sizeHint and paintEvent step through the texts by the same spacing rules, so a change to one has
 * to be made in the other. Two free functions build a ready strip and centre a window.
 */
#include "MSOfficeCaption.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace platform {
namespace {

constexpr int MarginX = 6; // left and right of the texts
constexpr int MarginY = 3; // above and below the tallest text
constexpr int MinColors = 2;
constexpr int MaxColors = 256;

// Moves one colour channel in a straight line: step 0 gives from, step steps - 1 gives to. From 0
// to 128 in 256 steps, step 100 gives 12800 / 255 = 50. steps must be at least 2, or the division
// is by zero.
int Mix(int from, int to, int step, int steps) {
    return from + (to - from) * step / (steps - 1);
}

} // namespace

TMSOfficeCaption::TMSOfficeCaption(QWidget* AOwner) : QWidget(AOwner) {
    FCompanyText.FontKind = TCaptionFontKind::fkSystemBI;
    FAppNameText.FontKind = TCaptionFontKind::fkSystemB;
    FCaptionText.FontKind = TCaptionFontKind::fkSystem;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Tells Qt not to clear the background first, so paintEvent has to cover the whole widget in
    // both of its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMSOfficeCaption::SetCompanyText(const TCaptionText& Value) {
    FCompanyText = Value;
    TextsChanged();
}

void TMSOfficeCaption::SetAppNameText(const TCaptionText& Value) {
    FAppNameText = Value;
    TextsChanged();
}

void TMSOfficeCaption::SetCaptionText(const TCaptionText& Value) {
    FCaptionText = Value;
    TextsChanged();
}

void TMSOfficeCaption::SetLeftColorActive(const QColor& Value) {
    FLeftColorActive = Value;
    update();
}

void TMSOfficeCaption::SetRightColorActive(const QColor& Value) {
    FRightColorActive = Value;
    update();
}

void TMSOfficeCaption::SetLeftColorInactive(const QColor& Value) {
    FLeftColorInactive = Value;
    update();
}

void TMSOfficeCaption::SetRightColorInactive(const QColor& Value) {
    FRightColorInactive = Value;
    update();
}

// An invalid stored colour means "not set", so the result follows later changes of the active
// colour. The default active colour (0, 0, 128) gives (64, 64, 128).
QColor TMSOfficeCaption::RightColorInactive() const {
    if (FRightColorInactive.isValid())
        return FRightColorInactive;
    // Halfway between the active colour and mid grey.
    return QColor((FRightColorActive.red() + 128) / 2, (FRightColorActive.green() + 128) / 2,
                  (FRightColorActive.blue() + 128) / 2);
}

void TMSOfficeCaption::SetTextColorActive(const QColor& Value) {
    FTextColorActive = Value;
    update();
}

void TMSOfficeCaption::SetTextColorInactive(const QColor& Value) {
    FTextColorInactive = Value;
    update();
}

void TMSOfficeCaption::SetEnabled(TGradientEnabled Value) {
    FEnabled = Value;
    update();
}

void TMSOfficeCaption::SetNumColors(int Value) {
    // The lower bound matters to Mix, which divides by the number of steps less one.
    FNumColors = std::clamp(Value, MinColors, MaxColors);
    update();
}

void TMSOfficeCaption::TextsChanged() {
    updateGeometry();
    update();
}

QFont TMSOfficeCaption::FontFor(TCaptionFontKind Kind) const {
    // Bold and italic are both set outright, on or off, so a bold widget font does not make the
    // fkSystem text bold.
    QFont result = font();
    result.setBold(Kind == TCaptionFontKind::fkSystemB || Kind == TCaptionFontKind::fkSystemBI);
    result.setItalic(Kind == TCaptionFontKind::fkSystemI || Kind == TCaptionFontKind::fkSystemBI);
    return result;
}

QString TMSOfficeCaption::ShownText() const {
    QStringList parts;
    for (const TCaptionText* text : {&FCompanyText, &FAppNameText, &FCaptionText})
        if (text->Visible && !text->Caption.isEmpty())
            parts << text->Caption;
    return parts.join(QLatin1Char(' '));
}

bool TMSOfficeCaption::DrawsGradient() const {
    switch (FEnabled) {
    case TGradientEnabled::geAlways:
        return true;
    case TGradientEnabled::geNever:
        return false;
    case TGradientEnabled::geSmartDetect:
        break;
    }
    // The depth is in bits per pixel, and 8 bits make 256 colours. Without a screen to ask, the
    // gradient is drawn.
    const QScreen* shown = screen();
    return !shown || shown->depth() > 8;
}

QSize TMSOfficeCaption::sizeHint() const {
    int width = 2 * MarginX;
    // Starting from the widget font's height keeps the strip from collapsing when no text is
    // shown.
    int height = QFontMetrics(font()).height();
    bool first = true;
    for (const TCaptionText* text : {&FCompanyText, &FAppNameText, &FCaptionText}) {
        if (!text->Visible || text->Caption.isEmpty())
            continue;
        const QFontMetrics metrics(FontFor(text->FontKind));
        // The gap is measured in the font of the text that follows it, and the first shown text
        // has none before it.
        if (!first)
            width += metrics.horizontalAdvance(QLatin1Char(' '));
        // The bounding rectangle covers an italic overhang beyond the advance.
        width += std::max(metrics.horizontalAdvance(text->Caption),
                          metrics.boundingRect(text->Caption).right() + 1);
        height = std::max(height, metrics.height());
        first = false;
    }
    return {width, height + 2 * MarginY};
}

QSize TMSOfficeCaption::minimumSizeHint() const {
    return sizeHint();
}

bool TMSOfficeCaption::event(QEvent* Event) {
    // A child widget learns of its window's activation through these two.
    if (Event->type() == QEvent::WindowActivate || Event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(Event);
}

void TMSOfficeCaption::changeEvent(QEvent* Event) {
    // FontFor builds on the widget's font, so a new font changes the text widths and the strip's
    // height too.
    if (Event->type() == QEvent::FontChange)
        TextsChanged();
    QWidget::changeEvent(Event);
}

void TMSOfficeCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool active = isActiveWindow();
    const QColor left = active ? FLeftColorActive : FLeftColorInactive;
    // The inactive right-hand colour comes from the accessor, not the field, because the field may
    // be invalid.
    const QColor right = active ? FRightColorActive : RightColorInactive();
    const int w = width();
    const int h = height();

    // Below two pixels there is no room for two bands, so the flat fill takes over. That keeps
    // steps at 2 or more, as Mix needs.
    if (DrawsGradient() && w > 1) {
        // NumColors bands of one colour each, left to right.
        const int steps = std::min(FNumColors, w);
        for (int step = 0; step < steps; ++step) {
            // Both edges are worked out from the step number, so each band starts where the one
            // before ended and the last ends at w. A width of 10 in 4 steps has the edges 0, 2, 5,
            // 7 and 10.
            const int x0 = w * step / steps;
            const int x1 = w * (step + 1) / steps;
            const QColor band(Mix(left.red(), right.red(), step, steps),
                              Mix(left.green(), right.green(), step, steps),
                              Mix(left.blue(), right.blue(), step, steps));
            painter.fillRect(x0, 0, x1 - x0, h, band);
        }
    } else {
        painter.fillRect(rect(), right);
    }

    painter.setPen(active ? FTextColorActive : FTextColorInactive);
    int x = MarginX;
    bool first = true;
    for (const TCaptionText* text : {&FCompanyText, &FAppNameText, &FCaptionText}) {
        if (!text->Visible || text->Caption.isEmpty())
            continue;
        const QFont textFont = FontFor(text->FontKind);
        const QFontMetrics metrics(textFont);
        if (!first)
            x += metrics.horizontalAdvance(QLatin1Char(' '));
        painter.setFont(textFont);
        // drawText wants the baseline, not the top. Each text is centred by its own metrics: with
        // h 22, height 16 and ascent 13 the baseline is 3 + 13 = 16.
        const int baseline = (h - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(x, baseline, text->Caption);
        x += std::max(metrics.horizontalAdvance(text->Caption),
                      metrics.boundingRect(text->Caption).right() + 1);
        first = false;
    }
}

TMSOfficeCaption* CreateCaptionStrip(QWidget* Owner, const QString& CaptionText,
                                     const QColor& RightColor,
                                     std::optional<TGradientEnabled> Enabled) {
    // The owner becomes the Qt parent and deletes the strip along with itself.
    auto* caption = new TMSOfficeCaption(Owner);
    caption->setObjectName(QStringLiteral("MSOfficeCaption"));
    caption->SetCompanyText({QStringLiteral("Vigilon"), TCaptionFontKind::fkSystemBI, true});
    caption->SetAppNameText({QStringLiteral("Program -"), TCaptionFontKind::fkSystemB, false});
    caption->SetCaptionText({CaptionText, TCaptionFontKind::fkSystem, !CaptionText.isEmpty()});
    caption->SetRightColorActive(RightColor);
    if (Enabled)
        caption->SetEnabled(*Enabled);
    caption->SetNumColors(256);
    return caption;
}

void CentreOnScreen(QWidget* Window) {
    QScreen* screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame's size is used because move() places the frame's corner of a top-level window, not
    // that of its contents.
    const QSize size = Window->frameGeometry().size();
    Window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace platform
