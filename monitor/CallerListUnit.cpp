/*
 * Builds the caller list window: a caption strip above a table with one header and four columns.
 * The constructor does all the work, and the form adds no rows itself; the view shows what
 * CallerListRows holds. Model, view and delegate have Qt parents, so they go with the window.
 */
#include "CallerListUnit.h"

#include "FormSupport.h"
#include "LineListModels.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Draws the grid lines of the report view: a line at the right and at the
// bottom of every cell.
class TGridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cell is painted first, as its background would otherwise cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        // The view uses the same painter for the other cells, so the pen is put back afterwards.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        // QRect's right edge lies inside the cell: one starting at 0 and 75 wide gets its line at
        // 74.
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// In the order date, time, number's name, MSN's name; together 500 of the window's 512 pixels.
constexpr int ColumnWidths[TCallerListModel::ColumnCount] = {75, 75, 200, 150};

} // namespace

TCallerListForm::TCallerListForm(QWidget* AOwner) : QWidget(AOwner, Qt::Window) {
    setObjectName(QStringLiteral("CallerListForm"));
    setWindowTitle(QStringLiteral("Vigilon Caller list"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MSOfficeCaption1 = monitor::CreateCaptionStrip(this, QStringLiteral("Caller list"),
                                                   QColor(0, 255, 0), std::nullopt);
    MSOfficeCaption1->setObjectName(QStringLiteral("MSOfficeCaption1"));
    layout->addWidget(MSOfficeCaption1);

    CallerListRows = new TCallerListModel(this);
    CallerListView = new QTreeView(this);
    CallerListView->setObjectName(QStringLiteral("CallerListView"));
    SetUpUniformView(CallerListView);
    CallerListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CallerListView->setSelectionMode(QAbstractItemView::SingleSelection);
    CallerListView->setItemDelegate(new TGridLineDelegate(CallerListView));
    CallerListView->setModel(CallerListRows);
    CallerListView->header()->setStretchLastSection(false);
    CallerListView->header()->setDefaultAlignment(Qt::AlignCenter);
    // Widths can be set only now, because the header has no sections before the model is set.
    for (int column = 0; column < TCallerListModel::ColumnCount; ++column)
        CallerListView->setColumnWidth(column, ColumnWidths[column]);
    layout->addWidget(CallerListView, 1);

    resize(512, 418);
    monitor::CentreOnScreen(this);
}
