/*
 * Shows one page of a stack at a time under a header of tabs that wraps into rows. Adding or
 * renaming a tab, switching pages, resizing and changes of font or style all run Relayout, which
 * fills FRows, gives each tab its Rect and places the stack; painting and hit testing then use
 * those results. Clicks, keys and shortcuts all end in SetActivePageIndex. A page is known by its
 * index in FTabs, which stays fixed, while the order of FRows changes with the active tab.
 */
#include "PageControl.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleOption>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int SideMargin = 2; // left and right of the tab rows

} // namespace

TPageControl::TPageControl(QWidget* AOwner) : QWidget(AOwner), FStack(new QStackedWidget(this)) {
    // The Tab key can bring the focus here, but a click on a tab does not take it from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // Ctrl+Tab and Ctrl+PgDn step to the next page, with Shift or PgUp back,
    // wherever the focus is in the window.
    const auto step = [this](QKeySequence Keys, int Step) {
        auto* shortcut = new QShortcut(Keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, Step] { StepPage(Step); });
    };
    step(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    step(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    step(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    // With Shift held, the Tab key can arrive as Backtab, so both forms are registered.
    step(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    step(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

void TPageControl::StepPage(int Step) {
    const int count = PageCount();
    // In C++ the remainder of a negative number is negative, hence the added count: from page 0 of
    // 3, step -1 gives (-1 + 3) % 3 = 2.
    if (count > 0)
        SetActivePageIndex(((FActivePageIndex + Step) % count + count) % count);
}

void TPageControl::AddPage(QWidget* Page, const QString& Caption) {
    FTabs.append(TTab{Caption, Page, QRect()});
    FStack->addWidget(Page);
    // The first page becomes active by itself. The tab must already be in FTabs, because
    // SetActivePageIndex turns down an index outside the list.
    if (FActivePageIndex < 0)
        SetActivePageIndex(0);
    Relayout();
    updateGeometry();
}

QWidget* TPageControl::Page(int Index) const {
    // ActivePage relies on this check: with no pages the active index is -1 and the result is
    // null.
    return Index >= 0 && Index < PageCount() ? FTabs[Index].Page : nullptr;
}

int TPageControl::IndexOf(const QWidget* Page) const {
    for (int i = 0; i < PageCount(); ++i)
        if (FTabs[i].Page == Page)
            return i;
    return -1;
}

QString TPageControl::TabCaption(int Index) const {
    return Index >= 0 && Index < PageCount() ? FTabs[Index].Caption : QString();
}

void TPageControl::SetTabCaption(int Index, const QString& Caption) {
    if (Index < 0 || Index >= PageCount() || FTabs[Index].Caption == Caption)
        return;
    FTabs[Index].Caption = Caption;
    Relayout();
    updateGeometry();
    update();
}

void TPageControl::SetActivePageIndex(int Value) {
    if (Value < 0 || Value >= PageCount() || Value == FActivePageIndex)
        return;
    // Stored before Relayout, which reads it to find the active row.
    FActivePageIndex = Value;
    FStack->setCurrentWidget(FTabs[Value].Page);
    Relayout(); // the row of the active tab moves next to the pages
    update();
}

QRect TPageControl::TabRect(int Index) const {
    return Index >= 0 && Index < PageCount() ? FTabs[Index].Rect : QRect();
}

int TPageControl::RowCount() const {
    return static_cast<int>(FRows.size());
}

QSize TPageControl::TabSize(int Index) const {
    QStyleOptionTab option;
    InitTabOption(option, Index);
    const int hspace = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
    const int vspace = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
    // The mnemonic flag leaves the ampersand of a shortcut letter out of the width. The height
    // below comes from the font alone, so even an empty caption gives a tab of full height.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, FTabs[Index].Caption);
    const QSize contents(text.width() + hspace, fontMetrics().height() + vspace);
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this);
}

QList<QList<int>> TPageControl::BreakRows(int Width) const {
    QList<QList<int>> rows;
    const int available = std::max(1, Width - 2 * SideMargin);
    int used = 0;
    for (int i = 0; i < PageCount(); ++i) {
        const int w = TabSize(i).width();
        // A tab that does not fit opens a new row, but only if the current row holds one already,
        // so a tab wider than the control gets a row to itself. With 200 pixels available, tabs of
        // 90, 80 and 60 make the rows {0, 1} and {2}.
        if (rows.isEmpty() || (used + w > available && !rows.last().isEmpty())) {
            rows.append(QList<int>());
            used = 0;
        }
        rows.last().append(i);
        used += w;
    }
    return rows;
}

// Works from the given width without touching the layout, so sizes can be tried out. Every row
// counts with the height of the tallest tab, as in Relayout.
int TPageControl::HeaderHeight(int Width) const {
    if (FTabs.isEmpty())
        return 0;
    int tabHeight = 0;
    for (int i = 0; i < PageCount(); ++i)
        tabHeight = std::max(tabHeight, TabSize(i).height());
    return static_cast<int>(BreakRows(Width).size()) * tabHeight;
}

QRect TPageControl::FrameRect() const {
    QStyleOptionTab option;
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The frame reaches up under the lowest row by the style's overlap; without tabs it starts at
    // 0.
    const int top = std::max(0, HeaderHeight(width()) - overlap);
    return QRect(0, top, width(), height() - top);
}

void TPageControl::Relayout() {
    // Broken afresh in index order each time, since the rows kept from the last layout have been
    // rotated.
    FRows = BreakRows(width());
    int tabHeight = 0;
    for (int i = 0; i < PageCount(); ++i)
        tabHeight = std::max(tabHeight, TabSize(i).height());

    // The row of the active tab is drawn last, next to the pages; the others
    // keep their cyclic order above it.
    int activeRow = 0;
    for (int r = 0; r < FRows.size(); ++r)
        if (FRows[r].contains(FActivePageIndex))
            activeRow = r;
    const int rowCount = static_cast<int>(FRows.size());
    QList<QList<int>> shown;
    // Starts one row after the active one and ends with it: of three rows with row 0 active, the
    // order is 1, 2, 0. With no rows the loop does not run, so the remainder never divides by
    // zero.
    for (int k = 1; k <= rowCount; ++k)
        shown.append(FRows[(activeRow + k) % rowCount]);
    FRows = shown;

    const int available = std::max(1, width() - 2 * SideMargin);
    for (int r = 0; r < FRows.size(); ++r) {
        const QList<int>& row = FRows[r];
        int natural = 0;
        for (int i : row)
            natural += TabSize(i).width();
        // With more than one row every row is stretched to the full width.
        const int extra = FRows.size() > 1 ? std::max(0, available - natural) : 0;
        int x = SideMargin;
        for (int n = 0; n < row.size(); ++n) {
            // The first tabs take the pixels left over by the division, so the row fills the width
            // exactly: 10 extra pixels over 3 tabs are shared as 4, 3 and 3.
            const int share = extra / static_cast<int>(row.size()) +
                              (n < extra % static_cast<int>(row.size()) ? 1 : 0);
            const int w = TabSize(row[n]).width() + share;
            FTabs[row[n]].Rect = QRect(x, r * tabHeight, w, tabHeight);
            x += w;
        }
    }

    const QRect frame = FrameRect();
    const int fw = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The pages sit one pixel inside the frame line. SizeForPage adds the same fw + 1 on each
    // side, so the two must change together.
    FStack->setGeometry(frame.adjusted(fw + 1, fw + 1, -fw - 1, -fw - 1));
}

QSize TPageControl::SizeForPage(const QSize& PageSize, int Width) const {
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    const int fw = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The width is settled first, because the number of rows, and with it the header height,
    // depends on it.
    const int w = std::max(Width, PageSize.width() + 2 * (fw + 1));
    const int header = std::max(0, HeaderHeight(w) - overlap);
    return QSize(w, header + PageSize.height() + 2 * (fw + 1));
}

QSize TPageControl::sizeHint() const {
    QSize page(0, 0);
    // Takes the largest width and height over all pages, so the hint does not change when another
    // page is shown.
    for (const TTab& tab : FTabs)
        page = page.expandedTo(tab.Page->sizeHint()).expandedTo(tab.Page->minimumSize());
    // Width 0 lets the widest page decide, and the tabs wrap to fit that.
    return SizeForPage(page, 0);
}

QSize TPageControl::minimumSizeHint() const {
    return sizeHint();
}

void TPageControl::InitTabOption(QStyleOptionTab& Option, int Index) const {
    Option.initFrom(this);
    Option.shape = QTabBar::RoundedNorth;
    Option.text = FTabs[Index].Caption;
    Option.rect = FTabs[Index].Rect;
    Option.row = 0;
    // initFrom copies the focus and hover state of the whole control, which would mark every tab.
    // Only the active tab gets the focus state back.
    Option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (Index == FActivePageIndex) {
        Option.state |= QStyle::State_Selected;
        if (hasFocus())
            Option.state |= QStyle::State_HasFocus;
    }
    // These values stand for a tab that is not in FRows yet, as when a new tab is measured before
    // its first layout.
    Option.position = QStyleOptionTab::OnlyOneTab;
    Option.selectedPosition = QStyleOptionTab::NotAdjacent;
    for (const QList<int>& row : FRows) {
        const qsizetype n = row.indexOf(Index);
        if (n < 0)
            continue;
        if (row.size() == 1)
            Option.position = QStyleOptionTab::OnlyOneTab;
        else if (n == 0)
            Option.position = QStyleOptionTab::Beginning;
        else if (n == row.size() - 1)
            Option.position = QStyleOptionTab::End;
        else
            Option.position = QStyleOptionTab::Middle;
        // Only neighbours in the same row count; the last tab of one row and the first of the next
        // do not touch.
        if (n > 0 && row[n - 1] == FActivePageIndex)
            Option.selectedPosition = QStyleOptionTab::PreviousIsSelected;
        else if (n + 1 < row.size() && row[n + 1] == FActivePageIndex)
            Option.selectedPosition = QStyleOptionTab::NextIsSelected;
    }
}

void TPageControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);

    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = FrameRect();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    if (FActivePageIndex >= 0) {
        frame.selectedTabRect = FTabs[FActivePageIndex].Rect;
        frame.tabBarRect = QRect(0, 0, width(), HeaderHeight(width()));
        frame.tabBarSize = frame.tabBarRect.size();
    }
    // Drawn before the tabs, so that the lowest row covers the frame's edge where they overlap.
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);

    // Rows from the back to the front; the active tab last, over its
    // neighbours. Each tab is drawn within its own row, as a tab bar would.
    const auto drawTab = [&](int Index) {
        QStyleOptionTab option;
        InitTabOption(option, Index);
        painter.save();
        painter.setClipRect(QRect(0, option.rect.top(), width(), option.rect.height()));
        painter.drawControl(QStyle::CE_TabBarTab, option);
        painter.restore();
    };
    for (const QList<int>& row : FRows)
        for (int i : row)
            if (i != FActivePageIndex)
                drawTab(i);
    if (FActivePageIndex >= 0)
        drawTab(FActivePageIndex);
}

void TPageControl::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The width decides where the rows break, so tabs can change rows on a resize.
    Relayout();
}

