#pragma once

// The journal window ("Call journal"): the journal file's rows in a table,
// newest first, sortable by any column, filtered to all, missed, incoming or
// outgoing calls; missed calls stand out; a row's number can be copied.
//
// How it lives: the model holds the file's bytes and one small index entry
// per row (where it lies, whether it is incoming or missed); a row's fields
// are read from the bytes when they are shown, so a large journal costs
// about its own size and opens at once. New rows are read from where the
// last read stopped; a file that got shorter (replaced) is read anew.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <QWidget>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QTableView;

class TJournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TFilter { fAll, fMissed, fIncoming, fOutgoing };

    explicit TJournalModel(QObject* AOwner = nullptr);

    // Reads the file at Path from its start; a missing file is an empty journal.
    void Load(const QString& Path);
    // Reads what was appended to the file since the last read.
    void Refresh();
    const QString& Path() const { return FPath; }

    void SetFilter(TFilter Value);
    TFilter Filter() const { return FFilter; }

    // A field of a shown row, as the file holds it.
    QString Field(int Row, int Column) const;
    bool IsMissed(int Row) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;
    void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

private:
    struct TRow {
        qsizetype Begin;
        qsizetype End;
        bool Incoming;
        bool Missed;
    };
    // Indexes the complete records from FScanned on; false when there were none.
    bool Scan();
    bool Passes(const TRow& Row) const;
    void Rebuild();
    const QStringList& Fields(int Row) const;

    QString FPath;
    QByteArray FText;
    qsizetype FScanned = 0;
    std::vector<TRow> FRows; // file order
    std::vector<int> FShown; // indexes into FRows, in the shown order
    TFilter FFilter = fAll;
    int FSortColumn = -1; // -1: newest first
    Qt::SortOrder FSortOrder = Qt::DescendingOrder;
    mutable int FCachedRow = -1;
    mutable QStringList FCachedFields;
};

class TJournalForm : public QWidget {
    Q_OBJECT
public:
    explicit TJournalForm(QWidget* AOwner = nullptr);

    TJournalModel* Model() const { return FModel; }
    QTableView* Table() const { return FTable; }
    QComboBox* FilterBox() const { return FFilterBox; }

    // Shows the journal at Path (read anew) and raises the window.
    void ShowJournal(const QString& Path);
    // The count of missed calls for the title (0: none shown).
    void SetMissedCalls(int Count);
    // Copies the remote number of the current row to the clipboard.
    void CopyRemoteNumber();
    void CopyOwnNumber();

protected:
    void changeEvent(QEvent* Event) override;

private:
    // The texts in the language in force.
    void RetranslateUi();
    void CopyField(int Column);

    TJournalModel* FModel;
    QTableView* FTable;
    QComboBox* FFilterBox;
    QLabel* FFilterLabel = nullptr;
    QAction* FCopyRemoteAction = nullptr;
    QAction* FCopyOwnAction = nullptr;
    int FMissedCalls = 0;
};
