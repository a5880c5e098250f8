#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

namespace platform {

// Which style of the desktop's UI font a caption text is drawn in.
enum class TCaptionFontKind { fkSystem, fkSystemI, fkSystemB, fkSystemBI };

// When the strip is drawn as a gradient; otherwise it is one flat colour
// (the right-hand colour). geSmartDetect draws the gradient when the screen
// shows more than 256 colours.
enum class TGradientEnabled { geAlways, geNever, geSmartDetect };

// One of the three texts of the strip.
struct TCaptionText {
    QString Caption;
    TCaptionFontKind FontKind = TCaptionFontKind::fkSystem;
    bool Visible = true;
};

// The caption strip at the top of each of our windows: a colour gradient from
// the left-hand colour to the window's own right-hand colour, with the company
// text, the application name text and the window's caption text written one
// after the other from the left. The active colours show while the window is
// the active one, the inactive colours otherwise; unless set, the inactive
// right-hand colour is the active one toned down towards grey, so each window
// keeps its colour. The fonts are the widget's
// font (by default the desktop's UI font) in the style each text asks for; the
// size hint is taken from their metrics so no text is ever clipped.
class TMSOfficeCaption : public QWidget {
    Q_OBJECT
public:
    explicit TMSOfficeCaption(QWidget* AOwner);

    const TCaptionText& CompanyText() const { return FCompanyText; }
    void SetCompanyText(const TCaptionText& Value);
    const TCaptionText& AppNameText() const { return FAppNameText; }
    void SetAppNameText(const TCaptionText& Value);
    const TCaptionText& CaptionText() const { return FCaptionText; }
    void SetCaptionText(const TCaptionText& Value);

    QColor LeftColorActive() const { return FLeftColorActive; }
    void SetLeftColorActive(const QColor& Value);
    QColor RightColorActive() const { return FRightColorActive; }
    void SetRightColorActive(const QColor& Value);
    QColor LeftColorInactive() const { return FLeftColorInactive; }
    void SetLeftColorInactive(const QColor& Value);
    QColor RightColorInactive() const;
    void SetRightColorInactive(const QColor& Value);
    QColor TextColorActive() const { return FTextColorActive; }
    void SetTextColorActive(const QColor& Value);
    QColor TextColorInactive() const { return FTextColorInactive; }
    void SetTextColorInactive(const QColor& Value);

    TGradientEnabled Enabled() const { return FEnabled; }
    void SetEnabled(TGradientEnabled Value);

    // Number of colour steps of the gradient (2 to 256).
    int NumColors() const { return FNumColors; }
    void SetNumColors(int Value);

    // The font a text of the given kind is drawn in.
    QFont FontFor(TCaptionFontKind Kind) const;
    // The visible texts joined as they are shown, e.g. "Vigilon Debug screen".
    QString ShownText() const;
    // Whether the strip is drawn as a gradient at this moment.
    bool DrawsGradient() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void TextsChanged();

    TCaptionText FCompanyText;
    TCaptionText FAppNameText;
    TCaptionText FCaptionText;
    QColor FLeftColorActive{Qt::black};
    QColor FRightColorActive{0, 0, 128};
    QColor FLeftColorInactive{Qt::black};
    QColor FRightColorInactive; // invalid: derived from the active one
    QColor FTextColorActive{Qt::white};
    QColor FTextColorInactive{192, 192, 192};
    TGradientEnabled FEnabled = TGradientEnabled::geSmartDetect;
    int FNumColors = 256;
};

// The caption strip of one of our windows: company text "Vigilon" in bold
// italic, the application name "Program -" (hidden), the window's own caption
// text when one is given, and a gradient towards RightColor. Enabled, when
// given, says when the gradient is drawn; otherwise the strip's default holds.
TMSOfficeCaption* CreateCaptionStrip(QWidget* Owner, const QString& CaptionText,
                                     const QColor& RightColor,
                                     std::optional<TGradientEnabled> Enabled);

// Puts a top-level window, frame included, in the middle of the screen it is
// on.
void CentreOnScreen(QWidget* Window);

} // namespace platform