// The rectangles do not overlap, so the first hit is the only one. The side margins and the page
// area give -1.
int TPageControl::TabAt(const QPoint& Pos) const {
    for (int i = 0; i < PageCount(); ++i)
        if (FTabs[i].Rect.contains(Pos))
            return i;
    return -1;
}

void TPageControl::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget.
        Event->ignore();
        return;
    }
    const int index = TabAt(Event->position().toPoint());
    if (index < 0) {
        Event->ignore();
        return;
    }
    SetActivePageIndex(index);
}

void TPageControl::keyPressEvent(QKeyEvent* Event) {
    const int count = PageCount();
    if (count == 0) {
        QWidget::keyPressEvent(Event);
        return;
    }
    const bool ctrl = Event->modifiers() & Qt::ControlModifier;
    // A step of 0 means the key is not for the tabs, and it goes to the base class.
    int step = 0;
    switch (Event->key()) {
    case Qt::Key_Tab:
        step = ctrl ? 1 : 0;
        break;
    case Qt::Key_Backtab:
        step = ctrl ? -1 : 0;
        break;
    case Qt::Key_PageDown:
        step = ctrl ? 1 : 0;
        break;
    case Qt::Key_PageUp:
        step = ctrl ? -1 : 0;
        break;
    case Qt::Key_Right:
        // Keys a child widget leaves unhandled arrive here too, so plain arrows count only while
        // the control itself has the focus.
        step = hasFocus() ? 1 : 0;
        break;
    case Qt::Key_Left:
        step = hasFocus() ? -1 : 0;
        break;
    default:
        break;
    }
    if (step == 0) {
        QWidget::keyPressEvent(Event);
        return;
    }
    StepPage(step);
}

void TPageControl::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) {
        // Tab sizes come from the font and the style, so the stored rectangles no longer fit after
        // either changes.
        Relayout();
        updateGeometry();
    }
}
