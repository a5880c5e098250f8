/*
 * Shows the journal file as a table that can be filtered, sorted and copied from. The model keeps
 * the whole file as bytes; FRows holds the place of each record in them, in file order, and FShown
 * lists the FRows indices on view, in display order. Load and Refresh bring in bytes, Scan turns
 * them into FRows, and Rebuild derives FShown from the filter and the sort column. A record is
 * split into fields only when a cell is asked for. The form passes the user's choices to the model
 * and copies numbers from the current row.
 */
#include "JournalWindow.h"

#include "Journal.h"
#include "JournalRow.h"
#include "MonitorText.h"

#include <QAction>
#include <QBrush>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

using namespace journal;

namespace {

// The raw bytes of field Index of a record; fields before it may be quoted.
QByteArrayView RawField(QByteArrayView Record, int Index) {
    // The result keeps its quotes, escapes and guard: field 1 of a,"b,c",d is "b,c" with the
    // quotes around it. Nothing is copied, so the view lasts only as long as the record's bytes.
    int field = 0;
    qsizetype begin = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < Record.size(); ++i) {
        const char c = Record[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            if (field == Index)
                return Record.sliced(begin, i - begin);
            ++field;
            begin = i + 1;
        }
    }
    // The last field has no comma behind it; a record with too few fields gives an empty view.
    return field == Index ? Record.sliced(begin) : QByteArrayView();
}

// These columns are sorted by value, so that 9 comes before 10, and are aligned to the right.
bool NumericColumn(int Column) {
    return Column == ColLine || Column == ColSeconds || Column == ColUnits || Column == ColAmount ||
           Column == ColCause;
}

} // namespace

TJournalModel::TJournalModel(QObject* AOwner) : QAbstractTableModel(AOwner) {}

// Filter and sorting stay as they were. A file that cannot be opened leaves an empty table, but
// its path is kept, so a later Refresh can still fill it once it exists.
void TJournalModel::Load(const QString& Path) {
    beginResetModel();
    FPath = Path;
    FText.clear();
    FScanned = 0;
    FRows.clear();
    FCachedRow = -1;
    QFile file(Path);
    if (file.open(QIODevice::ReadOnly))
        FText = file.readAll();
    Scan();
    Rebuild();
    endResetModel();
}

// Reads only what was added since the last read, relying on the file being append-only. If it
// cannot be opened now, the rows already shown stay.
void TJournalModel::Refresh() {
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() < FText.size()) {
        Load(FPath); // the file was replaced
        return;
    }
    if (!file.seek(FText.size()))
        return;
    const QByteArray more = file.readAll();
    if (more.isEmpty())
        return;
    // A record that has only partly arrived is kept here too, behind FScanned, and becomes a row
    // once its line end is read. Appending leaves the offsets in FRows valid.
    FText += more;
    const size_t before = FRows.size();
    if (!Scan())
        return;
    if (FSortColumn < 0) {
        // Newest first: the new rows that pass go on top, newest uppermost.
        std::vector<int> added;
        // With 10 rows before and 3 new ones that all pass, this gives 12, 11, 10, which then go
        // in front of 9.
        for (size_t i = FRows.size(); i-- > before;)
            if (Passes(FRows[i]))
                added.push_back(int(i));
        if (added.empty())
            return;
        // The view counts FShown, not FRows, so it must be told before FShown changes, while FRows
        // could already grow in Scan.
        beginInsertRows({}, 0, int(added.size()) - 1);
        FShown.insert(FShown.begin(), added.begin(), added.end());
        // The insertion moves every shown row down, so the cached row number would now mean
        // another record.
        FCachedRow = -1;
        endInsertRows();
    } else {
        // In a sorted table the new rows can belong anywhere, so the whole order is made again.
        beginResetModel();
        Rebuild();
        endResetModel();
    }
}

// Continues at FScanned and returns whether any row was added, shown by the filter or not.
bool TJournalModel::Scan() {
    qsizetype next = FScanned;
    const QList<TRecordSpan> spans = ScanRecords(FText, FScanned, next);
    FScanned = next;
    // The spans leave out the line end, so the CRLF is taken off the header as well before the two
    // are compared.
    static const QByteArray header = CsvHeader().chopped(2);
    bool any = false;
    for (const TRecordSpan& span : spans) {
        const QByteArrayView record =
            QByteArrayView(FText).sliced(span.Begin, span.End - span.Begin);
        if (span.Begin == 0 && record == header)
            continue;
        const QByteArrayView direction = RawField(record, ColDirection);
        const QByteArrayView result = RawField(record, ColResult);
        // The two flags are kept so that filtering and colouring need not parse the record. Any
        // direction other than "incoming" counts as outgoing.
        FRows.push_back({span.Begin, span.End, direction == "incoming", result == ResultMissed});
        any = true;
    }
    return any;
}

