/*
 * Drives the preferences dialog with key presses, clicks and direct calls, and compares its
 * controls, the records it stores and the bytes of its settings file with what is expected. The
 * settings file lies in a temporary folder that init makes anew for each test row; NewForm writes
 * the file, then builds, loads and shows the dialog, and cleanup destroys both. Message boxes do
 * not open: a handler installed once records them in FBoxes and answers from FAnswer. The name
 * tables are written to the file at each click, whereas the other settings travel in a
 * TMonitorConfig through LoadConfig and StoreConfig.
 */
#include "Application.h"
#include "ConfigControls.h"
#include "ConfigRead.h"
#include "ConfigSamples.h"
#include "ConfigUnit.h"
#include "IniFile.h"
#include "MSOfficeCaption.h"
#include "MessageBox.h"
#include "NumberToText.h"
#include "PageControl.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace platform;
using namespace testfiles;

namespace {

// The rows as displayed, such as "12345 > Office". They can lag behind the file until the next
// LoadConfig.
QStringList ListTexts(const QListWidget* List) {
    QStringList texts;
    for (int i = 0; i < List->count(); ++i)
        texts.append(List->item(i)->text());
    return texts;
}

// A record in which every field differs from the defaults, within the
// bounds of the dialog's controls.
TMonitorConfig SampleConfig() {
    // Integers in table order: ChargedUnits, ChargeFactor, Century,
    // AutoCloseTime, Language.
    return NonDefaultConfig({4711, 23, 2000, 42, 1},
                            {QStringLiteral("EUR"), QStringLiteral("/var/lib/vigilon/callers.txt"),
                             QStringLiteral("/var/lib/vigilon/main.log"),
                             QStringLiteral("/var/lib/vigilon/summary.txt"),
                             QStringLiteral("/snd/ring.wav"), QStringLiteral("/snd/connect.wav"),
                             QStringLiteral("/snd/coin.wav")});
}

// The controls of one name-table page, so both pages run the same tests.
struct MapControls {
    // Spelt as Add writes the header of a new section, since the tests build the expected file
    // bytes from it.
    QByteArray section;
    QListWidget* list;
    QLineEdit* number;
    QLineEdit* name;
    QPushButton* add;
    QPushButton* modify;
    QPushButton* remove;
};

// A page name other than "MSN" gives the page of numbers. The pointers belong to Form, so the
// result has to be fetched again after NewForm has replaced the form.
MapControls Controls(TConfigForm& Form, const QString& Page) {
    if (Page == QLatin1String("MSN"))
        return {"MSN-Mapping",          Form.MSNMapListBox,   Form.MSNMapEdit,
                Form.MSNMapToEdit,      Form.MSNMapAddButton, Form.MSNMapModifyButton,
                Form.MSNMapRemoveButton};
    return {"Number-Mapping",          Form.NumberMapListBox,   Form.NumberMapEdit,
            Form.NumberMapToEdit,      Form.NumberMapAddButton, Form.NumberMapModifyButton,
            Form.NumberMapRemoveButton};
}

// Add, Modify, Remove as a triple of enabled states.
QString Buttons(const MapControls& C) {
    // "A--" means that only Add can be clicked, "-MR" that Modify and Remove can, and "---" that
    // none can.
    return QStringLiteral("%1%2%3")
        .arg(C.add->isEnabled() ? 'A' : '-')
        .arg(C.modify->isEnabled() ? 'M' : '-')
        .arg(C.remove->isEnabled() ? 'R' : '-');
}

void ClickRow(QListWidget* List, int Row) {
    // visualItemRect is relative to the viewport, so a row scrolled out of sight would have its
    // centre outside the visible part and the click would miss it. The click goes to the viewport
    // because that is the widget which receives the mouse in an item view.
    List->scrollToItem(List->item(Row));
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {},
                      List->visualItemRect(List->item(Row)).center());
}

} // namespace

class TestConfigForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void numberFieldTakesDigitsOnly_data();
    void numberFieldTakesDigitsOnly();
    void enablingFollowsTheFile_data();
    void enablingFollowsTheFile();
    void addModifyRemoveWriteTheFileAtOnce_data();
    void addModifyRemoveWriteTheFileAtOnce();
    void entryAddedByLookupWhileOpenCounts();
    void addOfNumberStoredWithoutNameKeepsOneEntry();
    void handEditedKeyWithBlankIsCutAtTheBlank();
    void refusedWriteIsShownAndDialogStaysOpen();
    void boundsOnLoadAndStore_data();
    void boundsOnLoadAndStore();
    void everyFieldRoundTripsAndChargeTotalStays();
    void disabledControlsStayDisabled();
    void pageAndFieldsCarryOverBetweenOpenings();
    void fileButtonsFillTheirRow_data();
    void fileButtonsFillTheirRow();
    void saveDialogChecksTheChosenFile_data();
    void saveDialogChecksTheChosenFile();
    void everyTextFitsItsControl();
    void tabsWrapAndActiveRowLiesNextToPages();

private:
    // Valid only between init and cleanup, as FDir is null outside a test.
    QString IniPath() const { return FDir->filePath(QStringLiteral("Vigilon.ini")); }
    void NewForm(const QByteArray& Ini);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TConfigForm> FForm;
    // The message boxes asked for since init, oldest first.
    QList<MessageBoxRequest> FBoxes;
    // Ok stands for "not chosen by the test": a Yes/No box is then answered No.
    MessageResult FAnswer = MessageResult::Ok;
};

