#include "SourcePage.h"

#include "ConfigControls.h"
#include "ConfigUnit.h"
#include "PageControl.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

TSourcePage::TSourcePage(TConfigForm* Form) {
    setObjectName(QStringLiteral("SourceTabSheet"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto addRow = [&](const QString& Caption, QWidget* Control, const char* Name) {
        Control->setObjectName(QString::fromLatin1(Name));
        auto* label = new QLabel(Caption, this);
        label->setBuddy(Control);
        grid->addWidget(label, row, 0);
        grid->addWidget(Control, row, 1);
        ++row;
    };

    SourceKindComboBox = new QComboBox(this);
    SourceKindComboBox->addItems({tr("ISDN controller (CAPI D-channel trace)"),
                                  tr("D-channel capture (pcap)"), tr("Router's call monitor")});
    addRow(tr("Calls from"), SourceKindComboBox, "SourceKindComboBox");
    CaptureFileEdit = new QLineEdit(this);
    CaptureFileEdit->setPlaceholderText(tr("named pipe or growing pcap file"));
    addRow(tr("Capture file"), CaptureFileEdit, "CaptureFileEdit");
    CaptureCommandEdit = new QLineEdit(this);
    CaptureCommandEdit->setPlaceholderText(tr("used instead of the file when set"));
    addRow(tr("Capture command"), CaptureCommandEdit, "CaptureCommandEdit");
    CallMonitorHostEdit = new QLineEdit(this);
    addRow(tr("Router (host)"), CallMonitorHostEdit, "CallMonitorHostEdit");
    CallMonitorPortSpinEdit = new TSpinEdit(this);
    CallMonitorPortSpinEdit->setRange(1, 65535);
    CallMonitorPortSpinEdit->setValue(1012);
    addRow(tr("Port"), CallMonitorPortSpinEdit, "CallMonitorPortSpinEdit");
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    connect(SourceKindComboBox, &QComboBox::currentIndexChanged, this, &TSourcePage::KindChange);
    KindChange();
    Form->ConfigPageControl->AddPage(this, tr("Source"));
}

void TSourcePage::LoadSettings(const TSourceSettings& Settings) {
    FUnlistedKind = Settings.Kind;
    const bool listed = Settings.Kind >= 0 && Settings.Kind < SourceKindComboBox->count();
    SourceKindComboBox->setCurrentIndex(listed ? Settings.Kind : -1);
    CaptureFileEdit->setText(Settings.CaptureFile);
    CaptureCommandEdit->setText(Settings.CaptureCommand);
    CallMonitorHostEdit->setText(Settings.CallMonitorHost);
    CallMonitorPortSpinEdit->setValue(Settings.CallMonitorPort);
    KindChange();
}

TSourceSettings TSourcePage::StoredSettings() const {
    TSourceSettings s;
    const int index = SourceKindComboBox->currentIndex();
    s.Kind = index >= 0 ? index : FUnlistedKind;
    s.CaptureFile = CaptureFileEdit->text();
    s.CaptureCommand = CaptureCommandEdit->text();
    s.CallMonitorHost = CallMonitorHostEdit->text();
    s.CallMonitorPort = CallMonitorPortSpinEdit->Value();
    return s;
}

void TSourcePage::KindChange() {
    const int kind = SourceKindComboBox->currentIndex();
    CaptureFileEdit->setEnabled(kind == TSourceSettings::Capture);
    CaptureCommandEdit->setEnabled(kind == TSourceSettings::Capture);
    CallMonitorHostEdit->setEnabled(kind == TSourceSettings::CallMonitor);
    CallMonitorPortSpinEdit->setEnabled(kind == TSourceSettings::CallMonitor);
}
