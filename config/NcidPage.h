#pragma once

// The preferences page "NCID": where Vigilon serves its calls to NCID clients
// ([NCID] Listen of the settings file). It joins the preferences dialog
// after the pages before it, once the dialog is built.

#include "NcidSettings.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class TConfigForm;

class TNcidPage : public QWidget {
    Q_OBJECT
public:
    // Adds the page to Form's pages, after the others.
    explicit TNcidPage(TConfigForm* Form);

    void LoadSettings(const TNcidSettings& Settings);
    TNcidSettings StoreSettings() const;

    QLineEdit* ListenEdit = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force.
    void RetranslateUi();

    TConfigForm* FForm;
    QLabel* FListenLabel = nullptr;
    QLabel* FHintLabel = nullptr;
};
