/*
 * Shows a model as rows of equal height and finds every position by arithmetic instead of a stored
 * layout. The vertical scroll bar holds the index of the first row in sight, and painting, hit
 * testing, selection and scrolling all work from that value and RowHeight. updateGeometries turns
 * row count, viewport size and content width into scroll ranges, so it must run after any of these
 * change. Removing rows takes two steps: the position is held while the rows go, then corrected
 * once they are gone. Without the header the content width is learned while painting.
 */
#include "UniformRowView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

TUniformRowView::TUniformRowView(QWidget* parent) : QAbstractItemView(parent) {
    FHeader = new QHeaderView(Qt::Horizontal, this);
    FHeader->setSectionsClickable(false);
    FHeader->hide();
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    // A resized section changes the total width and moves the columns after it, so both the
    // horizontal range and the cells must follow.
    connect(FHeader, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
}

void TUniformRowView::setModel(QAbstractItemModel* model) {
    // This connection is the view's own, so it is dropped here; otherwise the previous model could
    // still move the scroll bar. On the first call it is empty and nothing happens.
    disconnect(FRowsRemoved);
    QAbstractItemView::setModel(model);
    FHeader->setModel(model);
    if (model)
        FRowsRemoved =
            connect(model, &QAbstractItemModel::rowsRemoved, this, &TUniformRowView::RowsRemoved);
    // The base class resets the view before the header has the new model, so the geometry is
    // worked out again with the new columns.
    updateGeometries();
}

void TUniformRowView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The current row, when it goes, passes to the next one: that must not
    // scroll the view.
    QScrollBar* vbar = verticalScrollBar();
    // While the bar is silent, neither a scroll caused by the base class nor the restoring below
    // reaches scrollContentsBy.
    const QSignalBlocker quiet(vbar);
    const int top = vbar->value();
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    vbar->setValue(top);
}

void TUniformRowView::RowsRemoved(const QModelIndex& parent, int first, int last) {
    if (parent != rootIndex())
        return;
    // The rows in sight stay in sight when rows above them go (the oldest
    // lines of a bounded history): the view moves up with them and shows
    // the same picture, so nothing but the scroll bar is painted again.
    QScrollBar* vbar = verticalScrollBar();
    const int top = vbar->value();
    // Counts only the removed rows above the first one in sight. With top 100, removing rows 98 to
    // 105 gives min(105, 99) - 98 + 1 = 2, so the view moves to 98; removing row 0 gives 1.
    const int removedAbove = first < top ? std::min(last, top - 1) - first + 1 : 0;
    {
        const QSignalBlocker quiet(vbar);
        vbar->setValue(std::max(0, top - removedAbove));
    }
    updateGeometries();
    // Also covers a value cut back by a shorter range, which updateGeometries may do without a
    // signal.
    if (last >= top)
        viewport()->update();
}

// Switches between list box and report view: column count, positions and widths all branch on this
// flag.
void TUniformRowView::SetHeaderVisible(bool visible) {
    FHeaderVisible = visible;
    FHeader->setVisible(visible);
    updateGeometries();
}

void TUniformRowView::SetShowGrid(bool show) {
    FShowGrid = show;
    viewport()->update();
}

int TUniformRowView::RowHeight() const {
    return fontMetrics().height() + 2;
}

int TUniformRowView::RowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// Without the header only column 0 is shown, however many the model has.
int TUniformRowView::ColumnCount() const {
    if (!model())
        return 0;
    return FHeaderVisible ? model()->columnCount(rootIndex()) : 1;
}

int TUniformRowView::FirstVisibleRow() const {
    return verticalScrollBar()->value();
}

// A partly visible row at the bottom is not counted: a height of 100 with rows of 18 gives 5. The
// minimum of 1 keeps page steps and ranges usable in a tiny viewport.
int TUniformRowView::VisibleRowCount() const {
    return std::max(1, viewport()->height() / RowHeight());
}

int TUniformRowView::ContentWidth() const {
    if (FHeaderVisible)
        return FHeader->length();
    return std::max(viewport()->width(), FWidestRow);
}

// The header's answer already includes its offset, which updateGeometries and scrollContentsBy
// keep equal to the horizontal scroll bar.
int TUniformRowView::ColumnLeft(int column) const {
    if (FHeaderVisible)
        return FHeader->sectionViewportPosition(column);
    return -horizontalOffset();
}

int TUniformRowView::ColumnWidth(int column) const {
    return FHeaderVisible ? FHeader->sectionSize(column) : ContentWidth();
}

