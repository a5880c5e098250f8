#include "SourcePage.h"

#include "ConfigControls.h"
#include "ConfigUnit.h"
#include "PageControl.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

TSourcePage::TSourcePage(TConfigForm* Form) : FForm(Form) {
    setObjectName(QStringLiteral("SourceTabSheet"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto addRow = [&](const char* Caption, QWidget* Control, const char* Name) {
        Control->setObjectName(QString::fromLatin1(Name));
        auto* label = new QLabel(this);
        label->setBuddy(Control);
        FLabels.append({label, Caption});
        grid->addWidget(label, row, 0);
        grid->addWidget(Control, row, 1);
        ++row;
    };

    SourceKindComboBox = new QComboBox(this);
    SourceKindComboBox->addItems({QString(), QString(), QString(), QString()});
    addRow(QT_TR_NOOP("Calls from"), SourceKindComboBox, "SourceKindComboBox");
    CaptureFileEdit = new QLineEdit(this);
    addRow(QT_TR_NOOP("Capture file"), CaptureFileEdit, "CaptureFileEdit");
    CaptureCommandEdit = new QLineEdit(this);
    addRow(QT_TR_NOOP("Capture command"), CaptureCommandEdit, "CaptureCommandEdit");
    CallMonitorHostEdit = new QLineEdit(this);
    addRow(QT_TR_NOOP("Router (host)"), CallMonitorHostEdit, "CallMonitorHostEdit");
    CallMonitorPortSpinEdit = new TSpinEdit(this);
    CallMonitorPortSpinEdit->setRange(1, 65535);
    CallMonitorPortSpinEdit->setValue(1012);
    addRow(QT_TR_NOOP("Port"), CallMonitorPortSpinEdit, "CallMonitorPortSpinEdit");
    NcidHostEdit = new QLineEdit(this);
    addRow(QT_TR_NOOP("NCID server (host)"), NcidHostEdit, "NcidHostEdit");
    NcidPortSpinEdit = new TSpinEdit(this);
    NcidPortSpinEdit->setRange(1, 65535);
    NcidPortSpinEdit->setValue(3333);
    addRow(QT_TR_NOOP("NCID port"), NcidPortSpinEdit, "NcidPortSpinEdit");
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    connect(SourceKindComboBox, &QComboBox::currentIndexChanged, this, &TSourcePage::KindChange);
    KindChange();
    Form->AddPage(this);
    RetranslateUi();
}

void TSourcePage::RetranslateUi() {
    SourceKindComboBox->setItemText(TSourceSettings::Capi,
                                    tr("ISDN controller (CAPI D-channel trace)"));
    SourceKindComboBox->setItemText(TSourceSettings::Capture, tr("D-channel capture (pcap)"));
    SourceKindComboBox->setItemText(TSourceSettings::CallMonitor, tr("Router's call monitor"));
    SourceKindComboBox->setItemText(TSourceSettings::Ncid, tr("NCID server (Network Caller ID)"));
    CaptureFileEdit->setPlaceholderText(tr("named pipe or growing pcap file"));
    CaptureCommandEdit->setPlaceholderText(tr("used instead of the file when set"));
    for (const auto& [label, caption] : FLabels)
        label->setText(tr(caption));
    FForm->SetPageCaption(this, tr("Source"));
}

void TSourcePage::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TSourcePage::LoadSettings(const TSourceSettings& Settings) {
    FUnlistedKind = Settings.Kind;
    const bool listed = Settings.Kind >= 0 && Settings.Kind < SourceKindComboBox->count();
    SourceKindComboBox->setCurrentIndex(listed ? Settings.Kind : -1);
    CaptureFileEdit->setText(Settings.CaptureFile);
    CaptureCommandEdit->setText(Settings.CaptureCommand);
    CallMonitorHostEdit->setText(Settings.CallMonitorHost);
    CallMonitorPortSpinEdit->setValue(Settings.CallMonitorPort);
    NcidHostEdit->setText(Settings.NcidHost);
    NcidPortSpinEdit->setValue(Settings.NcidPort);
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
    s.NcidHost = NcidHostEdit->text();
    s.NcidPort = NcidPortSpinEdit->Value();
    return s;
}

void TSourcePage::KindChange() {
    const int kind = SourceKindComboBox->currentIndex();
    CaptureFileEdit->setEnabled(kind == TSourceSettings::Capture);
    CaptureCommandEdit->setEnabled(kind == TSourceSettings::Capture);
    CallMonitorHostEdit->setEnabled(kind == TSourceSettings::CallMonitor);
    CallMonitorPortSpinEdit->setEnabled(kind == TSourceSettings::CallMonitor);
    NcidHostEdit->setEnabled(kind == TSourceSettings::Ncid);
    NcidPortSpinEdit->setEnabled(kind == TSourceSettings::Ncid);
}
