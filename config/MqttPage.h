#pragma once

// The preferences page "MQTT": the broker the call events go to ([MQTT] of
// the settings file). The password is given as the file that holds it,
// never as text: the settings file never holds it. It joins the preferences
// dialog as a page after the others; the owner loads it before the dialog
// opens and takes its values when it closes.

#include "MqttSettings.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class TConfigForm;

class TMqttPage : public QWidget {
    Q_OBJECT
public:
    // Adds the page to Form's pages, after the others.
    explicit TMqttPage(TConfigForm* Form);

    void LoadSettings(const TMqttSettings& Settings);
    // The values shown, blanks at the ends taken off.
    TMqttSettings StoreSettings() const;

    QLineEdit* HostEdit = nullptr;
    QSpinBox* PortEdit = nullptr;
    QLineEdit* UserEdit = nullptr;
    QLineEdit* PasswordFileEdit = nullptr;
    QLineEdit* CaFileEdit = nullptr;
    QLineEdit* TopicPrefixEdit = nullptr;
    QLineEdit* ClientIdEdit = nullptr;
    QCheckBox* DiscoveryCheckBox = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force.
    void RetranslateUi();

    TConfigForm* FForm;
    QList<QPair<QLabel*, const char*>> FLabels;
    QLabel* FHintLabel = nullptr;
    int32_t FLoadedPort = 1883;
};
