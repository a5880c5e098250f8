#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QMenu;
class TUniformRowView;
class TD3Access;
class TDebugLinesModel;
class TLogSaveDialog;
namespace platform {
class TMSOfficeCaption;
}

// The debug screen: the last TD3Access::MaxTraceLines lines the decoder
// wrote, whether the window is shown or not ("Save log" saves those). Its list
// is the decoder's own TraceLines; the screen attaches itself as the decoder's
// mirror at creation (so it announces each new line, and the oldest line
// going when the history is full) and detaches itself before it goes.
class TDebugScreenForm : public QWidget {
    Q_OBJECT

public:
    TDebugScreenForm(TD3Access* AD3Access, QWidget* AOwner = nullptr);
    ~TDebugScreenForm() override;

    TUniformRowView* DebugScreenListBox = nullptr;
    TDebugLinesModel* DebugScreenLines = nullptr;
    TLogSaveDialog* DebugLogSaveDialog = nullptr;
    platform::TMSOfficeCaption* MSOfficeCaption = nullptr;

    void DebugSaveLogMenuItemClick();
    void CloseMenuItemClick();

protected:
    void changeEvent(QEvent* Event) override;

private:
    void RetranslateUi();

    QPointer<TD3Access> FD3Access;
    QMenu* FFileMenu = nullptr;
    QAction* FSaveLogItem = nullptr;
    QAction* FCloseItem = nullptr;
};
