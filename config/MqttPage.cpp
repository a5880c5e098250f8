#include "MqttPage.h"

#include "ConfigUnit.h"
#include "PageControl.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

TMqttPage::TMqttPage(TConfigForm* Form) : FForm(Form) {
    setObjectName(QStringLiteral("MqttTabSheet"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);
    auto row = [&](QWidget* Edit, const char* Name, const char* Caption) {
        Edit->setObjectName(QString::fromLatin1(Name));
        auto* label = new QLabel;
        label->setBuddy(Edit);
        FLabels.append({label, Caption});
        fields->addRow(label, Edit);
    };
    auto field = [&](QLineEdit*& Edit, const char* Name, const char* Caption) {
        Edit = new QLineEdit;
        row(Edit, Name, Caption);
    };
    field(HostEdit, "HostEdit", QT_TR_NOOP("Broker (host name or address):"));
    PortEdit = new QSpinBox;
    PortEdit->setRange(1, 65535);
    row(PortEdit, "PortEdit", QT_TR_NOOP("Port:"));
    field(UserEdit, "UserEdit", QT_TR_NOOP("User:"));
    field(PasswordFileEdit, "PasswordFileEdit", QT_TR_NOOP("Password file:"));
    field(CaFileEdit, "CaFileEdit", QT_TR_NOOP("CA certificates (TLS):"));
    field(TopicPrefixEdit, "TopicPrefixEdit", QT_TR_NOOP("Topic prefix:"));
    field(ClientIdEdit, "ClientIdEdit", QT_TR_NOOP("Client id:"));
    DiscoveryCheckBox = new QCheckBox;
    DiscoveryCheckBox->setObjectName(QStringLiteral("DiscoveryCheckBox"));
    fields->addRow(DiscoveryCheckBox);
    FHintLabel = new QLabel;
    FHintLabel->setWordWrap(true);
    FHintLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(FHintLabel);
    layout->addStretch();
    if (Form)
        Form->AddPage(this);
    RetranslateUi();
}

void TMqttPage::RetranslateUi() {
    for (const auto& [label, caption] : FLabels)
        label->setText(tr(caption));
    HostEdit->setPlaceholderText(tr("empty: nothing is published"));
    PasswordFileEdit->setPlaceholderText(tr("a file that holds only the password"));
    CaFileEdit->setPlaceholderText(tr("empty: without TLS"));
    TopicPrefixEdit->setPlaceholderText(TMqttSettings().TopicPrefix);
    ClientIdEdit->setPlaceholderText(TMqttSettings().EffectiveClientId());
    DiscoveryCheckBox->setText(tr("Home Assistant discovery"));
    FHintLabel->setText(
        tr("Every call goes to the broker: the lines' states, the events and, with "
           "discovery, a device for Home Assistant. The password is never written into the "
           "settings file; the password file holds it. With CA certificates the connection "
           "is TLS and the broker's certificate is checked."));
    if (FForm)
        FForm->SetPageCaption(this, tr("MQTT"));
}

void TMqttPage::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TMqttPage::LoadSettings(const TMqttSettings& Settings) {
    HostEdit->setText(Settings.Host);
    PortEdit->setValue(Settings.EffectivePort());
    UserEdit->setText(Settings.User);
    PasswordFileEdit->setText(Settings.PasswordFile);
    CaFileEdit->setText(Settings.CaFile);
    TopicPrefixEdit->setText(Settings.TopicPrefix);
    ClientIdEdit->setText(Settings.ClientId);
    DiscoveryCheckBox->setChecked(Settings.Discovery);
    FLoadedPort = Settings.Port;
}

TMqttSettings TMqttPage::StoreSettings() const {
    TMqttSettings s;
    s.Host = HostEdit->text().trimmed();
    // A port out of range stays as the file had it unless one was chosen.
    TMqttSettings loaded;
    loaded.Port = FLoadedPort;
    s.Port = PortEdit->value() == loaded.EffectivePort() ? FLoadedPort : PortEdit->value();
    s.User = UserEdit->text().trimmed();
    s.PasswordFile = PasswordFileEdit->text().trimmed();
    s.CaFile = CaFileEdit->text().trimmed();
    s.TopicPrefix = TopicPrefixEdit->text().trimmed();
    s.ClientId = ClientIdEdit->text().trimmed();
    s.Discovery = DiscoveryCheckBox->isChecked();
    return s;
}