bool TJournalModel::Passes(const TRow& Row) const {
    switch (FFilter) {
    case fMissed:
        return Row.Missed;
    case fIncoming:
        return Row.Incoming;
    case fOutgoing:
        return !Row.Incoming;
    default:
        return true;
    }
}

// Sends no signals itself: each caller puts it between beginResetModel and endResetModel.
void TJournalModel::Rebuild() {
    FCachedRow = -1;
    FShown.clear();
    // Filled from the last record to the first, so newest is on top; with no sort column this is
    // already the final order.
    for (size_t i = FRows.size(); i-- > 0;)
        if (Passes(FRows[i]))
            FShown.push_back(int(i));
    if (FSortColumn < 0)
        return;
    // The sort key of each shown row, read once.
    std::vector<std::pair<QString, double>> keys(FRows.size());
    // Keys are stored by FRows index, not by position in FShown, because the sort moves the
    // entries of FShown around. Entries of hidden rows stay unused.
    for (int i : FShown) {
        const TRow& row = FRows[size_t(i)];
        const QString text = QString::fromUtf8(
            RawField(QByteArrayView(FText).sliced(row.Begin, row.End - row.Begin), FSortColumn));
        keys[size_t(i)] = {text, NumericColumn(FSortColumn) ? text.toDouble() : 0.0};
    }
    const bool numeric = NumericColumn(FSortColumn);
    const bool ascending = FSortOrder == Qt::AscendingOrder;
    // Stable, so rows with equal keys stay newest first, in descending order too, as that only
    // turns the comparison round.
    std::stable_sort(FShown.begin(), FShown.end(), [&](int a, int b) {
        const auto& ka = keys[size_t(a)];
        const auto& kb = keys[size_t(b)];
        const int c = numeric ? (ka.second < kb.second   ? -1
                                 : ka.second > kb.second ? 1
                                                         : 0)
                              : ka.first.compare(kb.first, Qt::CaseInsensitive);
        return ascending ? c < 0 : c > 0;
    });
}

void TJournalModel::SetFilter(TFilter Value) {
    // A reset makes the view lose its current row, so it is spared when nothing changes.
    if (FFilter == Value)
        return;
    beginResetModel();
    FFilter = Value;
    Rebuild();
    endResetModel();
}

void TJournalModel::sort(int Column, Qt::SortOrder Order) {
    beginResetModel();
    // Start in descending order is the file's order read backwards.
    FSortColumn = (Column == ColStart && Order == Qt::DescendingOrder) ? -1 : Column;
    FSortOrder = Order;
    Rebuild();
    endResetModel();
}

// The view asks for many cells of one row in a run, so the last row parsed is kept. Row is a
// position in FShown and must be in range, which Field checks. The reference holds another row's
// fields after the next call for a different row.
const QStringList& TJournalModel::Fields(int Row) const {
    if (Row != FCachedRow) {
        const TRow& row = FRows[size_t(FShown[size_t(Row)])];
        FCachedFields = ParseRecord(QByteArrayView(FText).sliced(row.Begin, row.End - row.Begin));
        FCachedRow = Row;
    }
    return FCachedFields;
}

QString TJournalModel::Field(int Row, int Column) const {
    if (Row < 0 || Row >= rowCount())
        return {};
    // A record with too few fields gives an empty text here instead of an access out of range.
    return Fields(Row).value(Column);
}

bool TJournalModel::IsMissed(int Row) const {
    return Row >= 0 && Row < rowCount() && FRows[size_t(FShown[size_t(Row)])].Missed;
}

// A table's cells have no children, so a valid parent has no rows.
int TJournalModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(FShown.size());
}

int TJournalModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TJournalModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= rowCount())
        return {};
    switch (Role) {
    case Qt::DisplayRole:
        return Field(Index.row(), Index.column());
    case Qt::ToolTipRole:
        // The view draws the field as plain text; its tip must not take it
        // for markup either.
        return monitor::PlainToolTip(Field(Index.row(), Index.column()));
    case Qt::ForegroundRole:
        return IsMissed(Index.row()) ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::FontRole:
        if (IsMissed(Index.row())) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        return NumericColumn(Index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                             : QVariant();
    default:
        return {};
    }
}

