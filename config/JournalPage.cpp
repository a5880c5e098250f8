#include "JournalPage.h"

#include "ConfigUnit.h"
#include "PageControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TJournalPage::TJournalPage(TConfigForm* Form) {
    setObjectName(QStringLiteral("JournalTabSheet"));
    auto* layout = new QVBoxLayout(this);
    NotifyMissedCallsCheckBox = new QCheckBox(tr("Show a desktop notification for missed calls"));
    NotifyMissedCallsCheckBox->setObjectName(QStringLiteral("NotifyMissedCallsCheckBox"));
    layout->addWidget(NotifyMissedCallsCheckBox);
    auto command = [&](QLineEdit*& Edit, const char* Name, const QString& Caption) {
        auto* label = new QLabel(Caption);
        Edit = new QLineEdit;
        Edit->setObjectName(QString::fromLatin1(Name));
        label->setBuddy(Edit);
        layout->addWidget(label);
        layout->addWidget(Edit);
    };
    command(IncomingCallCommandEdit, "IncomingCallCommandEdit",
            tr("Command to run on an incoming call:"));
    command(CallEndCommandEdit, "CallEndCommandEdit",
            tr("Command to run at the end of each call:"));
    auto* hint = new QLabel(tr("Started without a shell; the call's fields are in the "
                               "environment (VIGILON_REMOTE_NUMBER, VIGILON_RESULT, ...)."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch();
    if (Form && Form->ConfigPageControl) {
        if (QWidget* first = Form->ConfigPageControl->Page(0))
            setMinimumSize(first->minimumSize());
        Form->ConfigPageControl->AddPage(this, tr("Journal"));
    }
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