// With row 40 on top and rows of 18, y = 50 gives 40 + 2 = 42. The result is -1 above the viewport
// and below the last row.
int TUniformRowView::RowAt(int y) const {
    if (y < 0)
        return -1;
    const int row = FirstVisibleRow() + y / RowHeight();
    return row < RowCount() ? row : -1;
}

QRect TUniformRowView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex())
        return {};
    if (!FHeaderVisible && index.column() != 0)
        return {};
    // Negative for rows above the first one in sight; such rows still get a rectangle, outside the
    // viewport.
    const int y = (index.row() - FirstVisibleRow()) * RowHeight();
    return {ColumnLeft(index.column()), y, ColumnWidth(index.column()), RowHeight()};
}

// Targets may lie outside the list, as the scroll bar clamps them to its range.
void TUniformRowView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid())
        return;
    const int row = index.row();
    const int first = FirstVisibleRow();
    const int visible = VisibleRowCount();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        // Makes the row the last whole one: row 50 with 10 visible gives 41, so rows 41 to 50
        // show.
        bar->setValue(row - visible + 1);
        break;
    case PositionAtCenter:
        bar->setValue(row - visible / 2);
        break;
    case EnsureVisible:
        if (row < first)
            bar->setValue(row);
        else if (row >= first + visible)
            bar->setValue(row - visible + 1);
        break;
    }
    if (FHeaderVisible) {
        // Section positions are counted from the start of the content, in the same pixels as the
        // horizontal scroll bar, so they compare directly.
        const int left = FHeader->sectionPosition(index.column());
        const int right = left + FHeader->sectionSize(index.column());
        QScrollBar* hbar = horizontalScrollBar();
        if (left < hbar->value())
            hbar->setValue(left);
        else if (right > hbar->value() + viewport()->width())
            hbar->setValue(right - viewport()->width());
    }
}

QModelIndex TUniformRowView::indexAt(const QPoint& point) const {
    const int row = RowAt(point.y());
    if (row < 0)
        return {};
    const int column = FHeaderVisible ? FHeader->logicalIndexAt(point.x()) : 0;
    // A point to the right of the last section belongs to no cell.
    if (column < 0)
        return {};
    // The model is not null here: without one RowCount is 0 and RowAt has already returned -1.
    return model()->index(row, column, rootIndex());
}

QModelIndex TUniformRowView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = RowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    // With no current row, movement starts from the first row in sight, and MoveDown lands on that
    // row instead of skipping it.
    int row = current.isValid() ? current.row() : FirstVisibleRow();
    // One row less than fits, so a page step keeps a row of the previous page in sight.
    const int page = std::max(1, VisibleRowCount() - 1);
    switch (cursorAction) {
    case MoveUp:
        row -= 1;
        break;
    case MoveDown:
        row += current.isValid() ? 1 : 0;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    default:
        break;
    }
    // The early return for an empty list guarantees count - 1 is at least 0, which clamp needs.
    row = std::clamp(row, 0, count - 1);
    return model()->index(row, column, rootIndex());
}

int TUniformRowView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

// The scroll bar counts rows, but the base class expects pixels.
int TUniformRowView::verticalOffset() const {
    return verticalScrollBar()->value() * RowHeight();
}

bool TUniformRowView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void TUniformRowView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!model() || !selectionModel())
        return;
    const QRect r = rect.normalized();
    // A drag that started or went above the viewport counts from the first row in sight.
    int top = RowAt(std::max(0, r.top()));
    int bottom = RowAt(r.bottom());
    if (top < 0)
        return;
    // A rectangle that reaches past the last row ends at that row.
    if (bottom < 0)
        bottom = RowCount() - 1;
    // Takes in the model's columns even when only the first is shown, so whole rows are selected.
    const int lastColumn = std::max(0, model()->columnCount(rootIndex()) - 1);
    const QItemSelection selection(model()->index(top, 0, rootIndex()),
                                   model()->index(bottom, lastColumn, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion TUniformRowView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int first = FirstVisibleRow();
    // One row beyond the whole ones, to take in the partly visible row at the bottom. With first
    // 10 and 5 visible, a range of 3 to 50 becomes 10 to 15.
    const int last = first + VisibleRowCount();
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom)
            continue;
        region += QRect(0, (top - first) * RowHeight(), viewport()->width(),
                        (bottom - top + 1) * RowHeight());
    }
    return region;
}