void TestConfigForm::initTestCase() {
    // Stays installed for the whole run, so a test does not hang on a modal box. A Yes/No box
    // cannot be answered Ok, so the initial FAnswer becomes No for it; a test that wants a new
    // file created sets FAnswer to Yes.
    SetMessageBoxHandler([this](const MessageBoxRequest& R) {
        FBoxes.append(R);
        return R.buttons == MessageButtons::YesNo && FAnswer == MessageResult::Ok
                   ? MessageResult::No
                   : FAnswer;
    });
}

// Qt Test calls this before each data row as well as before each plain test, so rows share neither
// files nor recorded boxes.
void TestConfigForm::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FBoxes.clear();
    FAnswer = MessageResult::Ok;
}

void TestConfigForm::cleanup() {
    // The form goes first, while the folder with its settings file still exists.
    FForm.reset();
    FDir.reset();
}

void TestConfigForm::NewForm(const QByteArray& Ini) {
    // A null array leaves the file missing, which is how the tests get a dialog without stored
    // settings. An empty but non-null array would create an empty file.
    if (!Ini.isNull())
        WriteBytes(IniPath(), Ini);
    // A second call within one test replaces the form: the new one is built first, then the old
    // one is destroyed, and pointers to the old controls become invalid.
    FForm = std::make_unique<TConfigForm>(nullptr, IniPath());
    FForm->LoadConfig(DefaultMonitorConfig());
    FForm->show();
    // Clicks are aimed at positions inside the controls, so the window has to be laid out and on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
}

// ------------------------------------------------------------ key filter

void TestConfigForm::numberFieldTakesDigitsOnly_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << "Number"
                            << "0301234"
                            << ""
                            << "0301234";
    QTest::newRow("letter, blank, plus dropped") << "Number"
                                                 << "+49 30a1"
                                                 << ""
                                                 << "49301";
    // The \b is turned into a Backspace key by the test: 1, 2, 3, Backspace, 4 leaves 124. The
    // filter must let that key through although it is no digit.
    QTest::newRow("backspace accepted") << "MSN"
                                        << "123\b4"
                                        << ""
                                        << "124";
    // The literal is split because a \x escape swallows all the hex digits that follow: "\x023"
    // would be the single character 0x23, a # sign, and the digit 3 would be lost.
    QTest::newRow("control character dropped") << "MSN"
                                               << "12\x02"
                                                  "3"
                                               << ""
                                               << "123";
    // The paste is filtered character by character and not refused as a whole: 49, 30, 555 and 12
    // remain and follow the 0 already typed.
    QTest::newRow("pasted text filtered") << "Number"
                                          << "0"
                                          << "+49 (30) 555-12"
                                          << "0493055512";
    QTest::newRow("pasted letters only") << "MSN"
                                         << "7"
                                         << "abc"
                                         << "7";
}

void TestConfigForm::numberFieldTakesDigitsOnly() {
    QFETCH(QString, page);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, expected);
    NewForm(QByteArray());
    const MapControls c = Controls(*FForm, page);
    // Pages count from 0 in the order of the tabs, number mapping being 5 and MSN mapping 6. The
    // page has to be in front for its field to take the focus.
    FForm->ConfigPageControl->SetActivePageIndex(page == QLatin1String("MSN") ? 6 : 5);
    c.number->setFocus();
    for (QChar ch : typed) {
        if (ch == u'\b')
            QTest::keyClick(c.number, Qt::Key_Backspace);
        else if (ch.unicode() < 0x20) {
            // Built by hand so that the event carries the control character as its text, as Ctrl+B
            // does on a real keyboard; this is the case where a key press delivers text that is
            // neither a digit nor printable.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, QString(ch));
            QApplication::sendEvent(c.number, &press);
        } else
            QTest::keyClicks(c.number, QString(ch));
    }
    if (!pasted.isEmpty()) {
        // Goes through the field's own paste command, which inserts the text at once and not as
        // single key presses, so a filter on typed keys alone would not be enough. Ctrl+V itself
        // must also get past that filter.
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(c.number, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(c.number->text(), expected);

    // The name field takes any text.
    QTest::keyClicks(c.name, QStringLiteral("Dr. Miller +1 (x)"));
    QCOMPARE(c.name->text(), QStringLiteral("Dr. Miller +1 (x)"));
}

// -------------------------------------------------------------- enabling

void TestConfigForm::enablingFollowsTheFile_data() {
    // Row to click before the fields are set, or -1 for no click. The number and name below then
    // replace whatever the click filled in.
    QTest::addColumn<int>("clickRow");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("buttons");
    // File: 12345=Office, 777= (empty name)
    QTest::newRow("number empty") << -1 << ""
                                  << "Office"
                                  << "---";
    QTest::newRow("name empty") << -1 << "999"
                                << ""
                                << "---";
    QTest::newRow("number missing") << -1 << "999"
                                    << "Shop"
                                    << "A--";
    // An entry without a name counts as not yet named, so Add is offered to supply the name even
    // though the key is in the file.
    QTest::newRow("stored with empty name") << -1 << "777"
                                            << "Shop"
                                            << "A--";
    // Add is off because the number already has a name, and Modify and Remove are off because they
    // act on a selected entry and nothing is selected.
    QTest::newRow("named, not the selected entry") << -1 << "12345"
                                                   << "Shop"
                                                   << "---";
    QTest::newRow("selected entry, name changed") << 0 << "12345"
                                                  << "Shop"
                                                  << "-MR";
    // Modify needs a name to write, while Remove needs only the selected entry's number in the
    // field.
    QTest::newRow("selected entry, name emptied") << 0 << "12345"
                                                  << ""
                                                  << "--R";
    // 1234 is no longer the number of the selected entry, so Modify and Remove go off; the file
    // has no 1234, so Add comes on.
    QTest::newRow("selected entry, number changed") << 0 << "1234"
                                                    << "Office"
                                                    << "A--";
    // Two rules meet here: the missing name makes this a case for Add and not for Modify, and the
    // matching selected number still allows Remove.
    QTest::newRow("selected empty-name entry") << 1 << "777"
                                               << "Shop"
                                               << "A-R";
}

void TestConfigForm::enablingFollowsTheFile() {
    QFETCH(int, clickRow);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, buttons);
    for (const QString& page : {QStringLiteral("Number"), QStringLiteral("MSN")}) {
        // The sections are spelt with a small m here and with a capital M elsewhere; the dialog
        // has to find them either way. Both hold the same entries, so one set of expected states
        // serves both pages.
        NewForm("[Number-mapping]\r\n12345=Office\r\n777=\r\n[MSN-mapping]\r\n12345=Office\r\n777="
                "\r\n");
        const MapControls c = Controls(*FForm, page);
        FForm->ConfigPageControl->SetActivePageIndex(page == QLatin1String("MSN") ? 6 : 5);
        QCOMPARE(Buttons(c), QStringLiteral("---"));
        if (clickRow >= 0) {
            ClickRow(c.list, clickRow);
            // The row keeps its number under Qt::UserRole, apart from the displayed text, so it
            // need not be cut out of "12345 > Office".
            QCOMPARE(c.number->text(), c.list->item(clickRow)->data(Qt::UserRole).toString());
        }
        // setText emits textChanged but not textEdited, so the expected states also show that the
        // buttons follow text set by code and not just typing.
        c.number->setText(number);
        c.name->setText(name);
        QCOMPARE(Buttons(c), buttons);
    }
}

