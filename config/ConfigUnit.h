#pragma once

// The preferences dialog. It is created once at program start and lives,
// hidden, until the end; the caller fills it with LoadConfig, shows it
// modally and takes the values back with StoreConfig, however it was closed.
// Page, number and name fields and the state of their buttons carry over from
// one opening to the next; the first opening shows the page "Sounds".
//
// The two name tables are edited in the settings file directly: Add, Modify
// and Remove write the file at once, through the table's model
// (NameTableModel.h), which the list box shows. The file is read anew for
// each decision (an entry added by a lookup while the dialog is open counts at
// once), and the list is changed only after the file took the change, so list
// and file stay in agreement. Modify and Remove act on the selected entry, and
// only while the number field holds that entry's number.

#include "ConfigRead.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TIniFile;
class TNameTableModel;
class TPageControl;
class TSaveDialog;
class TSpinEdit;

namespace platform {
class TDesignLayout;
class TMSOfficeCaption;
} // namespace platform

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    // Runs the save dialog; true and the chosen full file name when the user
    // confirmed. Tests put their own in place of the real dialog.
    using TSaveDialogRunner = std::function<bool(TSaveDialog* Dialog, QString& FileName)>;

    // The settings file at the given full path; the save dialog starts in
    // DataFolder where one is given (an installed program's data folder).
    TConfigForm(QWidget* AOwner, const QString& IniFileName, const QString& DataFolder = {});
    ~TConfigForm() override;

    void LoadConfig(const TMonitorConfig& Config);
    void StoreConfig(TMonitorConfig& Config);

    const TSaveDialogRunner& SaveDialogRunner() const { return FSaveDialogRunner; }
    // An empty runner restores the real dialog.
    void SetSaveDialogRunner(TSaveDialogRunner Value);

    // The settings file the name tables are kept in.
    QString IniFileName() const;

    // Each opening centres the dialog on the screen.
    void setVisible(bool Visible) override;

protected:
    void changeEvent(QEvent* Event) override;
    // Pages added after the dialog's own (the source, the phone books, NCID,
    // MQTT, the journal) may need more room than the design gives, and more
    // tabs take more rows: the dialog takes its size anew when it is shown.
    void showEvent(QShowEvent* Event) override;

