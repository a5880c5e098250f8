#include "ConfigUnit.h"

#include "ConfigControls.h"
#include "DesignLayout.h"
#include "IniFile.h"
#include "MSOfficeCaption.h"
#include "NameTableModel.h"
#include "NumberToText.h"
#include "PageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <variant>

namespace {

// The places of the controls are those of the form designer (DesignLayout.h).
constexpr int DesignClientWidth = 400;
constexpr int DesignClientHeight = 220;
constexpr int PageMargin = 8;

using configtable::TOverloaded;

// The control of a field: a spin edit or the language combo box (its item
// index) for an integer, a check box for a Boolean, an edit for a text; none
// for the running charge total, which the dialog neither shows nor returns.
using TFieldControl =
    std::variant<std::monostate, TSpinEdit * TConfigForm::*, QComboBox * TConfigForm::*,
                 QCheckBox * TConfigForm::*, QLineEdit * TConfigForm::*>;

struct TFieldBinding {
    const char* Key;
    TFieldControl Control;
};

// One row per row of the settings table, in its order.
constexpr std::array<TFieldBinding, ConfigTable.size()> FieldControls{{
    {"ChargedUnits", std::monostate{}},
    {"ChargeFactor", &TConfigForm::ChargeFactorSpinEdit},
    {"ChargeType", &TConfigForm::ChargeTypeEdit},
    {"SetISDNTime", &TConfigForm::SetISDNTimeCheckBox},
    {"Century", &TConfigForm::CenturySpinEdit},
    {"AutoSaveCallerList", &TConfigForm::SaveCallerListCheckBox},
    {"CallerListFile", &TConfigForm::SaveCallerListEdit},
    {"AutoSaveMainLog", &TConfigForm::SaveLogCheckBox},
    {"MainLogFile", &TConfigForm::SaveLogEdit},
    {"AutoSaveConnectionSummary", &TConfigForm::GenerateSummaryCheckBox},
    {"ConnectionSummaryFile", &TConfigForm::GenerateSummaryEdit},
    {"ShowIncomingCalls", &TConfigForm::IndicateCallsCheckBox},
    {"AutoCloseCallBox", &TConfigForm::AutoCloseCheckBox},
    {"AutoCloseTime", &TConfigForm::AutoCloseSpinEdit},
    {"AutoAddUnknownNumbers", &TConfigForm::AutoAddNumberCheckBox},
    {"AdvancedMainLogging", &TConfigForm::AdvancedLoggingCheckBox},
    {"Language", &TConfigForm::LanguageComboBox},
    {"PlayFileOnIncomingCall", &TConfigForm::PlayFileOnIncomingCallCheckBox},
    {"IncomingCallPlayFile", &TConfigForm::PlayFileOnIncomingCallEdit},
    {"PlayFileOnConnection", &TConfigForm::PlayFileOnConnectionCheckBox},
    {"ConnectionPlayFile", &TConfigForm::PlayFileOnConnectionEdit},
    {"PlayFileOnChargeCost", &TConfigForm::PlayFileOnChargeCostCheckBox},
    {"ChargeCostPlayFile", &TConfigForm::PlayFileOnChargeCostEdit},
}};

// Whether every row of the settings table has its control, in table order,
// of the kind its field needs; only ChargedUnits has none.
consteval bool FieldControlsFit() {
    for (size_t i = 0; i < ConfigTable.size(); ++i) {
        const TConfigEntry& row = ConfigTable[i];
        const TFieldControl& control = FieldControls[i].Control;
        if (std::string_view(row.Key) != FieldControls[i].Key)
            return false;
        const bool fits = std::holds_alternative<std::monostate>(control)
                              ? std::string_view(row.Key) == "ChargedUnits"
                          : std::holds_alternative<TIntegerField>(row.Field)
                              ? std::holds_alternative<TSpinEdit * TConfigForm::*>(control) ||
                                    std::holds_alternative<QComboBox * TConfigForm::*>(control)
                          : std::holds_alternative<TBooleanField>(row.Field)
                              ? std::holds_alternative<QCheckBox * TConfigForm::*>(control)
                              : std::holds_alternative<QLineEdit * TConfigForm::*>(control);
        if (!fits)
            return false;
    }
    return true;
}
static_assert(FieldControlsFit(), "every field of the settings table has its control");

QString FromBytes(const QByteArray& Bytes) {
    return QString::fromLocal8Bit(Bytes);
}

QByteArray ToBytes(const QString& Text) {
    return Text.toLocal8Bit();
}

} // namespace