void TUniformRowView::paintEvent(QPaintEvent* event) {
    if (!model())
        return;
    QPainter painter(viewport());
    const int height = RowHeight();
    const int first = FirstVisibleRow();
    const int count = RowCount();
    const int columns = ColumnCount();
    const QRect exposed = event->rect();
    // Only exposed rows are visited. With first 40 and rows of 18, an exposed strip from y = 36 to
    // 89 paints rows 42 to 44.
    const int firstRow = first + std::max(0, exposed.top() / height);
    const int lastRow = std::min(count - 1, first + exposed.bottom() / height);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    // Grows only, until reset: the horizontal range does not shrink when the widest row scrolls
    // away or is removed.
    int widest = FWidestRow;
    for (int row = firstRow; row <= lastRow; ++row) {
        const int y = (row - first) * height;
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = model()->index(row, column, rootIndex());
            // A fresh copy for each cell, so the selected and focus flags do not carry over to the
            // next one.
            QStyleOptionViewItem cell = option;
            cell.rect = QRect(ColumnLeft(column), y, ColumnWidth(column), height);
            if (!cell.rect.intersects(exposed))
                continue;
            if (selectionModel() && selectionModel()->isSelected(index))
                cell.state |= QStyle::State_Selected;
            if (index == current && hasFocus())
                cell.state |= QStyle::State_HasFocus;
            if (!FHeaderVisible) {
                const int needed = itemDelegateForIndex(index)->sizeHint(cell, index).width();
                widest = std::max(widest, needed);
            }
            itemDelegateForIndex(index)->paint(&painter, cell, index);
            if (FShowGrid) {
                // The grid's pen must not leak into the next cell the delegate paints.
                painter.save();
                painter.setPen(palette().color(QPalette::Mid));
                painter.drawLine(cell.rect.topRight(), cell.rect.bottomRight());
                painter.drawLine(cell.rect.bottomLeft(), cell.rect.bottomRight());
                painter.restore();
            }
        }
    }
    if (widest > FWidestRow) {
        // A row wider than any before: the horizontal range grows with it.
        FWidestRow = widest;
        updateGeometries();
    }
}

void TUniformRowView::updateGeometries() {
    if (FHeaderVisible) {
        const int headerHeight = FHeader->sizeHint().height();
        // The margin comes first, as the header is then placed in the strip it frees above the
        // viewport.
        setViewportMargins(0, headerHeight, 0, 0);
        const QRect vg = viewport()->geometry();
        FHeader->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    } else {
        setViewportMargins(0, 0, 0, 0);
    }
    QScrollBar* vbar = verticalScrollBar();
    // The highest value still fills the view: 100 rows with 10 visible give 90.
    const int maximum = std::max(0, RowCount() - VisibleRowCount());
    if ((maximum == 0) == (vbar->maximum() == 0)) {
        // The scroll area answers every range change with a queued call that
        // shows or hides the bar; only a change between "nothing to scroll"
        // and "something to scroll" can need that, so the others go unsaid
        // and a growing list posts nothing per row.
        const QSignalBlocker quiet(vbar);
        vbar->setRange(0, maximum);
    } else {
        vbar->setRange(0, maximum);
    }
    vbar->setSingleStep(1);
    vbar->setPageStep(VisibleRowCount());
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setRange(0, std::max(0, ContentWidth() - viewport()->width()));
    hbar->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    hbar->setPageStep(viewport()->width());
    if (FHeaderVisible)
        FHeader->setOffset(hbar->value());
    QAbstractItemView::updateGeometries();
}

// The vertical bar counts rows, so dy is no pixel distance to shift the picture by; everything in
// sight is painted anew.
void TUniformRowView::scrollContentsBy(int dx, int dy) {
    if (FHeaderVisible && dx != 0)
        FHeader->setOffset(horizontalScrollBar()->value());
    (void)dy;
    viewport()->update();
}

void TUniformRowView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    // Only the scroll range changes, and the rows in sight if they moved.
    updateGeometries();
    const int first = FirstVisibleRow();
    // A row appended well below the view costs no painting: with first 0 and 10 visible, row 500
    // is skipped, while row 10, perhaps partly in sight, is painted.
    if (start <= first + VisibleRowCount() && end >= first)
        viewport()->update();
}

void TUniformRowView::reset() {
    QAbstractItemView::reset();
    // Cleared before updateGeometries, which would otherwise size the horizontal range by rows
    // that are gone.
    FWidestRow = 0;
    updateGeometries();
    viewport()->update();
}
