#include "DesignLayout.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// The height of a text line of the design's font.
constexpr double DesignFontHeight = 13.0;

// The room a control's text needs at the present font.
QSize NeededSize(QWidget* Control) {
    const QSize hint = Control->sizeHint();
    int width = hint.width();
    int height = hint.height();
    if (auto* button = qobject_cast<QPushButton*>(Control)) {
        // A button needs room for its text, not the style's usual width.
        const int margin =
            Control->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, Control) +
            2 * Control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Control);
        width = button->fontMetrics().horizontalAdvance(button->text()) + margin;
    } else if (qobject_cast<QLineEdit*>(Control) || qobject_cast<QAbstractItemView*>(Control)) {
        width = Control->minimumSizeHint().width();
    }
    if (qobject_cast<QAbstractItemView*>(Control))
        height = Control->minimumSizeHint().height();
    return {width, height};
}

} // namespace

TDesignLayout::TDesignLayout(const QFontMetrics& Metrics)
    : FScale(std::max(1.0, Metrics.height() / DesignFontHeight)) {}

int TDesignLayout::Scaled(int Design) const {
    return static_cast<int>(std::lround(Design * FScale));
}

void TDesignLayout::Place(QWidget* Control, int Left, int Top, int Width, int Height) {
    FPlacements.append(TPlacement{Control, QRect(Left, Top, Width, Height)});
}

QSize TDesignLayout::Apply() const {
    struct TItem {
        QWidget* Control;
        QRect Design; // at the design's font, sizes filled in
        QRect Rect;   // at the present font
    };
    QList<TItem> items;
    for (const TPlacement& p : FPlacements) {
        const QSize need = NeededSize(p.Control);
        QRect rect(Scaled(p.Design.left()), Scaled(p.Design.top()), 0, 0);
        rect.setWidth(p.Design.width() < 0 ? need.width()
                                           : std::max(Scaled(p.Design.width()), need.width()));
        rect.setHeight(p.Design.height() < 0 ? need.height()
                                             : std::max(Scaled(p.Design.height()), need.height()));
        QRect design = p.Design;
        if (design.width() < 0)
            design.setWidth(static_cast<int>(rect.width() / FScale));
        if (design.height() < 0)
            design.setHeight(static_cast<int>(rect.height() / FScale));
        items.append(TItem{p.Control, design, rect});
    }

    // A control that grew pushes the controls after it on its row (or in its
    // column) further, keeping the designed gap.
    const auto push = [&](bool Horizontal) {
        QList<int> order(items.size());
        for (int i = 0; i < items.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](int A, int B) {
            return Horizontal ? items[A].Design.left() < items[B].Design.left()
                              : items[A].Design.top() < items[B].Design.top();
        });
        for (int b : order) {
            TItem& after = items[b];
            for (int a : order) {
                if (a == b)
                    break;
                const TItem& before = items[a];
                if (before.Control->parentWidget() != after.Control->parentWidget())
                    continue;
                const int beforeCentre =
                    Horizontal ? before.Design.center().x() : before.Design.center().y();
                const int afterStart = Horizontal ? after.Design.left() : after.Design.top();
                if (beforeCentre >= afterStart)
                    continue;
                const bool crosses = Horizontal ? (before.Rect.top() <= after.Rect.bottom() &&
                                                   after.Rect.top() <= before.Rect.bottom())
                                                : (before.Rect.left() <= after.Rect.right() &&
                                                   after.Rect.left() <= before.Rect.right());
                if (!crosses)
                    continue;
                const int designEnd = Horizontal ? before.Design.left() + before.Design.width()
                                                 : before.Design.top() + before.Design.height();
                const int gap = std::max(1, Scaled(afterStart - designEnd));
                if (Horizontal) {
                    const int least = before.Rect.left() + before.Rect.width() + gap;
                    if (after.Rect.left() < least)
                        after.Rect.moveLeft(least);
                } else {
                    const int least = before.Rect.top() + before.Rect.height() + gap;
                    if (after.Rect.top() < least)
                        after.Rect.moveTop(least);
                }
            }
        }
    };
    push(true);
    push(false);
    push(true);

    QSize covered(0, 0);
    for (const TItem& item : items) {
        item.Control->setGeometry(item.Rect);
        covered = covered.expandedTo(QSize(item.Rect.right() + 1, item.Rect.bottom() + 1));
    }
    return covered;
}

} // namespace platform