TConfigForm::TConfigForm(QWidget* AOwner, const QString& IniFileName, const QString& DataFolder)
    : QDialog(AOwner), FDataFolder(DataFolder) {
    setObjectName(QStringLiteral("ConfigForm"));
    FormCreate(IniFileName);
}

TConfigForm::~TConfigForm() = default; // FormDestroy: IniFile goes with the form

void TConfigForm::FormCreate(const QString& IniFileName) {
    IniFile = std::make_unique<TIniFile>(IniFileName);

    // A fixed frame with only the close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    FLayout = std::make_unique<platform::TDesignLayout>(QFontMetrics(font()));
    CreateControls();
    RetranslateUi();

    // The first opening shows the sounds.
    ConfigPageControl->SetActivePageIndex(ConfigPageControl->PageCount() - 1);
}

QString TConfigForm::IniFileName() const {
    return IniFile->FileName();
}

void TConfigForm::setVisible(bool Visible) {
    if (Visible && !isVisible()) {
        // Pages added after the dialog was built (the source, the journal)
        // may need another row of tabs: the size follows at every opening.
        LayoutControls();
        platform::CentreOnScreen(this);
    }
    QDialog::setVisible(Visible);
}

template <typename T>
T* TConfigForm::Place(QWidget* Sheet, T* Control, int Left, int Top, int Width, int Height) {
    Control->setParent(Sheet);
    FLayout->Place(Control, Left, Top, Width, Height);
    return Control;
}