QVariant TJournalModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
        Section >= ColumnCount)
        return {};
    // Translated at each request, so after a change of language the view only needs to ask again.
    return tr(ColumnCaptions[size_t(Section)]);
}

// ---------------------------------------------------------------------------

TJournalForm::TJournalForm(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FModel(new TJournalModel(this)), FTable(new QTableView),
      FFilterBox(new QComboBox) {
    setObjectName(QStringLiteral("JournalForm"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    FFilterLabel = new QLabel;
    FFilterLabel->setBuddy(FFilterBox);
    FFilterBox->setObjectName(QStringLiteral("JournalFilterBox"));
    // Only makes four places; RetranslateUi writes their texts by index. Their order must be that
    // of TFilter, since the index is cast to it below.
    FFilterBox->addItems({QString(), QString(), QString(), QString()});
    bar->addWidget(FFilterLabel);
    bar->addWidget(FFilterBox);
    bar->addStretch();
    layout->addLayout(bar);
    FTable->setObjectName(QStringLiteral("JournalTable"));
    FTable->setModel(FModel);
    // From here on a click on a header calls the model's sort; setting the indicator next selects
    // newest first.
    FTable->setSortingEnabled(true);
    FTable->horizontalHeader()->setSortIndicator(ColStart, Qt::DescendingOrder);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->verticalHeader()->hide();
    // Rows of one height: a large journal is laid out without measuring rows.
    FTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FTable->setWordWrap(false);
    FTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copyRemote = FCopyRemoteAction = new QAction(FTable);
    copyRemote->setObjectName(QStringLiteral("CopyRemoteNumberAction"));
    copyRemote->setShortcut(QKeySequence::Copy);
    // The copy shortcut works only while the table itself has the focus.
    copyRemote->setShortcutContext(Qt::WidgetShortcut);
    connect(copyRemote, &QAction::triggered, this, &TJournalForm::CopyRemoteNumber);
    auto* copyOwn = FCopyOwnAction = new QAction(FTable);
    copyOwn->setObjectName(QStringLiteral("CopyOwnNumberAction"));
    connect(copyOwn, &QAction::triggered, this, &TJournalForm::CopyOwnNumber);
    FTable->addActions({copyRemote, copyOwn});
    layout->addWidget(FTable);
    // Connected after the box was filled, so the index change that filling causes does not reach
    // the model.
    connect(FFilterBox, &QComboBox::currentIndexChanged, this,
            [this](int Index) { FModel->SetFilter(TJournalModel::TFilter(Index)); });
    // Must come after the label, the items and both actions exist, as it sets the text of each.
    RetranslateUi();
    resize(900, 500);
}

void TJournalForm::RetranslateUi() {
    FFilterLabel->setText(tr("Show:"));
    FFilterBox->setItemText(0, tr("All"));
    FFilterBox->setItemText(1, tr("Missed"));
    FFilterBox->setItemText(2, tr("Incoming"));
    FFilterBox->setItemText(3, tr("Outgoing"));
    FCopyRemoteAction->setText(tr("Copy remote number"));
    FCopyOwnAction->setText(tr("Copy own number"));
    // Makes the window title again in the new language, from the count last set.
    SetMissedCalls(FMissedCalls);
    // The column captions are asked for again.
    emit FModel->headerDataChanged(Qt::Horizontal, 0, FModel->columnCount() - 1);
}

void TJournalForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

// Reads the file anew even when the window is already open, then brings it to the front.
void TJournalForm::ShowJournal(const QString& Path) {
    FModel->Load(Path);
    show();
    raise();
    activateWindow();
}

void TJournalForm::SetMissedCalls(int Count) {
    // Kept so that the title can be made again when the language changes.
    FMissedCalls = Count;
    setWindowTitle(Count > 0 ? tr("Call journal") + QStringLiteral(" - ") + MissedCallsText(Count)
                             : tr("Call journal"));
}

// Copies from the current row, whichever of its cells is current. With no current row the
// clipboard keeps what it had.
void TJournalForm::CopyField(int Column) {
    const QModelIndex current = FTable->currentIndex();
    if (!current.isValid())
        return;
    QGuiApplication::clipboard()->setText(FModel->Field(current.row(), Column));
}

void TJournalForm::CopyRemoteNumber() {
    CopyField(ColRemoteNumber);
}

void TJournalForm::CopyOwnNumber() {
    CopyField(ColOwnNumber);
}