public:
    platform::TMSOfficeCaption* MSOfficeCaption = nullptr;
    TPageControl* ConfigPageControl = nullptr;

    // Adds a page of a part of the program (the source, the phone books,
    // NCID, MQTT, the journal) after the dialog's own, at least as large as
    // they are.
    void AddPage(QWidget* Page);
    // The tab caption of such a page, in the language in force.
    void SetPageCaption(QWidget* Page, const QString& Caption);

    QWidget* ChargeTabSheet = nullptr;
    QLabel* ChargeFactorLabel = nullptr;
    TSpinEdit* ChargeFactorSpinEdit = nullptr;
    QLabel* ChargeTypeLabel = nullptr;
    QLineEdit* ChargeTypeEdit = nullptr;

    QWidget* DateTimeTabSheet = nullptr;
    QCheckBox* SetISDNTimeCheckBox = nullptr;
    QLabel* CenturyLabel = nullptr;
    TSpinEdit* CenturySpinEdit = nullptr;

    QWidget* LoggingTabSheet = nullptr;
    QCheckBox* SaveCallerListCheckBox = nullptr;
    QLineEdit* SaveCallerListEdit = nullptr;
    QPushButton* SaveCallerListButton = nullptr;
    QCheckBox* SaveLogCheckBox = nullptr;
    QLineEdit* SaveLogEdit = nullptr;
    QPushButton* SaveLogButton = nullptr;
    QCheckBox* GenerateSummaryCheckBox = nullptr;
    QLineEdit* GenerateSummaryEdit = nullptr;
    QPushButton* GenerateSummaryButton = nullptr;

    QWidget* MiscTabSheet = nullptr;
    QCheckBox* IndicateCallsCheckBox = nullptr;
    QCheckBox* AutoCloseCheckBox = nullptr;
    TSpinEdit* AutoCloseSpinEdit = nullptr;
    QLabel* AutoCloseLabel = nullptr;
    QCheckBox* AutoAddNumberCheckBox = nullptr;
    QCheckBox* AdvancedLoggingCheckBox = nullptr;

    QWidget* LanguageTabSheet = nullptr;
    QComboBox* LanguageComboBox = nullptr;

    QWidget* NumberMappingTabSheet = nullptr;
    QListWidget* NumberMapListBox = nullptr;
    QLabel* NumberMapLabel = nullptr;
    QLineEdit* NumberMapEdit = nullptr;
    QLabel* NumberMapToLabel = nullptr;
    QLineEdit* NumberMapToEdit = nullptr;
    QPushButton* NumberMapAddButton = nullptr;
    QPushButton* NumberMapModifyButton = nullptr;
    QPushButton* NumberMapRemoveButton = nullptr;

    QWidget* MSNMappingTabSheet = nullptr;
    QListWidget* MSNMapListBox = nullptr;
    QLabel* MSNMapLabel = nullptr;
    QLineEdit* MSNMapEdit = nullptr;
    QLabel* MSNMapToLabel = nullptr;
    QLineEdit* MSNMapToEdit = nullptr;
    QPushButton* MSNMapAddButton = nullptr;
    QPushButton* MSNMapModifyButton = nullptr;
    QPushButton* MSNMapRemoveButton = nullptr;

    QWidget* SoundsTabSheet = nullptr;
    QCheckBox* PlayFileOnIncomingCallCheckBox = nullptr;
    QLineEdit* PlayFileOnIncomingCallEdit = nullptr;
    QPushButton* PlayFileOnIncomingCallButton = nullptr;
    QCheckBox* PlayFileOnConnectionCheckBox = nullptr;
    QLineEdit* PlayFileOnConnectionEdit = nullptr;
    QPushButton* PlayFileOnConnectionButton = nullptr;
    QCheckBox* PlayFileOnChargeCostCheckBox = nullptr;
    QLineEdit* PlayFileOnChargeCostEdit = nullptr;
    QPushButton* PlayFileOnChargeCostButton = nullptr;

    TSaveDialog* SaveDialog = nullptr;

    // Handlers of the controls.
    void SaveCallerListButtonClick();
    void SaveLogButtonClick();
    void GenerateSummaryButtonClick();
    void PlayFileOnIncomingCallButtonClick();
    void PlayFileOnConnectionButtonClick();
    void PlayFileOnChargeCostButtonClick();

    void NumberMapListBoxClick();
    void NumberMapEditChange();
    void NumberMapAddButtonClick();
    void NumberMapModifyButtonClick();
    void NumberMapRemoveButtonClick();

    void MSNMapListBoxClick();
    void MSNMapEditChange();
    void MSNMapAddButtonClick();
    void MSNMapModifyButtonClick();
    void MSNMapRemoveButtonClick();

private:
    // The controls of one name-table page and the section it edits.
    struct TMapPage {
        TNameTableModel* Table = nullptr; // the entries and their file access
        QListWidget* ListBox = nullptr;
        QLineEdit* Edit = nullptr;
        QLineEdit* ToEdit = nullptr;
        QPushButton* AddButton = nullptr;
        QPushButton* ModifyButton = nullptr;
        QPushButton* RemoveButton = nullptr;
    };

    void FormCreate(const QString& IniFileName);
    void CreateControls();
    void CreateMapPage(TMapPage& Page, QWidget* Sheet, const char* MapCaption);
    // The texts in the language in force, and the layout that holds them.
    void RetranslateUi();
    template <typename T>
    T* Place(QWidget* Sheet, T* Control, int Left, int Top, int Width = -1, int Height = -1);
    void LayoutControls();

    void RunSaveDialogFor(QLineEdit* Edit);

    void ReloadMapList(TMapPage& Page);
    void MapListBoxClick(TMapPage& Page);
    void MapEditChange(TMapPage& Page);
    void MapAddButtonClick(TMapPage& Page);
    void MapModifyButtonClick(TMapPage& Page);
    void MapRemoveButtonClick(TMapPage& Page);
    // The selected entry while the number field holds its number, else none.
    int MatchingSelectedRow(const TMapPage& Page) const;

    std::unique_ptr<TIniFile> IniFile;
    TMapPage FNumberMap;
    TMapPage FMSNMap;
    std::unique_ptr<platform::TDesignLayout> FLayout;
    // Each control with a caption (pages, labels, check boxes, buttons) and
    // its English text.
    QList<QPair<QWidget*, const char*>> FCaptions;
    TSaveDialogRunner FSaveDialogRunner;
    QString FDataFolder;
};
