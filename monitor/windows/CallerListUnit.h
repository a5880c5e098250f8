#pragma once

#include <QWidget>

class TUniformRowView;
class TCallerListModel;
namespace platform {
class TMSOfficeCaption;
}

// The caller list window: the incoming calls of this run, one row each. The
// rows are added by the monitor window.
class TCallerListForm : public QWidget {
    Q_OBJECT

public:
    explicit TCallerListForm(QWidget* AOwner = nullptr);

    TUniformRowView* CallerListView = nullptr;
    TCallerListModel* CallerListRows = nullptr;
    platform::TMSOfficeCaption* MSOfficeCaption1 = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force, and column widths that hold them.
    void RetranslateUi();
};
