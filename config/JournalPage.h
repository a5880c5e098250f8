#pragma once

// The preferences page "Journal": the desktop notification of missed calls
// and the two hook commands ([Journal] of the settings file). It joins the
// preferences dialog as its last page, after the dialog is built.

#include "JournalSettings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class TConfigForm;

class TJournalPage : public QWidget {
    Q_OBJECT
public:
    // Adds the page to Form's pages, after the others.
    explicit TJournalPage(TConfigForm* Form);

    void LoadSettings(const TJournalSettings& Settings);
    TJournalSettings StoreSettings() const;

    QCheckBox* NotifyMissedCallsCheckBox = nullptr;
    QLineEdit* IncomingCallCommandEdit = nullptr;
    QLineEdit* CallEndCommandEdit = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force.
    void RetranslateUi();

    TConfigForm* FForm;
    QLabel* FIncomingCallLabel = nullptr;
    QLabel* FCallEndLabel = nullptr;
    QLabel* FHintLabel = nullptr;
};
