/*
 * Presents one section of the settings file to a list view, holding keys and names as raw bytes in
 * FRows. The rows are empty until Reload fills them; afterwards Add, Modify and Remove change the
 * file and then the matching row, with the signals that views need. The TIniFile is held by
 * reference and must outlive the model.
 */
#include "NameTableModel.h"

#include "IniFile.h"

namespace {

const QString MapSeparator = QStringLiteral(" > ");

} // namespace

TNameTableModel::TNameTableModel(TIniFile& IniFile, const QByteArray& Section, QObject* Parent)
    : QAbstractListModel(Parent), FIniFile(IniFile), FSection(Section) {}

int TNameTableModel::rowCount(const QModelIndex& Parent) const {
    // A valid parent is itself a row, and the rows of a flat list have no children.
    return Parent.isValid() ? 0 : int(FRows.size());
}

QVariant TNameTableModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= FRows.size())
        return {};
    const TRow& row = FRows.at(Index.row());
    if (Role == Qt::DisplayRole)
        return QString::fromLocal8Bit(row.Key) + MapSeparator + QString::fromLocal8Bit(row.Name);
    // Gives the key's bytes undecoded, so it can be compared with or passed back to the file
    // without a round trip through QString.
    if (Role == KeyRole)
        return row.Key;
    return {};
}

void TNameTableModel::Reload() {
    beginResetModel();
    FRows.clear();
    // One look at the file and one pass over its text for the whole table
    // (a lookup of each key's value would scan the text once per key).
    for (const TIniEntry& entry : FIniFile.Load().Entries(FSection))
        FRows.append({entry.Key, entry.Value});
    endResetModel();
}

QByteArray TNameTableModel::StoredName(const QByteArray& Key) const {
    return FIniFile.ReadString(FSection, Key, QByteArray());
}

int TNameTableModel::Add(const QByteArray& Key, const QByteArray& Name) {
    // Comes before any change to FRows, so an exception here leaves the list as it was.
    FIniFile.WriteString(FSection, Key, Name);
    for (int row = 0; row < FRows.size(); ++row) {
        if (FRows[row].Key == Key) {
            FRows[row].Name = Name;
            emit dataChanged(index(row), index(row));
            return row;
        }
    }
    // The new row's index is the old row count: with three rows listed, the entry becomes row 3.
    const int row = int(FRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FRows.append({Key, Name});
    endInsertRows();
    return row;
}

void TNameTableModel::Modify(int Row, const QByteArray& Name) {
    FIniFile.WriteString(FSection, FRows.at(Row).Key, Name);
    FRows[Row].Name = Name;
    emit dataChanged(index(Row), index(Row));
}

void TNameTableModel::Remove(int Row) {
    // The key is taken from the row, so this must run while the row still exists.
    FIniFile.DeleteKey(FSection, FRows.at(Row).Key);
    beginRemoveRows(QModelIndex(), Row, Row);
    FRows.removeAt(Row);
    endRemoveRows();
}