// ------------------------------------------------ add, modify and remove

void TestConfigForm::addModifyRemoveWriteTheFileAtOnce_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("numbers") << "Number";
    QTest::newRow("MSNs") << "MSN";
}

void TestConfigForm::addModifyRemoveWriteTheFileAtOnce() {
    QFETCH(QString, page);
    // The other table and a foreign section must stay as they are.
    NewForm("[Charge]\r\nChargedUnits=3\r\n");
    const MapControls c = Controls(*FForm, page);
    FForm->ConfigPageControl->SetActivePageIndex(page == QLatin1String("MSN") ? 6 : 5);
    QCOMPARE(c.list->count(), 0);
    const QByteArray header = "[" + c.section + "]\r\n";

    // Add creates the section at the end of the file.
    QTest::keyClicks(c.number, QStringLiteral("12345"));
    QTest::keyClicks(c.name, QStringLiteral("Office"));
    QCOMPARE(Buttons(c), QStringLiteral("A--"));
    QTest::mouseClick(c.add, Qt::LeftButton);
    // Comparing the whole file byte for byte also catches a changed foreign section, a moved key
    // or a different line ending.
    QCOMPARE(ReadBytes(IniPath()), "[Charge]\r\nChargedUnits=3\r\n" + header + "12345=Office\r\n");
    QCOMPARE(ListTexts(c.list), QStringList{QStringLiteral("12345 > Office")});
    // Add empties both fields, which in turn switches Add off, so a second click cannot store the
    // same entry again.
    QCOMPARE(c.number->text(), QString());
    QCOMPARE(c.name->text(), QString());
    QCOMPARE(Buttons(c), QStringLiteral("---"));

    // A second Add appends at the end of the section.
    QTest::keyClicks(c.number, QStringLiteral("0815"));
    QTest::keyClicks(c.name, QStringLiteral("Home"));
    QTest::mouseClick(c.add, Qt::LeftButton);
    QCOMPARE(ReadBytes(IniPath()),
             "[Charge]\r\nChargedUnits=3\r\n" + header + "12345=Office\r\n0815=Home\r\n");
    QCOMPARE(ListTexts(c.list),
             (QStringList{QStringLiteral("12345 > Office"), QStringLiteral("0815 > Home")}));

    // Click fills the fields; Modify replaces the value in its place.
    ClickRow(c.list, 0);
    QCOMPARE(c.number->text(), QStringLiteral("12345"));
    QCOMPARE(c.name->text(), QStringLiteral("Office"));
    QCOMPARE(Buttons(c), QStringLiteral("-MR"));
    // Selecting the old name first makes the typed text replace it; otherwise the result would be
    // a mix of Office and Shop.
    c.name->selectAll();
    QTest::keyClicks(c.name, QStringLiteral("Shop"));
    QCOMPARE(Buttons(c), QStringLiteral("-MR"));
    QTest::mouseClick(c.modify, Qt::LeftButton);
    QCOMPARE(ReadBytes(IniPath()),
             "[Charge]\r\nChargedUnits=3\r\n" + header + "12345=Shop\r\n0815=Home\r\n");
    QCOMPARE(ListTexts(c.list),
             (QStringList{QStringLiteral("12345 > Shop"), QStringLiteral("0815 > Home")}));
    // Modify keeps the row selected, unlike Remove further down, which leaves no selection.
    QCOMPARE(c.list->currentRow(), 0);
    QVERIFY(c.list->item(0)->isSelected());
    QCOMPARE(c.number->text(), QString());
    QCOMPARE(c.name->text(), QString());
    // With the number field empty, nothing acts on the still selected entry.
    QCOMPARE(Buttons(c), QStringLiteral("---"));

    // Remove deletes the clicked entry from the list and its key from the file.
    ClickRow(c.list, 1);
    QCOMPARE(Buttons(c), QStringLiteral("-MR"));
    QTest::mouseClick(c.remove, Qt::LeftButton);
    QCOMPARE(ReadBytes(IniPath()), "[Charge]\r\nChargedUnits=3\r\n" + header + "12345=Shop\r\n");
    QCOMPARE(ListTexts(c.list), QStringList{QStringLiteral("12345 > Shop")});
    // With no selection left, the next Remove needs a fresh click and cannot hit the neighbouring
    // entry by accident.
    QVERIFY(c.list->selectedItems().isEmpty());
    QCOMPARE(c.number->text(), QString());
    QCOMPARE(c.name->text(), QString());
    QCOMPARE(Buttons(c), QStringLiteral("---"));

    // The next opening lists what the file holds.
    FForm->LoadConfig(DefaultMonitorConfig());
    QCOMPARE(ListTexts(c.list), QStringList{QStringLiteral("12345 > Shop")});
}

