#include "CallerListUnit.h"

#include "FormSupport.h"
#include "LineListModels.h"
#include "MonitorText.h"

#include "UniformRowView.h"

#include <QDate>
#include <QEvent>
#include <QHeaderView>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int ColumnWidths[TCallerListModel::ColumnCount] = {75, 75, 200, 150};
} // namespace
TCallerListForm::TCallerListForm(QWidget* AOwner) : QWidget(AOwner, Qt::Window) {
    setObjectName(QStringLiteral("CallerListForm"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MSOfficeCaption1 =
        monitor::CreateCaptionStrip(this, QString(), QColor(0, 255, 0), std::nullopt);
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
    RetranslateUi();
    layout->addWidget(CallerListView, 1);

    resize(512, 418);
    monitor::CentreOnScreen(this);
}

void TCallerListForm::RetranslateUi() {
    //: Title of the caller list window.
    setWindowTitle(tr("Vigilon Caller list"));
    //: The caller list's caption strip, after "Vigilon".
    MSOfficeCaption1->SetCaptionText(
        {tr("Caller list"), platform::TCaptionFontKind::fkSystem, true});
    // The model's column captions are translated when they are asked for.
    emit CallerListRows->headerDataChanged(Qt::Horizontal, 0, TCallerListModel::ColumnCount - 1);
    // The designed widths, wider where the UI font needs more for a date, a
    // time or a column caption, so that no text is cut.
    const QFontMetrics fm = CallerListView->fontMetrics();
    const int padding = 2 * fm.averageCharWidth() + 8;
    int needed[TCallerListModel::ColumnCount] = {
        fm.horizontalAdvance(monitor::ShortDateText(QDate(2000, 12, 28))) + padding,
        fm.horizontalAdvance(monitor::LongTimeText(QTime(22, 58, 58))) + padding, 0, 0};
    const QFontMetrics headerFm = CallerListView->Header()->fontMetrics();
    for (int column = 0; column < TCallerListModel::ColumnCount; ++column) {
        const QString caption =
            CallerListRows->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        needed[column] = std::max(needed[column], headerFm.horizontalAdvance(caption) + padding);
        CallerListView->Header()->resizeSection(column,
                                                std::max(ColumnWidths[column], needed[column]));
    }
}

void TCallerListForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}
