/*
 * Adapts Qt's spin box, validator, file dialog and list widget to stricter or simpler behaviour.
 * The number field and the digits validator correct what is entered instead of refusing it:
 * numbers are brought within the bounds, other characters are dropped. The save dialog makes its
 * own checks before it lets QFileDialog close, and yields only a path; it writes nothing itself.
 * The list helper copies the rows of a model into list items and then follows the model's signals,
 * which works only while row n of the list is row n of the model.
 */
#include "ConfigControls.h"

#include "MessageBox.h"

#include <QAbstractItemModel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

// ---------------------------------------------------------------- TSpinEdit

TSpinEdit::TSpinEdit(QWidget* AOwner) : QSpinBox(AOwner) {
    // Leaving the field with a number outside the bounds shows the nearest bound.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int TSpinEdit::MaxLength() const {
    return lineEdit()->maxLength();
}

// Limits the characters in the inner line edit; the numeric bounds are separate and stay as they
// are.
void TSpinEdit::SetMaxLength(int Value) {
    lineEdit()->setMaxLength(Value);
}

// Reads the text on display, not QSpinBox::value(), so a number still being typed counts already.
// With bounds 1 to 100, "250" gives 100 and an empty field gives 1.
int TSpinEdit::Value() const {
    bool ok = false;
    const int shown = cleanText().trimmed().toInt(&ok, 10);
    if (!ok)
        return minimum();
    return std::clamp(shown, minimum(), maximum());
}

// ------------------------------------------------------------ TDigitsFilter

TDigitsFilter::TDigitsFilter(QObject* AOwner) : QValidator(AOwner) {}

// Keeps ASCII digits only, where QChar::isDigit would also let digits of other scripts through:
// "+49 (30) 12" becomes "493012".
QString TDigitsFilter::Filter(const QString& Text) {
    QString digits;
    digits.reserve(Text.size());
    for (QChar c : Text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    return digits;
}

// Cleans the text in place and then accepts it, so pasted text loses its separators instead of
// being rejected. For "12-34" with the cursor at 4, one character before the cursor goes: the text
// becomes "1234" and the cursor 3, still just behind the 3. Empty text is accepted too.
QValidator::State TDigitsFilter::validate(QString& Input, int& Pos) const {
    // Characters taken out before the cursor move it to the left.
    int removedBefore = 0;
    QString digits;
    digits.reserve(Input.size());
    for (int i = 0; i < Input.size(); ++i) {
        const QChar c = Input[i];
        if (c >= u'0' && c <= u'9')
            digits.append(c);
        else if (i < Pos)
            ++removedBefore;
    }
    Input = digits;
    Pos = std::clamp(Pos - removedBefore, 0, static_cast<int>(Input.size()));
    return Acceptable;
}

void TDigitsFilter::fixup(QString& Input) const {
    Input = Filter(Input);
}

// -------------------------------------------------------------- TSaveDialog

TSaveDialog::TSaveDialog(QWidget* AOwner, const QString& StartFolder) : QFileDialog(AOwner) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // Our own checks below need our own dialog; an existing file is taken
    // without the overwrite question.
    setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    if (!StartFolder.isEmpty())
        setDirectory(StartFolder);
}

QString TSaveDialog::FileName() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
}

// Runs when the user confirms. Returning without calling the base class keeps the dialog open for
// another try.
void TSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    const QFileInfo info(files.first());
    if (info.isDir()) {
        QFileDialog::accept(); // opens the folder
        return;
    }
    const QString caption = windowTitle().isEmpty() ? tr("Save As") : windowTitle();
    const QString name = info.absoluteFilePath();
    // Looks at the folder that would hold the file: for "/tmp/none/a.txt" that is "/tmp/none".
    if (!QFileInfo(info.absolutePath()).isDir()) {
        platform::ShowMessageBox(
            {tr("%1\nPath does not exist.\nCheck the path and try again.").arg(name), caption,
             platform::MessageButtons::Ok, platform::MessageIcon::Warning});
        return;
    }
    if (info.exists()) {
        const auto writeBits =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        // Two tests, because a user such as root may write to a file that has no write bit at all,
        // while a write bit may belong to somebody else.
        if (!(info.permissions() & writeBits) || !info.isWritable()) {
            platform::ShowMessageBox(
                {tr("%1\nThis file is set to read-only.\nTry again with a different file name.")
                     .arg(name),
                 caption, platform::MessageButtons::Ok, platform::MessageIcon::Warning});
            return;
        }
    } else {
        // Any answer but Yes leads back to the dialog. Yes only accepts the name; the file is not
        // created here.
        const auto answer = platform::ShowMessageBox(
            {tr("%1\nThis file does not exist.\nDo you want to create it?").arg(name), caption,
             platform::MessageButtons::YesNo, platform::MessageIcon::Question});
        if (answer != platform::MessageResult::Yes)
            return;
    }
    QFileDialog::accept();
}

namespace {

// Copies the text and one data role from column 0. The item has no owner yet: the caller must put
// it into a list, which then owns it.
QListWidgetItem* ModelItem(QAbstractItemModel* Model, int Row, int DataRole) {
    const QModelIndex index = Model->index(Row, 0);
    auto* item = new QListWidgetItem(index.data(Qt::DisplayRole).toString());
    item->setData(DataRole, index.data(DataRole));
    return item;
}

} // namespace

// Call it once for a list, as connections from an earlier call stay. ListBox is the context object
// of each connection, so they end when either side is destroyed.
void ShowListModel(QListWidget* ListBox, QAbstractItemModel* Model, int DataRole) {
    const auto fill = [=] {
        // Keeps the list's own signals, such as a change of the current row, from reaching
        // listeners while it is only half filled.
        const QSignalBlocker blocker(ListBox);
        ListBox->clear();
        for (int row = 0; row < Model->rowCount(); ++row)
            ListBox->addItem(ModelItem(Model, row, DataRole));
    };
    fill();
    QObject::connect(Model, &QAbstractItemModel::modelReset, ListBox, fill);
    QObject::connect(Model, &QAbstractItemModel::rowsInserted, ListBox,
                     [=](const QModelIndex&, int First, int Last) {
                         // Goes upwards so that each item lands at its final row: for rows 2 to 3,
                         // the first goes in at 2 and the next right behind it.
                         for (int row = First; row <= Last; ++row)
                             ListBox->insertItem(row, ModelItem(Model, row, DataRole));
                     });
    QObject::connect(Model, &QAbstractItemModel::rowsRemoved, ListBox,
                     [=](const QModelIndex&, int First, int Last) {
                         const QSignalBlocker blocker(ListBox);
                         // Goes downwards because each removal shifts the rows after it: removing
                         // 1 to 2 upwards would take row 1 and then the former row 3. takeItem
                         // gives up ownership, hence the delete.
                         for (int row = Last; row >= First; --row)
                             delete ListBox->takeItem(row);
                     });
    QObject::connect(Model, &QAbstractItemModel::dataChanged, ListBox,
                     [=](const QModelIndex& TopLeft, const QModelIndex& BottomRight) {
                         // Changes the items in place, which leaves selection and current row
                         // alone.
                         for (int row = TopLeft.row(); row <= BottomRight.row(); ++row) {
                             const QModelIndex index = Model->index(row, 0);
                             ListBox->item(row)->setText(index.data(Qt::DisplayRole).toString());
                             ListBox->item(row)->setData(DataRole, index.data(DataRole));
                         }
                     });
}
