#include "JournalPage.h"

#include "ConfigUnit.h"
#include "PageControl.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TJournalPage::TJournalPage(TConfigForm* Form) : FForm(Form) {
    setObjectName(QStringLiteral("JournalTabSheet"));
    auto* layout = new QVBoxLayout(this);
    NotifyMissedCallsCheckBox = new QCheckBox;
    NotifyMissedCallsCheckBox->setObjectName(QStringLiteral("NotifyMissedCallsCheckBox"));
    layout->addWidget(NotifyMissedCallsCheckBox);
    auto command = [&](QLineEdit*& Edit, const char* Name, QLabel*& Label) {
        Label = new QLabel;
        Edit = new QLineEdit;
        Edit->setObjectName(QString::fromLatin1(Name));
        Label->setBuddy(Edit);
        layout->addWidget(Label);
        layout->addWidget(Edit);
    };
    command(IncomingCallCommandEdit, "IncomingCallCommandEdit", FIncomingCallLabel);
    command(CallEndCommandEdit, "CallEndCommandEdit", FCallEndLabel);
    FHintLabel = new QLabel;
    FHintLabel->setWordWrap(true);
    layout->addWidget(FHintLabel);
    layout->addStretch();
    if (Form)
        Form->AddPage(this);
    RetranslateUi();
}

void TJournalPage::RetranslateUi() {
    NotifyMissedCallsCheckBox->setText(tr("Show a desktop notification for missed calls"));
    FIncomingCallLabel->setText(tr("Command to run on an incoming call:"));
    FCallEndLabel->setText(tr("Command to run at the end of each call:"));
    FHintLabel->setText(tr("Started without a shell; the call's fields are in the "
                           "environment (VIGILON_REMOTE_NUMBER, VIGILON_RESULT, ...)."));
    if (FForm)
        FForm->SetPageCaption(this, tr("Journal"));
}

void TJournalPage::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TJournalPage::LoadSettings(const TJournalSettings& Settings) {
    NotifyMissedCallsCheckBox->setChecked(Settings.NotifyMissedCalls);
    IncomingCallCommandEdit->setText(Settings.IncomingCallCommand);
    CallEndCommandEdit->setText(Settings.CallEndCommand);
}

TJournalSettings TJournalPage::StoreSettings() const {
    TJournalSettings s;
    s.NotifyMissedCalls = NotifyMissedCallsCheckBox->isChecked();
    s.IncomingCallCommand = IncomingCallCommandEdit->text();
    s.CallEndCommand = CallEndCommandEdit->text();
    return s;
}
