#pragma once

#include <QFileDialog>
#include <QSpinBox>
#include <QValidator>

// A spin edit for whole numbers. Value() is the number the edit shows, brought
// within the bounds; a text that is not a whole number gives the lower bound.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* AOwner);

    int MaxLength() const;
    void SetMaxLength(int Value);

    int Value() const;
};

// Lets only the digits 0 to 9 into a number field, whether typed, pasted or
// dropped: every other character is taken out, the digits stay.
class TDigitsFilter : public QValidator {
    Q_OBJECT
public:
    explicit TDigitsFilter(QObject* AOwner);
    State validate(QString& Input, int& Pos) const override;
    void fixup(QString& Input) const override;

    static QString Filter(const QString& Text);
};

// The one save-file dialog of the preferences: no filter, no default
// extension, no title of its own. The folder of the chosen file must exist,
// a file that does not exist yet is created only after the user agrees, and a
// read-only file is not returned; an existing file is taken without asking.
// The questions and refusals go through platform::ShowMessageBox.
class TSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    // StartFolder, where given, is the folder the dialog shows first.
    explicit TSaveDialog(QWidget* AOwner, const QString& StartFolder = {});

    // The full name of the chosen file, empty before the first confirmation.
    QString FileName() const;

    void accept() override;
};

class QAbstractItemModel;
class QListWidget;

// Makes a list box show the rows of a list model and follow its changes: the
// items' texts are the rows' display texts, their data of the given role the
// rows' data of that role. Items are put in and taken out with the list box's
// signals blocked, as a model's view does without telling the selection.
void ShowListModel(QListWidget* ListBox, QAbstractItemModel* Model, int DataRole);
