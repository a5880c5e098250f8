#include "CallerListUnit.h"

#include "FormSupport.h"
#include "LineListModels.h"

#include "UniformRowView.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace {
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
    // A read-only report view with grid lines and whole-row selection.
    CallerListView = new TUniformRowView(this);
    CallerListView->setObjectName(QStringLiteral("CallerListView"));
    CallerListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CallerListView->setSelectionMode(QAbstractItemView::SingleSelection);
    CallerListView->setModel(CallerListRows);
    CallerListView->SetHeaderVisible(true);
    CallerListView->SetShowGrid(true);
    CallerListView->Header()->setStretchLastSection(false);
    CallerListView->Header()->setDefaultAlignment(Qt::AlignCenter);
    for (int column = 0; column < TCallerListModel::ColumnCount; ++column)
        CallerListView->Header()->resizeSection(column, ColumnWidths[column]);
    layout->addWidget(CallerListView, 1);

    resize(512, 418);
    monitor::CentreOnScreen(this);
}
