#pragma once

// The form designer's placement of controls (left, top, width, height in
// pixels of the design's font, a text line 13 pixels high), at the UI font of
// the machine: with a taller font every place grows in proportion, a control
// is never smaller than its text needs, and a control that grew pushes the
// controls after it on its row (or in its column) further, keeping the
// designed gap. The preferences dialog and the monitor window lay out their
// client areas with it.

#include <QFontMetrics>
#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

namespace platform {

class TDesignLayout {
public:
    explicit TDesignLayout(const QFontMetrics& Metrics);

    // The factor from design pixels to screen pixels, at least 1.
    double Scale() const { return FScale; }
    int Scaled(int Design) const;

    // Puts Control at a designed place; a width or height of -1 means "as
    // large as its contents".
    void Place(QWidget* Control, int Left, int Top, int Width = -1, int Height = -1);

    // Gives every placed control its geometry; returns the size that the
    // controls cover from their parents' origin (the largest over all).
    QSize Apply() const;

private:
    struct TPlacement {
        QWidget* Control;
        QRect Design; // width or height -1: as large as its contents
    };

    double FScale = 1.0;
    QList<TPlacement> FPlacements;
};

} // namespace platform
