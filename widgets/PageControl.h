#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

class QStackedWidget;
class QStyleOptionTab;

// A page control whose tabs wrap into as many rows as the width needs, the
// row of the active tab lying next to the pages. Every row is stretched to the
// full width. Pages keep their own absolute layout; the control places each
// page in the area inside its frame.
class TPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* AOwner);

    // Appends a page under the given tab caption; the control takes it over.
    void AddPage(QWidget* Page, const QString& Caption);

    int PageCount() const { return static_cast<int>(FTabs.size()); }
    QWidget* Page(int Index) const;
    // The index of a page, -1 for a widget that is none.
    int IndexOf(const QWidget* Page) const;
    QString TabCaption(int Index) const;
    void SetTabCaption(int Index, const QString& Caption);

    int ActivePageIndex() const { return FActivePageIndex; }
    QWidget* ActivePage() const { return Page(FActivePageIndex); }
    void SetActivePageIndex(int Value);
    // Activates the page Step places further, wrapping round at either end.
    void StepPage(int Step);

    // Where the tab of a page is drawn, in the control's coordinates.
    QRect TabRect(int Index) const;
    // Number of tab rows at the present width.
    int RowCount() const;

    // The size the control needs to show pages of the given size in full,
    // at the given width of the whole control.
    QSize SizeForPage(const QSize& PageSize, int Width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    struct TTab {
        QString Caption;
        QWidget* Page = nullptr;
        QRect Rect;
    };

    QSize TabSize(int Index) const;
    // Splits the tabs into rows that fit the width; each row lists tab indexes.
    QList<QList<int>> BreakRows(int Width) const;
    int HeaderHeight(int Width) const;
    void Relayout();
    QRect FrameRect() const;
    void InitTabOption(QStyleOptionTab& Option, int Index) const;
    int TabAt(const QPoint& Pos) const;

    QList<TTab> FTabs;
    QList<QList<int>> FRows; // rows from top to bottom, after the last layout
    QStackedWidget* FStack;
    int FActivePageIndex = -1;
};
