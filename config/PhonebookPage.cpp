#include "PhonebookPage.h"

#include "ConfigUnit.h"
#include "PageControl.h"

#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TPhonebookPage::TPhonebookPage(TConfigForm* Form) : FForm(Form) {
    setObjectName(QStringLiteral("PhonebookTabSheet"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);
    auto field = [&](QLineEdit*& Edit, const char* Name, const char* Caption) {
        Edit = new QLineEdit;
        Edit->setObjectName(QString::fromLatin1(Name));
        auto* label = new QLabel;
        label->setBuddy(Edit);
        FLabels.append({label, Caption});
        fields->addRow(label, Edit);
    };
    field(CountryEdit, "CountryEdit", QT_TR_NOOP("Country (ISO code):"));
    field(AreaCodeEdit, "AreaCodeEdit", QT_TR_NOOP("Area code:"));
    field(VCardPathsEdit, "VCardPathsEdit", QT_TR_NOOP("vCard files or folders:"));
    field(CardDavUrlEdit, "CardDavUrlEdit", QT_TR_NOOP("CardDAV URL:"));
    field(CardDavUserEdit, "CardDavUserEdit", QT_TR_NOOP("CardDAV user:"));
    field(CardDavPasswordFileEdit, "CardDavPasswordFileEdit", QT_TR_NOOP("CardDAV password file:"));
    CountryEdit->setMaxLength(2);
    FHintLabel = new QLabel;
    FHintLabel->setWordWrap(true);
    FHintLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(FHintLabel);
    layout->addStretch();
    if (Form)
        Form->AddPage(this);
    RetranslateUi();
}

void TPhonebookPage::RetranslateUi() {
    for (const auto& [label, caption] : FLabels)
        label->setText(tr(caption));
    // Taken from default-constructed settings, so the hint shows the country that applies when
    // none is entered, whatever this page has loaded.
    CountryEdit->setPlaceholderText(TPhonebookSettings().EffectiveCountry());
    AreaCodeEdit->setPlaceholderText(tr("e.g. 30"));
    VCardPathsEdit->setPlaceholderText(tr("separated by ;"));
    CardDavUrlEdit->setPlaceholderText(QStringLiteral(
        "https://cloud.example.com/remote.php/dav/addressbooks/users/NAME/contacts/"));
    FHintLabel->setText(
        tr("Names are looked up in the number names first (as received, then in any "
           "written form), then in the vCard files in their order, then on the CardDAV "
           "server. The password file holds only the password; it is never shown."));
    if (FForm)
        FForm->SetPageCaption(this, tr("Phone books"));
}

void TPhonebookPage::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TPhonebookPage::LoadSettings(const TPhonebookSettings& Settings) {
    // No control on this page shows this flag. It is kept in a member so that StoreSettings
    // returns it as loaded and does not reset it to a default.
    FEnabled = Settings.Enabled;
    CountryEdit->setText(Settings.Country);
    AreaCodeEdit->setText(Settings.AreaCode);
    VCardPathsEdit->setText(Settings.VCardPaths);
    CardDavUrlEdit->setText(Settings.CardDavUrl);
    CardDavUserEdit->setText(Settings.CardDavUser);
    CardDavPasswordFileEdit->setText(Settings.CardDavPasswordFile);
}

TPhonebookSettings TPhonebookPage::StoreSettings() const {
    TPhonebookSettings s;
    s.Enabled = FEnabled;
    // Typing "de" yields "DE". Trimming means that a field holding only blanks is stored as empty.
    s.Country = CountryEdit->text().trimmed().toUpper();
    s.AreaCode = AreaCodeEdit->text().trimmed();
    s.VCardPaths = VCardPathsEdit->text().trimmed();
    s.CardDavUrl = CardDavUrlEdit->text().trimmed();
    s.CardDavUser = CardDavUserEdit->text().trimmed();
    // Only the file's path passes through this page; the file itself is not opened here.
    s.CardDavPasswordFile = CardDavPasswordFileEdit->text().trimmed();
    return s;
}