void TConfigForm::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MSOfficeCaption = platform::CreateCaptionStrip(this, QString(), QColor(128, 0, 0), // maroon
                                                   platform::TGradientEnabled::geAlways);
    layout->addWidget(MSOfficeCaption);

    ConfigPageControl = new TPageControl(this);
    ConfigPageControl->setObjectName(QStringLiteral("ConfigPageControl"));
    layout->addWidget(ConfigPageControl);

    // Captions are the English texts, marked for translation; RetranslateUi
    // sets them in the language in force.
    auto sheet = [this](QWidget*& Sheet, const char* Name, const char* Caption) {
        Sheet = new QWidget;
        Sheet->setObjectName(QString::fromLatin1(Name));
        ConfigPageControl->AddPage(Sheet, QString());
        FCaptions.append({Sheet, Caption});
    };
    auto label = [this](QWidget* Sheet, QLabel*& Label, const char* Name, const char* Caption,
                        int Left, int Top) {
        Label = Place(Sheet, new QLabel, Left, Top);
        Label->setObjectName(QString::fromLatin1(Name));
        FCaptions.append({Label, Caption});
    };
    auto checkBox = [this](QWidget* Sheet, QCheckBox*& Box, const char* Name, const char* Caption,
                           int Left, int Top, int Width, int Height) {
        Box = Place(Sheet, new QCheckBox, Left, Top, Width, Height);
        Box->setObjectName(QString::fromLatin1(Name));
        FCaptions.append({Box, Caption});
    };
    auto edit = [this](QWidget* Sheet, QLineEdit*& Edit, const char* Name, int Left, int Top,
                       int Width, int Height) {
        Edit = Place(Sheet, new QLineEdit, Left, Top, Width, Height);
        Edit->setObjectName(QString::fromLatin1(Name));
    };
    auto button = [this](QWidget* Sheet, QPushButton*& Button, const char* Name,
                         const QString& Caption, int Left, int Top, int Width, int Height) {
        Button = Place(Sheet, new QPushButton(Caption), Left, Top, Width, Height);
        Button->setObjectName(QString::fromLatin1(Name));
        // Enter in a field does not press a button.
        Button->setAutoDefault(false);
    };
    auto spinEdit = [this](QWidget* Sheet, TSpinEdit*& Spin, const char* Name, int Left, int Top,
                           int Width, int Height, int Min, int Max, int Step, int MaxLength,
                           int Initial) {
        Spin = Place(Sheet, new TSpinEdit(nullptr), Left, Top, Width, Height);
        Spin->setObjectName(QString::fromLatin1(Name));
        Spin->setRange(Min, Max);
        Spin->setSingleStep(Step);
        if (MaxLength > 0)
            Spin->SetMaxLength(MaxLength);
        Spin->setValue(Initial);
    };
    const QString dots = QStringLiteral(". .");

    // Charge
    //: Page of the preferences: the price of a charge unit and the currency.
    sheet(ChargeTabSheet, "ChargeTabSheet", QT_TR_NOOP("Charge"));
    //: XX stands for the two digits after the decimal comma: 12 means 0,12 per unit.
    label(ChargeTabSheet, ChargeFactorLabel, "ChargeFactorLabel",
          QT_TR_NOOP("Charge factor per unit (0, XX)"), 8, 8);
    spinEdit(ChargeTabSheet, ChargeFactorSpinEdit, "ChargeFactorSpinEdit", 8, 24, 121, 22, 1, 100,
             1, 0, 12);
    //: The currency written after an amount; XX stands for it, as in "2,23 DM".
    label(ChargeTabSheet, ChargeTypeLabel, "ChargeTypeLabel", QT_TR_NOOP("Charge type (2, 23 XX)"),
          8, 64);
    edit(ChargeTabSheet, ChargeTypeEdit, "ChargeTypeEdit", 8, 80, 121, 21);
    ChargeTypeEdit->setText(QStringLiteral("DM"));

    // Date / time
    sheet(DateTimeTabSheet, "DateTimeTabSheet", QT_TR_NOOP("Date / time"));
    checkBox(DateTimeTabSheet, SetISDNTimeCheckBox, "SetISDNTimeCheckBox",
             QT_TR_NOOP("Set computer clock to the time received from the ISDN network"), 8, 8, 321,
             17);
    //: Added to the two-digit year that the network sends.
    label(DateTimeTabSheet, CenturyLabel, "CenturyLabel", QT_TR_NOOP("Current century (e.g. 1900)"),
          8, 40);
    spinEdit(DateTimeTabSheet, CenturySpinEdit, "CenturySpinEdit", 8, 56, 121, 22, 1900, 9900, 100,
             4, 1900);

    // File logging
    sheet(LoggingTabSheet, "LoggingTabSheet", QT_TR_NOOP("File logging"));
    checkBox(LoggingTabSheet, SaveCallerListCheckBox, "SaveCallerListCheckBox",
             QT_TR_NOOP("Automatically save caller list"), 8, 8, 153, 17);
    edit(LoggingTabSheet, SaveCallerListEdit, "SaveCallerListEdit", 8, 32, 337, 21);
    button(LoggingTabSheet, SaveCallerListButton, "SaveCallerListButton", dots, 360, 32, 21, 21);
    checkBox(LoggingTabSheet, SaveLogCheckBox, "SaveLogCheckBox",
             QT_TR_NOOP("Automatically save general log "), 8, 64, 169, 17);
    edit(LoggingTabSheet, SaveLogEdit, "SaveLogEdit", 8, 88, 337, 21);
    button(LoggingTabSheet, SaveLogButton, "SaveLogButton", dots, 360, 88, 21, 21);
    checkBox(LoggingTabSheet, GenerateSummaryCheckBox, "GenerateSummaryCheckBox",
             QT_TR_NOOP("Generate connection summary"), 8, 120, 169, 17);
    edit(LoggingTabSheet, GenerateSummaryEdit, "GenerateSummaryEdit", 8, 144, 337, 21);
    button(LoggingTabSheet, GenerateSummaryButton, "GenerateSummaryButton", dots, 360, 144, 21, 21);

    // Misc
    //: Page of the preferences: miscellaneous settings.
    sheet(MiscTabSheet, "MiscTabSheet", QT_TR_NOOP("Misc"));
    checkBox(MiscTabSheet, IndicateCallsCheckBox, "IndicateCallsCheckBox",
             QT_TR_NOOP("Indicate incoming calls by showing a pop-up screen"), 8, 8, 265, 17);
    // "Automatically close window after <n> seconds" reads as one sentence.
    //: Read as one sentence with the number field and "seconds" after it.
    checkBox(MiscTabSheet, AutoCloseCheckBox, "AutoCloseCheckBox",
             QT_TR_NOOP("Automatically close window after "), 24, 40, 177, 17);
    spinEdit(MiscTabSheet, AutoCloseSpinEdit, "AutoCloseSpinEdit", 200, 32, 57, 22, 1, 120, 1, 3,
             1);
    //: After the number field of "Automatically close window after".
    label(MiscTabSheet, AutoCloseLabel, "AutoCloseLabel", QT_TR_NOOP("seconds"), 264, 40);
    checkBox(MiscTabSheet, AutoAddNumberCheckBox, "AutoAddNumberCheckBox",
             QT_TR_NOOP("Automatically add unknown numbers to mapping list"), 8, 72, 265, 17);
    checkBox(MiscTabSheet, AdvancedLoggingCheckBox, "AdvancedLoggingCheckBox",
             QT_TR_NOOP("Advanced logging (Show detailed log on screen)"), 8, 96, 249, 17);
    AdvancedLoggingCheckBox->setEnabled(false);

    // Language
    sheet(LanguageTabSheet, "LanguageTabSheet", QT_TR_NOOP("Language"));
    LanguageComboBox = Place(LanguageTabSheet, new QComboBox, 8, 16, 145, 21);
    LanguageComboBox->setObjectName(QStringLiteral("LanguageComboBox"));
    // Each language is named in its own tongue, in every language.
    LanguageComboBox->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});

    // Number mapping, MSN mapping
    //: Page of the preferences: names for telephone numbers.
    sheet(NumberMappingTabSheet, "NumberMappingTabSheet", QT_TR_NOOP("Number mapping"));
    FNumberMap.Table = new TNameTableModel(*IniFile, DialogNumberMappingSection, this);
    //: Above the field of the number that gets a name.
    CreateMapPage(FNumberMap, NumberMappingTabSheet, QT_TR_NOOP("Map (Number)"));
    NumberMapListBox = FNumberMap.ListBox;
    NumberMapEdit = FNumberMap.Edit;
    NumberMapToEdit = FNumberMap.ToEdit;
    NumberMapAddButton = FNumberMap.AddButton;
    NumberMapModifyButton = FNumberMap.ModifyButton;
    NumberMapRemoveButton = FNumberMap.RemoveButton;

    //: Page of the preferences: names for the MSNs (the subscriber numbers of this line).
    sheet(MSNMappingTabSheet, "MSNMappingTabSheet", QT_TR_NOOP("MSN mapping"));
    FMSNMap.Table = new TNameTableModel(*IniFile, DialogMSNMappingSection, this);
    //: Above the field of the MSN that gets a name.
    CreateMapPage(FMSNMap, MSNMappingTabSheet, QT_TR_NOOP("Map (MSN)"));
    MSNMapListBox = FMSNMap.ListBox;
    MSNMapEdit = FMSNMap.Edit;
    MSNMapToEdit = FMSNMap.ToEdit;
    MSNMapAddButton = FMSNMap.AddButton;
    MSNMapModifyButton = FMSNMap.ModifyButton;
    MSNMapRemoveButton = FMSNMap.RemoveButton;

    const auto prefixNames = [](QWidget* Sheet, const QString& Prefix) {
        for (QWidget* child : Sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->setObjectName(Prefix + child->objectName());
    };
    prefixNames(NumberMappingTabSheet, QStringLiteral("NumberMap"));
    prefixNames(MSNMappingTabSheet, QStringLiteral("MSNMap"));
    NumberMapLabel = NumberMappingTabSheet->findChild<QLabel*>(QStringLiteral("NumberMapLabel"));
    NumberMapToLabel =
        NumberMappingTabSheet->findChild<QLabel*>(QStringLiteral("NumberMapToLabel"));
    MSNMapLabel = MSNMappingTabSheet->findChild<QLabel*>(QStringLiteral("MSNMapLabel"));
    MSNMapToLabel = MSNMappingTabSheet->findChild<QLabel*>(QStringLiteral("MSNMapToLabel"));

    connect(NumberMapListBox, &QListWidget::itemSelectionChanged, this,
            &TConfigForm::NumberMapListBoxClick);
    connect(NumberMapListBox, &QListWidget::itemClicked, this, &TConfigForm::NumberMapListBoxClick);
    connect(NumberMapEdit, &QLineEdit::textChanged, this, &TConfigForm::NumberMapEditChange);
    connect(NumberMapToEdit, &QLineEdit::textChanged, this, &TConfigForm::NumberMapEditChange);
    connect(NumberMapAddButton, &QPushButton::clicked, this, &TConfigForm::NumberMapAddButtonClick);
    connect(NumberMapModifyButton, &QPushButton::clicked, this,
            &TConfigForm::NumberMapModifyButtonClick);
    connect(NumberMapRemoveButton, &QPushButton::clicked, this,
            &TConfigForm::NumberMapRemoveButtonClick);

    connect(MSNMapListBox, &QListWidget::itemSelectionChanged, this,
            &TConfigForm::MSNMapListBoxClick);
    connect(MSNMapListBox, &QListWidget::itemClicked, this, &TConfigForm::MSNMapListBoxClick);
    connect(MSNMapEdit, &QLineEdit::textChanged, this, &TConfigForm::MSNMapEditChange);
    connect(MSNMapToEdit, &QLineEdit::textChanged, this, &TConfigForm::MSNMapEditChange);
    connect(MSNMapAddButton, &QPushButton::clicked, this, &TConfigForm::MSNMapAddButtonClick);
    connect(MSNMapModifyButton, &QPushButton::clicked, this, &TConfigForm::MSNMapModifyButtonClick);
    connect(MSNMapRemoveButton, &QPushButton::clicked, this, &TConfigForm::MSNMapRemoveButtonClick);

    // Sounds
    sheet(SoundsTabSheet, "SoundsTabSheet", QT_TR_NOOP("Sounds"));
    checkBox(SoundsTabSheet, PlayFileOnIncomingCallCheckBox, "PlayFileOnIncomingCallCheckBox",
             QT_TR_NOOP("Play file on incoming call"), 8, 8, 137, 17);
    edit(SoundsTabSheet, PlayFileOnIncomingCallEdit, "PlayFileOnIncomingCallEdit", 8, 32, 337, 21);
    button(SoundsTabSheet, PlayFileOnIncomingCallButton, "PlayFileOnIncomingCallButton", dots, 360,
           32, 21, 21);
    checkBox(SoundsTabSheet, PlayFileOnConnectionCheckBox, "PlayFileOnConnectionCheckBox",
             QT_TR_NOOP("Play file on established connection"), 8, 64, 185, 17);
    edit(SoundsTabSheet, PlayFileOnConnectionEdit, "PlayFileOnConnectionEdit", 8, 88, 337, 21);
    button(SoundsTabSheet, PlayFileOnConnectionButton, "PlayFileOnConnectionButton", dots, 360, 88,
           21, 21);
    checkBox(SoundsTabSheet, PlayFileOnChargeCostCheckBox, "PlayFileOnChargeCostCheckBox",
             QT_TR_NOOP("Play file on charge cost during connection"), 8, 120, 217, 17);
    edit(SoundsTabSheet, PlayFileOnChargeCostEdit, "PlayFileOnChargeCostEdit", 8, 144, 337, 21);
    button(SoundsTabSheet, PlayFileOnChargeCostButton, "PlayFileOnChargeCostButton", dots, 360, 144,
           21, 21);

    SaveDialog = new TSaveDialog(this, FDataFolder);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));

    connect(SaveCallerListButton, &QPushButton::clicked, this,
            &TConfigForm::SaveCallerListButtonClick);
    connect(SaveLogButton, &QPushButton::clicked, this, &TConfigForm::SaveLogButtonClick);
    connect(GenerateSummaryButton, &QPushButton::clicked, this,
            &TConfigForm::GenerateSummaryButtonClick);
    connect(PlayFileOnIncomingCallButton, &QPushButton::clicked, this,
            &TConfigForm::PlayFileOnIncomingCallButtonClick);
    connect(PlayFileOnConnectionButton, &QPushButton::clicked, this,
            &TConfigForm::PlayFileOnConnectionButtonClick);
    connect(PlayFileOnChargeCostButton, &QPushButton::clicked, this,
            &TConfigForm::PlayFileOnChargeCostButtonClick);
}

