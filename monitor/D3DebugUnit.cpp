/*
 * Shows the decoder's trace in a window and saves it to a file on request. The model is built on
 * the trace lines that AD3Access keeps and is then registered there as the mirror for new ones;
 * the destructor takes that registration back. AD3Access must not be null, as the constructor uses
 * it unchecked.
 */
#include "D3DebugUnit.h"

#include "D3Access.h"
#include "ErrorHandler.h"
#include "FormSupport.h"
#include "LineListModels.h"
#include "LogSaveDialog.h"
#include "UniformRowView.h"

#include <QMenuBar>
#include <QVBoxLayout>

TDebugScreenForm::TDebugScreenForm(TD3Access* AD3Access, QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FD3Access(AD3Access) {
    setObjectName(QStringLiteral("DebugScreenForm"));
    setWindowTitle(QStringLiteral("Vigilon Debug screen"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menuBar = new QMenuBar(this);
    QMenu* fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    QAction* saveItem = fileMenu->addAction(QStringLiteral("&Save log"));
    saveItem->setObjectName(QStringLiteral("DebugSaveLogMenuItem"));
    fileMenu->addSeparator();
    QAction* closeItem = fileMenu->addAction(QStringLiteral("&Close"));
    closeItem->setObjectName(QStringLiteral("CloseMenuItem"));
    connect(saveItem, &QAction::triggered, this, &TDebugScreenForm::DebugSaveLogMenuItemClick);
    connect(closeItem, &QAction::triggered, this, &TDebugScreenForm::CloseMenuItemClick);
    layout->setMenuBar(menuBar);

    MSOfficeCaption = monitor::CreateCaptionStrip(this, QStringLiteral("Debug screen"), Qt::yellow,
                                                  platform::TGradientEnabled::geAlways);
    layout->addWidget(MSOfficeCaption);

    DebugLogSaveDialog = new TLogSaveDialog(this);
    DebugLogSaveDialog->setObjectName(QStringLiteral("DebugLogSaveDialog"));
    DebugLogSaveDialog->SetFilter(QString::fromLatin1(monitor::LogFileFilter));

    // Shows the whole history so far, then everything that follows.
    DebugScreenLines = new TDebugLinesModel(&AD3Access->TraceLines(), this);
    DebugScreenListBox = new TUniformRowView(this);
    DebugScreenListBox->setObjectName(QStringLiteral("DebugScreenListBox"));
    DebugScreenListBox->setModel(DebugScreenLines);
    layout->addWidget(DebugScreenListBox, 1);
    // Registered last, when the view already has its model, so a new line finds a complete list.
    AD3Access->SetMirrorLines(DebugScreenLines);

    resize(533, 375);
    monitor::CentreOnScreen(this);
}

// This body runs before QObject deletes the children, so the model still exists while it is
// unregistered. The comparison leaves a mirror alone that someone else has set since.
TDebugScreenForm::~TDebugScreenForm() {
    // No line may reach the list after it is gone.
    if (FD3Access && FD3Access->MirrorLines() == DebugScreenLines)
        FD3Access->SetMirrorLines(nullptr);
}

void TDebugScreenForm::DebugSaveLogMenuItemClick() {
    // A cancelled dialog writes nothing. The save runs within HandleErrors because an exception
    // must not pass from a slot into Qt's event loop.
    if (DebugLogSaveDialog->Execute(this))
        platform::HandleErrors(
            [this] { DebugScreenLines->Lines()->SaveToFile(DebugLogSaveDialog->FileName()); });
}

void TDebugScreenForm::CloseMenuItemClick() {
    // Unless delete-on-close is set, this only hides the window, and the model goes on as the
    // mirror.
    close();
}
