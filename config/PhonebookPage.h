#pragma once

// The preferences page "Phone books": how numbers are read (country, area
// code) and where names come from besides the name table (vCard files and
// folders, a CardDAV address book). It joins the preferences dialog as a
// page after the others; the owner loads it before the dialog opens and
// takes its values when it closes.

#include "PhonebookSettings.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QLabel;
class QLineEdit;
class TConfigForm;

class TPhonebookPage : public QWidget {
    Q_OBJECT
public:
    // Adds the page to Form's pages, after the others.
    explicit TPhonebookPage(TConfigForm* Form);

    void LoadSettings(const TPhonebookSettings& Settings);
    // The values shown; Enabled as loaded.
    TPhonebookSettings StoreSettings() const;

    QLineEdit* CountryEdit = nullptr;
    QLineEdit* AreaCodeEdit = nullptr;
    QLineEdit* VCardPathsEdit = nullptr;
    QLineEdit* CardDavUrlEdit = nullptr;
    QLineEdit* CardDavUserEdit = nullptr;
    QLineEdit* CardDavPasswordFileEdit = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force.
    void RetranslateUi();

    TConfigForm* FForm;
    QList<QPair<QLabel*, const char*>> FLabels;
    QLabel* FHintLabel = nullptr;
    bool FEnabled = false;
};
