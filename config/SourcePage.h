#pragma once

// The preferences page "Source": where Vigilon takes its calls from (the
// CAPI controller, a live D-channel capture, a router's call monitor, an
// NCID server) and
// the settings of each. It adds itself after the dialog's pages; the owner
// of the dialog loads it before the dialog opens and takes its values when
// it closes.

#include "SourceSettings.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class TConfigForm;
class TSpinEdit;

class TSourcePage : public QWidget {
    Q_OBJECT
public:
    explicit TSourcePage(TConfigForm* Form);

    void LoadSettings(const TSourceSettings& Settings);
    TSourceSettings StoredSettings() const;

    QComboBox* SourceKindComboBox = nullptr;
    QLineEdit* CaptureFileEdit = nullptr;
    QLineEdit* CaptureCommandEdit = nullptr;
    QLineEdit* CallMonitorHostEdit = nullptr;
    TSpinEdit* CallMonitorPortSpinEdit = nullptr;
    QLineEdit* NcidHostEdit = nullptr;
    TSpinEdit* NcidPortSpinEdit = nullptr;

protected:
    void changeEvent(QEvent* Event) override;

private:
    void KindChange();
    // The texts in the language in force.
    void RetranslateUi();

    TConfigForm* FForm;
    // Each label and its English caption.
    QList<QPair<QLabel*, const char*>> FLabels;

    // A kind outside the list, kept as it was read while the list shows none.
    int32_t FUnlistedKind = 0;
};