void TConfigForm::CreateMapPage(TMapPage& Page, QWidget* Sheet, const char* MapCaption) {
    // Object names get the page's prefix afterwards ("NumberMap", "MSNMap").
    Page.ListBox = Place(Sheet, new QListWidget, 0, 0, 249, 169);
    Page.ListBox->setObjectName(QStringLiteral("ListBox"));
    Page.ListBox->setSortingEnabled(false);
    Page.ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    Page.ListBox->setUniformItemSizes(true);
    ShowListModel(Page.ListBox, Page.Table, TNameTableModel::KeyRole);

    auto* mapLabel = Place(Sheet, new QLabel, 256, 0);
    mapLabel->setObjectName(QStringLiteral("Label"));
    FCaptions.append({mapLabel, MapCaption});
    Page.Edit = Place(Sheet, new QLineEdit, 256, 16, 121, 21);
    Page.Edit->setObjectName(QStringLiteral("Edit"));
    Page.Edit->setValidator(new TDigitsFilter(Page.Edit));
    auto* toLabel = Place(Sheet, new QLabel, 256, 48);
    toLabel->setObjectName(QStringLiteral("ToLabel"));
    //: Above the field of the name that a number or MSN gets.
    FCaptions.append({toLabel, QT_TR_NOOP("to (Name or description)")});
    Page.ToEdit = Place(Sheet, new QLineEdit, 256, 64, 121, 21);
    Page.ToEdit->setObjectName(QStringLiteral("ToEdit"));

    auto button = [&](QPushButton*& Button, const char* Name, const char* Caption, int Top) {
        Button = Place(Sheet, new QPushButton, 256, Top, 121, 25);
        FCaptions.append({Button, Caption});
        Button->setObjectName(QString::fromLatin1(Name));
        Button->setAutoDefault(false);
        Button->setEnabled(false);
    };
    //: Button: add the number and its name to the table.
    button(Page.AddButton, "AddButton", QT_TR_NOOP("Add"), 96);
    //: Button: change the name of the number in the table.
    button(Page.ModifyButton, "ModifyButton", QT_TR_NOOP("Modify"), 120);
    //: Button: remove the selected entry from the table.
    button(Page.RemoveButton, "RemoveButton", QT_TR_NOOP("Remove"), 144);
}