void TestConfigForm::entryAddedByLookupWhileOpenCounts() {
    NewForm("[Number-mapping]\r\n12345=Office\r\n");
    const MapControls c = Controls(*FForm, QStringLiteral("Number"));
    FForm->ConfigPageControl->SetActivePageIndex(5);

    // A call looks up an unknown number while the dialog is open.
    TNumberToText lookup(nullptr);
    lookup.SetBaseFolder(FDir->path());
    lookup.SetIniFileName(QStringLiteral("Vigilon.ini"));
    // With true as the second argument the unknown number is stored under itself, so the file
    // gains 0301234=0301234 without the dialog being told.
    QCOMPARE(lookup.NumberToText("0301234", true), QByteArray("0301234"));

    // Not listed until the next opening, but Add is no longer offered for it.
    QCOMPARE(c.list->count(), 1);
    QTest::keyClicks(c.number, QStringLiteral("0301234"));
    QTest::keyClicks(c.name, QStringLiteral("Aunt"));
    // The button states come from the file and not from the list: the file already has a name for
    // this number, so Add is off, and no row is selected for Modify or Remove.
    QCOMPARE(Buttons(c), QStringLiteral("---"));

    // The name of a listed entry changed in the file: a click shows the file's name.
    TIniFile(IniPath()).WriteString("Number-mapping", "12345", "Branch office");
    ClickRow(c.list, 0);
    // The click reads the name from the file but leaves the row's text alone; the row catches up
    // at the next LoadConfig.
    QCOMPARE(c.list->item(0)->text(), QStringLiteral("12345 > Office"));
    QCOMPARE(c.name->text(), QStringLiteral("Branch office"));

    FForm->LoadConfig(DefaultMonitorConfig());
    QCOMPARE(ListTexts(c.list), (QStringList{QStringLiteral("12345 > Branch office"),
                                             QStringLiteral("0301234 > 0301234")}));
    ClickRow(c.list, 1);
    // The entry stored by the lookup is an ordinary one after reloading: its name, until now the
    // number itself, can be replaced with Modify.
    c.name->setText(QStringLiteral("Aunt"));
    QCOMPARE(Buttons(c), QStringLiteral("-MR"));
    QTest::mouseClick(c.modify, Qt::LeftButton);
    QCOMPARE(ReadBytes(IniPath()),
             QByteArray("[Number-mapping]\r\n12345=Branch office\r\n0301234=Aunt\r\n"));
}

void TestConfigForm::addOfNumberStoredWithoutNameKeepsOneEntry() {
    NewForm("[MSN-Mapping]\r\n5551=\r\n5552=Fax\r\n");
    const MapControls c = Controls(*FForm, QStringLiteral("MSN"));
    QCOMPARE(ListTexts(c.list),
             (QStringList{QStringLiteral("5551 > "), QStringLiteral("5552 > Fax")}));
    // The number is entered by hand with no row selected, so Add has to find the existing entry by
    // its number.
    c.number->setText(QStringLiteral("5551"));
    c.name->setText(QStringLiteral("Phone"));
    QCOMPARE(Buttons(c), QStringLiteral("A--"));
    QTest::mouseClick(c.add, Qt::LeftButton);
    // Add fills in the name where the entry stands: 5551 stays the first row and the first key,
    // and no third entry appears.
    QCOMPARE(ListTexts(c.list),
             (QStringList{QStringLiteral("5551 > Phone"), QStringLiteral("5552 > Fax")}));
    QCOMPARE(ReadBytes(IniPath()), QByteArray("[MSN-Mapping]\r\n5551=Phone\r\n5552=Fax\r\n"));
}

void TestConfigForm::handEditedKeyWithBlankIsCutAtTheBlank() {
    NewForm("[Number-Mapping]\r\n030 123=Office\r\n");
    const MapControls c = Controls(*FForm, QStringLiteral("Number"));
    FForm->ConfigPageControl->SetActivePageIndex(5);
    // The list shows the key as it stands in the file, blank included.
    QCOMPARE(ListTexts(c.list), QStringList{QStringLiteral("030 123 > Office")});
    ClickRow(c.list, 0);
    // The text is cut at the first character that is no digit. Dropping just the blank would give
    // 030123, the number of a different entry.
    QCOMPARE(c.number->text(), QStringLiteral("030"));
    // The file has no key 030, so there is no name to show.
    QCOMPARE(c.name->text(), QString());
    // The field does not hold the entry's number: nothing acts on the entry.
    QCOMPARE(Buttons(c), QStringLiteral("---"));
}

