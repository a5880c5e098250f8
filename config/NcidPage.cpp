#include "NcidPage.h"

#include "ConfigUnit.h"
#include "PageControl.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TNcidPage::TNcidPage(TConfigForm* Form) : FForm(Form) {
    setObjectName(QStringLiteral("NcidTabSheet"));
    auto* layout = new QVBoxLayout(this);
    FListenLabel = new QLabel;
    ListenEdit = new QLineEdit;
    ListenEdit->setObjectName(QStringLiteral("NcidListenEdit"));
    ListenEdit->setPlaceholderText(QStringLiteral("127.0.0.1:3333"));
    FListenLabel->setBuddy(ListenEdit);
    layout->addWidget(FListenLabel);
    layout->addWidget(ListenEdit);
    FHintLabel = new QLabel;
    FHintLabel->setWordWrap(true);
    layout->addWidget(FHintLabel);
    layout->addStretch();
    if (Form)
        Form->AddPage(this);
    RetranslateUi();
}

void TNcidPage::RetranslateUi() {
    FListenLabel->setText(tr("Serve the calls to NCID clients at (address:port):"));
    FHintLabel->setText(tr("Empty: no NCID server. 127.0.0.1:3333 serves this computer only, "
                           "0.0.0.0:3333 the network; a port alone means this computer."));
    if (FForm)
        FForm->SetPageCaption(this, tr("NCID"));
}

void TNcidPage::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TNcidPage::LoadSettings(const TNcidSettings& Settings) {
    ListenEdit->setText(Settings.Listen);
}

TNcidSettings TNcidPage::StoreSettings() const {
    TNcidSettings s;
    s.Listen = ListenEdit->text().trimmed();
    return s;
}