void TConfigForm::AddPage(QWidget* Page) {
    if (!ConfigPageControl)
        return;
    if (QWidget* first = ConfigPageControl->Page(0))
        Page->setMinimumSize(first->minimumSize());
    ConfigPageControl->AddPage(Page, QString());
}

void TConfigForm::SetPageCaption(QWidget* Page, const QString& Caption) {
    if (!ConfigPageControl)
        return;
    if (const int index = ConfigPageControl->IndexOf(Page); index >= 0)
        ConfigPageControl->SetTabCaption(index, Caption);
}

void TConfigForm::RetranslateUi() {
    //: Title of the preferences dialog.
    setWindowTitle(tr("Vigilon Configuration tool"));
    //: The preferences' caption strip, after "Vigilon".
    MSOfficeCaption->SetCaptionText(
        {tr("Configuration tool"), platform::TCaptionFontKind::fkSystem, true});
    for (const auto& [control, caption] : FCaptions) {
        const QString text = tr(caption);
        if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            button->setText(text);
        else
            ConfigPageControl->SetTabCaption(ConfigPageControl->IndexOf(control), text);
    }
    // Longer texts take more room: the controls and the window grow.
    LayoutControls();
}

void TConfigForm::showEvent(QShowEvent* Event) {
    if (FLayout)
        LayoutControls();
    QDialog::showEvent(Event);
}

void TConfigForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange && ConfigPageControl)
        RetranslateUi();
    QDialog::changeEvent(Event);
}

// ----------------------------------------------------------------- layout

void TConfigForm::LayoutControls() {
    const platform::TDesignLayout& layout = *FLayout;
    const auto scaled = [&](int Value) { return layout.Scaled(Value); };
    const QSize covered = layout.Apply();
    QSize page(covered.width() + scaled(PageMargin), covered.height() + scaled(PageMargin) / 2);
    // A page laid out by a layout of its own says what it needs; the
    // dialog's own pages are placed by the design and say nothing.
    for (int i = 0; i < ConfigPageControl->PageCount(); ++i)
        if (ConfigPageControl->Page(i)->layout())
            page = page.expandedTo(ConfigPageControl->Page(i)->minimumSizeHint());
    for (int i = 0; i < ConfigPageControl->PageCount(); ++i)
        ConfigPageControl->Page(i)->setMinimumSize(page);

    const int captionHeight = MSOfficeCaption ? MSOfficeCaption->sizeHint().height() : 0;
    const int width =
        std::max(scaled(DesignClientWidth), ConfigPageControl->SizeForPage(page, 0).width());
    const int pagesHeight =
        std::max(scaled(DesignClientHeight), ConfigPageControl->SizeForPage(page, width).height());
    setFixedSize(width, captionHeight + pagesHeight);
}