void TestConfigForm::refusedWriteIsShownAndDialogStaysOpen() {
    // The settings file's folder is a plain file: no write can succeed, for
    // any user.
    WriteBytes(FDir->filePath(QStringLiteral("blocker")), "x");
    // Differs from IniPath(), so this test builds its own form and does not use NewForm.
    const QString path = FDir->filePath(QStringLiteral("blocker/Vigilon.ini"));
    TConfigForm form(nullptr, path);
    form.LoadConfig(DefaultMonitorConfig());
    form.ConfigPageControl->SetActivePageIndex(5);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.NumberMapEdit->setText(QStringLiteral("12345"));
    form.NumberMapToEdit->setText(QStringLiteral("Office"));
    // Add is on because no entry for 12345 can be found; that the file cannot be written shows
    // only at the click.
    QVERIFY(form.NumberMapAddButton->isEnabled());
    // A real click: the exception reaches the application's default handler.
    QTest::mouseClick(form.NumberMapAddButton, Qt::LeftButton);

    // The application reports the exception through ShowMessageBox, so the message lands in
    // FBoxes. Exactly one box means that the failure is reported once.
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].text, QStringLiteral("Unable to write to %1").arg(path));
    QVERIFY(form.isVisible());
    // The list shows what the file holds, and the input is still there.
    QCOMPARE(form.NumberMapListBox->count(), 0);
    QCOMPARE(form.NumberMapEdit->text(), QStringLiteral("12345"));
    QCOMPARE(form.NumberMapToEdit->text(), QStringLiteral("Office"));
}

// ------------------------------------------------------ LoadConfig/Store

void TestConfigForm::boundsOnLoadAndStore_data() {
    // The columns follow one setting through the dialog: fileValue stands in the settings file,
    // shown is what the control displays after loading, and stored is what StoreConfig returns
    // after closing.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("fileValue");
    QTest::addColumn<QString>("typed"); // typed into the field before closing, empty: nothing
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("stored");
    // Values beyond a bound are pulled to that bound: 150 becomes 100 here, and 0 becomes 1 in the
    // next row.
    QTest::newRow("ChargeFactor 150") << "ChargeFactor" << QByteArray("150") << "" << 100 << 100;
    QTest::newRow("ChargeFactor 0") << "ChargeFactor" << QByteArray("0") << "" << 1 << 1;
    QTest::newRow("ChargeFactor 37") << "ChargeFactor" << QByteArray("37") << "" << 37 << 37;
    QTest::newRow("AutoCloseTime 0") << "AutoCloseTime" << QByteArray("0") << "" << 1 << 1;
    QTest::newRow("AutoCloseTime 500") << "AutoCloseTime" << QByteArray("500") << "" << 120 << 120;
    QTest::newRow("Century 1800") << "Century" << QByteArray("1800") << "" << 1900 << 1900;
    QTest::newRow("Century 2050") << "Century" << QByteArray("2050") << "" << 2050 << 2050;
    QTest::newRow("Century -5") << "Century" << QByteArray("-5") << "" << 1900 << 1900;
    // 19 could still grow into a valid year, so the field lets it stand while typing. On closing
    // it is raised to the minimum of 1900; the 2000 shown before does not come back.
    QTest::newRow("Century typed short") << "Century" << QByteArray("2000") << "19" << 2000 << 1900;
    // Two backspaces empty the field, and an empty field counts as the minimum of 1, not as the
    // former 30.
    QTest::newRow("AutoCloseTime emptied")
        << "AutoCloseTime" << QByteArray("30") << "\b\b" << 30 << 1;
    // A language number outside the list is not pulled to the nearest entry: the combo box shows
    // no choice, index -1, and -1 is stored.
    QTest::newRow("Language 5") << "Language" << QByteArray("5") << "" << -1 << -1;
    QTest::newRow("Language -1") << "Language" << QByteArray("-1") << "" << -1 << -1;
    QTest::newRow("Language 1") << "Language" << QByteArray("1") << "" << 1 << 1;
}

void TestConfigForm::boundsOnLoadAndStore() {
    QFETCH(QString, key);
    QFETCH(QByteArray, fileValue);
    QFETCH(QString, typed);
    QFETCH(int, shown);
    QFETCH(int, stored);

    const QByteArray section = SectionOf(key.toLatin1());
    WriteBytes(IniPath(), "[" + section + "]\r\n" + key.toLatin1() + "=" + fileValue + "\r\n");
    TConfigRead read(nullptr);
    read.SetBaseFolder(FDir->path());
    read.SetIniFileName(QStringLiteral("Vigilon.ini"));
    TMonitorConfig config = read.CurrentConfig();

    TConfigForm form(nullptr, IniPath());
    form.LoadConfig(config);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Stays null for Language, which is chosen in a combo box and is checked separately below.
    TSpinEdit* spin = key == QLatin1String("Century")         ? form.CenturySpinEdit
                      : key == QLatin1String("ChargeFactor")  ? form.ChargeFactorSpinEdit
                      : key == QLatin1String("AutoCloseTime") ? form.AutoCloseSpinEdit
                                                              : nullptr;
    if (spin) {
        QCOMPARE(spin->value(), shown);
        if (!typed.isEmpty()) {
            spin->setFocus();
            // Keys go to the line edit inside the spin box, since that is the part which edits the
            // text.
            auto* edit = spin->findChild<QLineEdit*>();
            QVERIFY(edit);
            if (typed.startsWith(u'\b')) {
                // Puts the cursor behind the last digit without selecting, so that the backspaces
                // take away one digit each: 30, 3, then nothing.
                edit->end(false);
                for (QChar ch : typed)
                    if (ch == u'\b')
                        QTest::keyClick(edit, Qt::Key_Backspace);
            } else {
                // Selecting everything first makes the typed text replace the old number: 2000
                // becomes 19 and not 200019.
                edit->selectAll();
                QTest::keyClicks(edit, typed);
            }
            // Still open: the text as typed, taken within the bounds.
            QCOMPARE(spin->Value(), stored);
        }
    } else {
        QCOMPARE(form.LanguageComboBox->currentIndex(), shown);
    }

    // Closed with the close box while the field still holds what was typed.
    form.close();
    // Starts as the record that was loaded. In the row "Century typed short" it holds 2000, so the
    // expected 1900 can only come from StoreConfig.
    TMonitorConfig back = config;
    form.StoreConfig(back);
    const int value = key == QLatin1String("Century")         ? back.Century
                      : key == QLatin1String("ChargeFactor")  ? back.ChargeFactor
                      : key == QLatin1String("AutoCloseTime") ? back.AutoCloseTime
                                                              : back.Language;
    QCOMPARE(value, stored);
}

