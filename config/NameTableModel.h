#pragma once

// One name table of the settings file (the section "Number-Mapping" or
// "MSN-Mapping") as a list model: one row per entry, in the file's order,
// shown as the number, " > " and the name. Every change goes to the file
// first and reaches the rows only when the file took it, so the rows never
// show what the file does not hold; the file is read anew for each question
// (a lookup may add an entry to it at any time).

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>

class TIniFile;

class TNameTableModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The entry's key as the file holds it (QByteArray).
    static constexpr int KeyRole = Qt::UserRole;

    TNameTableModel(TIniFile& IniFile, const QByteArray& Section, QObject* Parent = nullptr);

    const QByteArray& Section() const { return FSection; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

    // The rows as the file holds them now.
    void Reload();
    // The key of a row.
    QByteArray Key(int Row) const { return FRows.at(Row).Key; }
    // The name the file holds for a key now; empty when there is none.
    QByteArray StoredName(const QByteArray& Key) const;

    // Writes the entry; a key listed already (stored with an empty name)
    // keeps its row, any other is appended. Returns the row. Raises the
    // file's write error, the rows unchanged.
    int Add(const QByteArray& Key, const QByteArray& Name);
    // Writes a new name for the key of a row.
    void Modify(int Row, const QByteArray& Name);
    // Deletes the key of a row from the file, then the row.
    void Remove(int Row);

private:
    struct TRow {
        QByteArray Key;
        QByteArray Name;
    };

    TIniFile& FIniFile;
    QByteArray FSection;
    QList<TRow> FRows;
};
