#pragma once

#include <QAbstractItemView>

class QHeaderView;

// An item view for lists that grow for the whole run (the debug screen, the
// on-screen log, the caller list). Every row has the same height, so the view
// never measures or lays out its rows: it paints only the rows in sight, and
// appending a row costs the same at a million rows as at ten. Qt's list and
// tree views lay out every row again after each insertion, which at a million
// rows costs tenths of a second per record while the window is shown.
//
// One column fills the width (a list box), or, with the header shown, the
// model's columns are laid out by a horizontal header (a report list view).
// Scrolling is by whole rows; selection works on whole rows.
class TUniformRowView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit TUniformRowView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The column header of a report view; hidden unless SetHeaderVisible.
    QHeaderView* Header() const { return FHeader; }
    void SetHeaderVisible(bool visible);
    // Grid lines between the cells of a report view.
    void SetShowGrid(bool show);
    bool ShowGrid() const { return FShowGrid; }
    // The height of every row, from the font.
    int RowHeight() const;
    // The first row in sight.
    int FirstVisibleRow() const;
    // How many whole rows fit into the viewport.
    int VisibleRowCount() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    int RowCount() const;
    int ColumnCount() const;
    int ColumnLeft(int column) const; // in viewport coordinates
    int ColumnWidth(int column) const;
    int ContentWidth() const;
    int RowAt(int y) const;
    void RowsRemoved(const QModelIndex& parent, int first, int last);

    QHeaderView* FHeader = nullptr;
    bool FHeaderVisible = false;
    bool FShowGrid = false;
    int FWidestRow = 0; // widest single-column row painted so far
    QMetaObject::Connection FRowsRemoved;
};