void TestConfigForm::everyFieldRoundTripsAndChargeTotalStays() {
    NewForm(QByteArray());
    const TMonitorConfig sample = SampleConfig();
    FForm->LoadConfig(sample);

    // The caller's record keeps its own charge total.
    TMonitorConfig back = DefaultMonitorConfig();
    // 99 differs from the sample's 4711, so the comparison shows whether StoreConfig left the
    // total alone or copied the one it had been loaded with.
    back.ChargedUnits = 99;
    FForm->StoreConfig(back);
    TMonitorConfig expected = sample;
    expected.ChargedUnits = 99;
    QCOMPARE(back, expected);

    // An empty text and the defaults pass through as well.
    TMonitorConfig defaults = DefaultMonitorConfig();
    // An empty charge type must come back empty and not be replaced by the default text.
    defaults.ChargeType.clear();
    FForm->LoadConfig(defaults);
    // The target record is filled with the sample's values, so a field that StoreConfig forgot
    // would keep one of them and fail the comparison. Only the charge total is meant to stay.
    TMonitorConfig back2 = sample;
    FForm->StoreConfig(back2);
    defaults.ChargedUnits = sample.ChargedUnits;
    QCOMPARE(back2, defaults);

    // The whole command as the monitor window runs it: load, show modally,
    // the user changes the charge factor and closes with the close box.
    TMonitorConfig config = sample;
    // NewForm has already shown the form without exec; it is hidden so that exec opens it afresh,
    // as the command does.
    FForm->hide();
    FForm->LoadConfig(config);
    // A timer of 0 ms fires once exec has started its event loop, so these steps run while the
    // dialog is open. Without them exec would wait for a user.
    QTimer::singleShot(0, FForm.get(), [this] {
        FForm->ChargeFactorSpinEdit->setValue(15);
        FForm->close();
    });
    FForm->exec();
    FForm->StoreConfig(config);
    QCOMPARE(config.ChargeFactor, 15);
    QCOMPARE(config.ChargedUnits, 4711);
}

