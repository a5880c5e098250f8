/*
 * Builds the window that lists the decoder's trace lines and saves them to a file on request. The
 * constructor joins three parts: a model over the decoder's own lines, a view on that model, and
 * the decoder, which gets the model as its mirror; the destructor undoes the last link. Visible
 * texts are set in one place, which runs at the end of construction and again on each language
 * change.
 */
#include "D3DebugUnit.h"

#include "D3Access.h"
#include "ErrorHandler.h"
#include "FormSupport.h"
#include "LineListModels.h"
#include "LogSaveDialog.h"
#include "UniformRowView.h"

#include <QEvent>
#include <QMenuBar>
#include <QVBoxLayout>

TDebugScreenForm::TDebugScreenForm(TD3Access* AD3Access, QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FD3Access(AD3Access) {
    setObjectName(QStringLiteral("DebugScreenForm"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menuBar = new QMenuBar(this);
    // Menu and items start without text; RetranslateUi fills them through the pointers kept here.
    FFileMenu = menuBar->addMenu(QString());
    QAction* saveItem = FSaveLogItem = FFileMenu->addAction(QString());
    saveItem->setObjectName(QStringLiteral("DebugSaveLogMenuItem"));
    FFileMenu->addSeparator();
    QAction* closeItem = FCloseItem = FFileMenu->addAction(QString());
    closeItem->setObjectName(QStringLiteral("CloseMenuItem"));
    connect(saveItem, &QAction::triggered, this, &TDebugScreenForm::DebugSaveLogMenuItemClick);
    connect(closeItem, &QAction::triggered, this, &TDebugScreenForm::CloseMenuItemClick);
    layout->setMenuBar(menuBar);

    MSOfficeCaption = monitor::CreateCaptionStrip(this, QString(), Qt::yellow,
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
    // Attached only once the view has its model, so each line announced from here on reaches a
    // view that listens.
    AD3Access->SetMirrorLines(DebugScreenLines);

    // Needs the menu, its items and the caption strip to exist, as it writes to all of them
    // without a null check.
    RetranslateUi();
    resize(533, 375);
    monitor::CentreOnScreen(this);
}

// The window's own texts; the decoded lines stay English.
void TDebugScreenForm::RetranslateUi() {
    //: Title of the window that shows every decoded message field by field.
    setWindowTitle(tr("Vigilon Debug screen"));
    MSOfficeCaption->SetCaptionText(
        {tr("Debug screen"), platform::TCaptionFontKind::fkSystem, true});
    FFileMenu->setTitle(tr("&File"));
    FSaveLogItem->setText(tr("&Save log"));
    FCloseItem->setText(tr("&Close"));
}

void TDebugScreenForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

// The model is a child of this window and outlives this body, so it can still be compared here.
// FD3Access turns null by itself if the decoder goes first, and a mirror set by someone else is
// left in place.
TDebugScreenForm::~TDebugScreenForm() {
    // No line may reach the list after it is gone.
    if (FD3Access && FD3Access->MirrorLines() == DebugScreenLines)
        FD3Access->SetMirrorLines(nullptr);
}

// A cancelled dialog saves nothing. Writing runs inside HandleErrors, so a failure to save is
// handled there and does not escape from the menu's signal.
void TDebugScreenForm::DebugSaveLogMenuItemClick() {
    if (DebugLogSaveDialog->Execute(this))
        platform::HandleErrors(
            [this] { DebugScreenLines->Lines()->SaveToFile(DebugLogSaveDialog->FileName()); });
}

void TDebugScreenForm::CloseMenuItemClick() {
    close();
}