// ------------------------------------------------------- LoadConfig/Store

void TConfigForm::LoadConfig(const TMonitorConfig& Config) {
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        std::visit(
            TOverloaded{
                // A spin edit shows a value outside its bounds as the nearest bound.
                [&](const TIntegerField& f, TSpinEdit* TConfigForm::*c) {
                    (this->*c)->setValue(Config.*f.Member);
                },
                // No language is shown for a value that names none.
                [&](const TIntegerField& f, QComboBox* TConfigForm::*c) {
                    QComboBox* box = this->*c;
                    const int32_t index = Config.*f.Member;
                    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
                },
                [&](const TBooleanField& f, QCheckBox* TConfigForm::*c) {
                    (this->*c)->setChecked(Config.*f.Member);
                },
                [&](const TTextField& f, QLineEdit* TConfigForm::*c) {
                    (this->*c)->setText(Config.*f.Member);
                },
                [](const auto&, const auto&) {}, // no control; FieldControlsFit rules out the rest
            },
            ConfigTable[i].Field, FieldControls[i].Control);

    ReloadMapList(FNumberMap);
    ReloadMapList(FMSNMap);
}

void TConfigForm::StoreConfig(TMonitorConfig& Config) {
    for (size_t i = 0; i < ConfigTable.size(); ++i)
        std::visit(TOverloaded{
                       [&](const TIntegerField& f, TSpinEdit* TConfigForm::*c) {
                           Config.*f.Member = (this->*c)->Value();
                       },
                       [&](const TIntegerField& f, QComboBox* TConfigForm::*c) {
                           Config.*f.Member = (this->*c)->currentIndex();
                       },
                       [&](const TBooleanField& f, QCheckBox* TConfigForm::*c) {
                           Config.*f.Member = (this->*c)->isChecked();
                       },
                       [&](const TTextField& f, QLineEdit* TConfigForm::*c) {
                           Config.*f.Member = (this->*c)->text();
                       },
                       // A field without a control (ChargedUnits) keeps the caller's value.
                       [](const auto&, const auto&) {},
                   },
                   ConfigTable[i].Field, FieldControls[i].Control);
}

// ------------------------------------------------------------ file names

void TConfigForm::SetSaveDialogRunner(TSaveDialogRunner Value) {
    FSaveDialogRunner = std::move(Value);
}

void TConfigForm::RunSaveDialogFor(QLineEdit* Edit) {
    QString fileName;
    bool confirmed = false;
    if (FSaveDialogRunner) {
        confirmed = FSaveDialogRunner(SaveDialog, fileName);
    } else {
        confirmed = SaveDialog->exec() == QDialog::Accepted;
        fileName = SaveDialog->FileName();
    }
    if (confirmed && !fileName.isEmpty())
        Edit->setText(fileName);
}

void TConfigForm::SaveCallerListButtonClick() {
    RunSaveDialogFor(SaveCallerListEdit);
}

void TConfigForm::SaveLogButtonClick() {
    RunSaveDialogFor(SaveLogEdit);
}

void TConfigForm::GenerateSummaryButtonClick() {
    RunSaveDialogFor(GenerateSummaryEdit);
}

void TConfigForm::PlayFileOnIncomingCallButtonClick() {
    RunSaveDialogFor(PlayFileOnIncomingCallEdit);
}

void TConfigForm::PlayFileOnConnectionButtonClick() {
    RunSaveDialogFor(PlayFileOnConnectionEdit);
}

void TConfigForm::PlayFileOnChargeCostButtonClick() {
    RunSaveDialogFor(PlayFileOnChargeCostEdit);
}

// ----------------------------------------------------------- name tables