void TestConfigForm::disabledControlsStayDisabled() {
    NewForm(QByteArray());
    FForm->LoadConfig(SampleConfig());
    // Closing and opening again must not switch the control back on.
    FForm->hide();
    FForm->show();
    for (QWidget* w : {static_cast<QWidget*>(FForm->AdvancedLoggingCheckBox)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // A click on a disabled control changes nothing.
    QTest::mouseClick(FForm->AdvancedLoggingCheckBox, Qt::LeftButton);
    // The sample loads this box checked, so a click that got through would have cleared it.
    QVERIFY(FForm->AdvancedLoggingCheckBox->isChecked());
    // Every other control is enabled, the connection summary's (the call
    // journal) included.
    for (QWidget* w : {static_cast<QWidget*>(FForm->GenerateSummaryCheckBox),
                       static_cast<QWidget*>(FForm->GenerateSummaryEdit),
                       static_cast<QWidget*>(FForm->GenerateSummaryButton),
                       static_cast<QWidget*>(FForm->ChargeFactorSpinEdit),
                       static_cast<QWidget*>(FForm->CenturySpinEdit),
                       static_cast<QWidget*>(FForm->SaveLogButton),
                       static_cast<QWidget*>(FForm->AutoCloseSpinEdit),
                       static_cast<QWidget*>(FForm->LanguageComboBox),
                       static_cast<QWidget*>(FForm->PlayFileOnChargeCostButton)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

void TestConfigForm::pageAndFieldsCarryOverBetweenOpenings() {
    // Built without NewForm, because the first check concerns the page in front before any
    // LoadConfig.
    TConfigForm form(nullptr, IniPath());
    QCOMPARE(form.ConfigPageControl->ActivePage(), form.SoundsTabSheet);
    QCOMPARE(form.ConfigPageControl->TabCaption(form.ConfigPageControl->ActivePageIndex()),
             QStringLiteral("Sounds"));

    form.LoadConfig(DefaultMonitorConfig());
    QWidget* shownPage = nullptr;
    QPoint offset;
    // Runs inside exec below. What belongs to the open dialog, its page and its position, is noted
    // in local variables and compared after exec has returned.
    QTimer::singleShot(0, &form, [&] {
        shownPage = form.ConfigPageControl->ActivePage();
        offset = form.geometry().center() - form.screen()->availableGeometry().center();
        // Clicks the tab itself, so the page changes the way a user would change it. The later
        // checks expect this page and the two typed texts to outlast closing and loading again.
        QTest::mouseClick(form.ConfigPageControl, Qt::LeftButton, {},
                          form.ConfigPageControl->TabRect(5).center());
        QTest::keyClicks(form.NumberMapEdit, QStringLiteral("4711"));
        QTest::keyClicks(form.NumberMapToEdit, QStringLiteral("Cologne"));
        form.close();
    });
    form.exec();
    QVERIFY(!form.isVisible());
    QCOMPARE(shownPage, form.SoundsTabSheet);
    // Centred on the screen.
    QVERIFY2(std::abs(offset.x()) <= 3 && std::abs(offset.y()) <= 3,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));

    form.LoadConfig(DefaultMonitorConfig());
    QCOMPARE(form.ConfigPageControl->ActivePage(), form.NumberMappingTabSheet);
    QCOMPARE(form.NumberMapEdit->text(), QStringLiteral("4711"));
    QCOMPARE(form.NumberMapToEdit->text(), QStringLiteral("Cologne"));
    // The file has no entry for 4711, so the texts left over from the last opening are enough to
    // offer Add without further typing.
    QVERIFY(form.NumberMapAddButton->isEnabled());
}

// ---------------------------------------------------------- file choosers

void TestConfigForm::fileButtonsFillTheirRow_data() {
    // Index into the two lists of the test, handlers and edits.
    QTest::addColumn<int>("row");
    for (int i = 0; i < 6; ++i)
        QTest::newRow(qPrintable(QString::number(i))) << i;
}

void TestConfigForm::fileButtonsFillTheirRow() {
    QFETCH(int, row);
    NewForm(QByteArray());
    FForm->LoadConfig(SampleConfig());
    TConfigForm& f = *FForm;
    // The handlers in the order of their rows (the summary's button is
    // disabled, so its handler is called directly).
    const QList<std::function<void()>> handlers = {
        [&f] { f.SaveCallerListButtonClick(); },
        [&f] { f.SaveLogButtonClick(); },
        [&f] { f.GenerateSummaryButtonClick(); },
        [&f] { f.PlayFileOnIncomingCallButtonClick(); },
        [&f] { f.PlayFileOnConnectionButtonClick(); },
        [&f] { f.PlayFileOnChargeCostButtonClick(); },
    };
    // Must stay in the same order as the handlers: the entry at one index is the field which the
    // handler at that index fills.
    const QList<QLineEdit*> edits = {f.SaveCallerListEdit,       f.SaveLogEdit,
                                     f.GenerateSummaryEdit,      f.PlayFileOnIncomingCallEdit,
                                     f.PlayFileOnConnectionEdit, f.PlayFileOnChargeCostEdit};
    QStringList before;
    for (QLineEdit* e : edits)
        before.append(e->text());

    int runs = 0;
    bool confirm = false;
    // Stands in for running the dialog: the return value says whether the user confirmed, and
    // FileName carries the chosen path. A dialog other than the form's own counts as cancelled,
    // which makes the second half of the test fail.
    f.SetSaveDialogRunner([&](TSaveDialog* Dialog, QString& FileName) {
        ++runs;
        // Always the one dialog of the form.
        if (Dialog != f.SaveDialog)
            return false;
        // Set in the cancelled run too, so a handler that ignored the return value and took the
        // name would be caught.
        FileName = QStringLiteral("/chosen/file.wav");
        return confirm;
    });

    handlers[row](); // cancelled
    QCOMPARE(runs, 1);
    for (int i = 0; i < edits.size(); ++i)
        QCOMPARE(edits[i]->text(), before[i]);

    confirm = true;
    handlers[row]();
    QCOMPARE(runs, 2);
    // Looks at the five other fields as well, so a button wired to the wrong row shows up.
    for (int i = 0; i < edits.size(); ++i)
        QCOMPARE(edits[i]->text(), i == row ? QStringLiteral("/chosen/file.wav") : before[i]);
}

void TestConfigForm::saveDialogChecksTheChosenFile_data() {
    QTest::addColumn<QString>("file");    // relative to the temporary folder
    QTest::addColumn<QString>("prepare"); // "", "exists", "readonly"
    QTest::addColumn<int>("answer");      // to a Yes/No question: 1 yes, 0 no
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("box"); // start of the message shown, empty: none
    QTest::newRow("existing file taken without asking") << "a.log"
                                                        << "exists" << 0 << true << "";
    QTest::newRow("new file, user agrees") << "new.log"
                                           << "" << 1 << true << "This file does not exist.";
    QTest::newRow("new file, user declines") << "new.log"
                                             << "" << 0 << false << "This file does not exist.";
    // The answer is Yes in this row and the next, so the refusal has to come from the check itself
    // and not from the user's reply.
    QTest::newRow("folder missing") << "nowhere/x.log"
                                    << "" << 1 << false << "Path does not exist.";
    QTest::newRow("read-only file") << "ro.log"
                                    << "readonly" << 1 << false << "This file is set to read-only.";
}

void TestConfigForm::saveDialogChecksTheChosenFile() {
    QFETCH(QString, file);
    QFETCH(QString, prepare);
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, box);
    const QString path = FDir->filePath(file);
    if (!prepare.isEmpty()) {
        WriteBytes(path, "x");
        if (prepare == QLatin1String("readonly"))
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    // Sets Yes or No explicitly, so the handler passes it on unchanged.
    FAnswer = answer ? MessageResult::Yes : MessageResult::No;

    TSaveDialog dialog(nullptr);
    // Qt would otherwise ask before an existing file is replaced, but here such a file is taken
    // without a question.
    QVERIFY(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    // An automatic suffix would change the chosen path, which the last check expects back
    // unaltered.
    QVERIFY(dialog.defaultSuffix().isEmpty());
    dialog.setDirectory(FDir->path());
    dialog.selectFile(path);
    // The dialog is not run. A refused accept leaves the result as it was, so Rejected is set
    // first to tell the two outcomes apart.
    dialog.setResult(QDialog::Rejected);
    dialog.accept();

    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    if (box.isEmpty()) {
        QVERIFY(FBoxes.isEmpty());
    } else {
        QCOMPARE(FBoxes.size(), 1);
        // The message has three lines: the full path, the sentence from the row, and a closing
        // line that depends on the sentence. "Path does not exist." for example is followed by
        // "Check the path and try again."
        QCOMPARE(FBoxes[0].text,
                 path + u'\n' + box +
                     (box.startsWith(QLatin1String("This file does"))
                          ? QStringLiteral("\nDo you want to create it?")
                      : box.startsWith(QLatin1String("Path"))
                          ? QStringLiteral("\nCheck the path and try again.")
                          : QStringLiteral("\nTry again with a different file name.")));
    }
    if (accepted)
        QCOMPARE(dialog.FileName(), path);
}

// ----------------------------------------------------------------- layout

void TestConfigForm::everyTextFitsItsControl() {
    NewForm(QByteArray());
    FForm->LoadConfig(SampleConfig());
    // Fixed size, and at least the designed client area.
    QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
    QVERIFY(FForm->width() >= 400);
    QVERIFY(FForm->height() >= 220);

    for (int p = 0; p < FForm->ConfigPageControl->PageCount(); ++p) {
        // Brings the page to the front, so that the sizes measured below are those of a page on
        // display.
        FForm->ConfigPageControl->SetActivePageIndex(p);
        QWidget* page = FForm->ConfigPageControl->Page(p);
        const QRect pageRect(QPoint(0, 0), page->size());
        // Only direct children are compared, since their geometry is relative to the page. The
        // inner parts of a control, such as the line edit in a spin box, use other coordinates and
        // naturally lie on top of their parent.
        for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QString name = w->objectName();
            QVERIFY2(pageRect.contains(w->geometry()),
                     qPrintable(name + QStringLiteral(" leaves its page")));
            // Stays empty for edits, lists and the like, which then get the position and overlap
            // checks but no text check.
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            if (!text.isEmpty()) {
                // Room for the text itself, and for the check box's indicator.
                const int need = qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w)
                                     ? w->sizeHint().width()
                                     : w->fontMetrics().horizontalAdvance(text);
                QVERIFY2(w->width() >= need, qPrintable(name + QStringLiteral(" clips its text")));
                QVERIFY2(w->height() >= w->fontMetrics().height(),
                         qPrintable(name + QStringLiteral(" too low")));
            }
            // No two controls of a page overlap.
            for (QWidget* other :
                 page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (other != w)
                    QVERIFY2(!w->geometry().intersects(other->geometry()),
                             qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
        }
        const int tab = FForm->ConfigPageControl->fontMetrics().horizontalAdvance(
            FForm->ConfigPageControl->TabCaption(p));
        // Strictly wider than the caption, so that some space remains around the text.
        QVERIFY(FForm->ConfigPageControl->TabRect(p).width() > tab);
        QVERIFY(FForm->ConfigPageControl->rect().contains(FForm->ConfigPageControl->TabRect(p)));
    }
    // The caption strip shows company and caption text.
    QCOMPARE(FForm->MSOfficeCaption->ShownText(), QStringLiteral("Vigilon Configuration tool"));
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Vigilon Configuration tool"));
}

void TestConfigForm::tabsWrapAndActiveRowLiesNextToPages() {
    NewForm(QByteArray());
    TPageControl* pages = FForm->ConfigPageControl;
    const QStringList captions = {QStringLiteral("Charge"),       QStringLiteral("Date / time"),
                                  QStringLiteral("File logging"), QStringLiteral("Misc"),
                                  QStringLiteral("Language"),     QStringLiteral("Number mapping"),
                                  QStringLiteral("MSN mapping"),  QStringLiteral("Sounds")};
    QCOMPARE(pages->PageCount(), captions.size());
    for (int i = 0; i < captions.size(); ++i)
        QCOMPARE(pages->TabCaption(i), captions[i]);
    // More than one row is a precondition for the loop below: with a single row each tab would be
    // the lowest one and the check would prove nothing.
    QVERIFY(pages->RowCount() > 1);

    // Jumps about between the tabs, and looks up the position in each round because the rows can
    // change places with every click.
    for (int i : {0, 3, 5, 7, 1}) {
        QTest::mouseClick(pages, Qt::LeftButton, {}, pages->TabRect(i).center());
        QCOMPARE(pages->ActivePageIndex(), i);
        QVERIFY(pages->ActivePage()->isVisible());
        // y grows downwards, so the largest bottom edge belongs to the row next to the pages; the
        // clicked tab must lie in it.
        int lowest = 0;
        for (int t = 0; t < pages->PageCount(); ++t)
            lowest = std::max(lowest, pages->TabRect(t).bottom());
        QCOMPARE(pages->TabRect(i).bottom(), lowest);
    }
    // Ctrl+Tab walks to the next page from inside a page.
    FForm->ChargeFactorSpinEdit->setFocus();
    pages->SetActivePageIndex(0);
    // Sent to an edit on the page and not to the page control: the edit must not use up Ctrl+Tab
    // as an ordinary Tab.
    QTest::keyClick(FForm->ChargeTypeEdit, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(pages->ActivePageIndex(), 1);
    // Also with the keys sent to the window itself, and back past the first page.
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    QTest::keyClick(FForm.get(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(pages->ActivePageIndex(), 2);
    pages->SetActivePageIndex(0);
    // Qt reports Shift+Tab as Key_Backtab, hence this key with both modifiers. Going back from
    // page 0 wraps round to the last page, 7.
    QTest::keyClick(FForm.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(pages->ActivePageIndex(), 7);
}

// Written out because the tests need a TApplication where the usual macro would make a plain
// QApplication: the refused write counts on its handler to turn an exception from a click into a
// message box.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Vigilon"));
    TestConfigForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ConfigForm.moc"