void TConfigForm::ReloadMapList(TMapPage& Page) {
    Page.Table->Reload();
    // Nothing is selected now; the fields stay, their buttons follow the file.
    MapEditChange(Page);
}

int TConfigForm::MatchingSelectedRow(const TMapPage& Page) const {
    const QList<QListWidgetItem*> selected = Page.ListBox->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = Page.ListBox->row(selected.first());
    if (Page.Edit->text().isEmpty() || Page.Table->Key(row) != ToBytes(Page.Edit->text()))
        return -1;
    return row;
}

void TConfigForm::MapEditChange(TMapPage& Page) {
    bool canAdd = false;
    bool canModify = false;
    if (!Page.Edit->text().isEmpty() && !Page.ToEdit->text().isEmpty()) {
        // Read anew: a lookup may have added the number since the last look.
        const QByteArray name = Page.Table->StoredName(ToBytes(Page.Edit->text()));
        canModify = !name.isEmpty();
        canAdd = name.isEmpty();
    }
    const bool onSelected = MatchingSelectedRow(Page) >= 0;
    Page.AddButton->setEnabled(canAdd);
    Page.ModifyButton->setEnabled(canModify && onSelected);
    Page.RemoveButton->setEnabled(onSelected);
}

void TConfigForm::MapListBoxClick(TMapPage& Page) {
    const QList<QListWidgetItem*> selected = Page.ListBox->selectedItems();
    if (!selected.isEmpty()) {
        // The number is the entry's text before its first blank; the name is
        // taken from the file as it stands now.
        const QString number = selected.first()->text().section(QLatin1Char(' '), 0, 0);
        const QSignalBlocker numberBlocker(Page.Edit);
        const QSignalBlocker nameBlocker(Page.ToEdit);
        Page.Edit->setText(number);
        Page.ToEdit->setText(FromBytes(Page.Table->StoredName(ToBytes(number))));
    }
    MapEditChange(Page);
}

void TConfigForm::MapAddButtonClick(TMapPage& Page) {
    if (!Page.AddButton->isEnabled())
        return;
    // The file first: when it refuses, the list stays as the file is. A
    // number stored with an empty name keeps its entry.
    Page.Table->Add(ToBytes(Page.Edit->text()), ToBytes(Page.ToEdit->text()));

    Page.Edit->clear();
    Page.ToEdit->clear();
    MapEditChange(Page);
}

void TConfigForm::MapModifyButtonClick(TMapPage& Page) {
    const int row = MatchingSelectedRow(Page);
    if (row < 0 || !Page.ModifyButton->isEnabled())
        return;
    // The selection stays on the changed entry.
    Page.Table->Modify(row, ToBytes(Page.ToEdit->text()));

    Page.Edit->clear();
    Page.ToEdit->clear();
    MapEditChange(Page);
}

void TConfigForm::MapRemoveButtonClick(TMapPage& Page) {
    const int row = MatchingSelectedRow(Page);
    if (row < 0)
        return;
    Page.Table->Remove(row);
    {
        const QSignalBlocker blocker(Page.ListBox);
        Page.ListBox->clearSelection();
        Page.ListBox->setCurrentRow(-1);
    }

    Page.Edit->clear();
    Page.ToEdit->clear();
    MapListBoxClick(Page);
}

void TConfigForm::NumberMapListBoxClick() {
    MapListBoxClick(FNumberMap);
}

void TConfigForm::NumberMapEditChange() {
    MapEditChange(FNumberMap);
}

void TConfigForm::NumberMapAddButtonClick() {
    MapAddButtonClick(FNumberMap);
}

void TConfigForm::NumberMapModifyButtonClick() {
    MapModifyButtonClick(FNumberMap);
}

void TConfigForm::NumberMapRemoveButtonClick() {
    MapRemoveButtonClick(FNumberMap);
}

void TConfigForm::MSNMapListBoxClick() {
    MapListBoxClick(FMSNMap);
}

void TConfigForm::MSNMapEditChange() {
    MapEditChange(FMSNMap);
}

void TConfigForm::MSNMapAddButtonClick() {
    MapAddButtonClick(FMSNMap);
}

void TConfigForm::MSNMapModifyButtonClick() {
    MapModifyButtonClick(FMSNMap);
}

void TConfigForm::MSNMapRemoveButtonClick() {
    MapRemoveButtonClick(FMSNMap);
}
