#include "LineListModels.h"

#include <QString>
#include <algorithm>
#include <limits>

TLineListModel::TLineListModel(const TLineList* ALines, QObject* AOwner)
    : QAbstractListModel(AOwner), FLines(ALines), FRows(ALines ? ALines->Count() : 0),
      FFirstRowLine(ALines ? ALines->Dropped() : 0) {}

int TLineListModel::rowCount(const QModelIndex& parent) const {
    // Qt's views count rows in int; beyond that the list still holds the
    // lines (and saves them), the view shows the first 2^31-1.
    if (parent.isValid())
        return 0;
    return static_cast<int>(std::min<qsizetype>(FRows, std::numeric_limits<int>::max()));
}

QVariant TLineListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows)
        return {};
    // A row whose line was dropped but whose removal is not announced yet
    // shows nothing.
    const qint64 line = FFirstRowLine + index.row() - FLines->Dropped();
    if (line < 0 || line >= FLines->Count())
        return {};
    return QString::fromLocal8Bit(FLines->Line(qsizetype(line)));
}

void TLineListModel::Sync() {
    const qint64 dropped = FLines->Dropped();
    if (dropped > FFirstRowLine) {
        const qint64 gone = std::min<qint64>(dropped - FFirstRowLine, FRows);
        // (Only a list without a bound holds more rows than a view counts,
        // and such a list drops nothing.)
        const bool counted = FRows <= std::numeric_limits<int>::max();
        if (gone > 0 && counted)
            beginRemoveRows(QModelIndex(), 0, static_cast<int>(gone - 1));
        FRows -= qsizetype(gone);
        FFirstRowLine = dropped;
        if (gone > 0 && counted)
            endRemoveRows();
    }
    const qsizetype count = FLines->Count();
    if (count <= FRows)
        return;
    if (FRows >= std::numeric_limits<int>::max()) {
        FRows = count;
        return;
    }
    const qsizetype last = std::min<qsizetype>(count, std::numeric_limits<int>::max()) - 1;
    beginInsertRows(QModelIndex(), static_cast<int>(FRows), static_cast<int>(last));
    FRows = count;
    endInsertRows();
}

TLogListModel::TLogListModel(QObject* AOwner) : TLineListModel(nullptr, AOwner) {
    FLines = &FOwned;
}

void TLogListModel::Append(QByteArrayView Line) {
    FOwned.AddLine(Line);
    Sync();
}

TDebugLinesModel::TDebugLinesModel(const TLineList* ATraceLines, QObject* AOwner)
    : TLineListModel(ATraceLines, AOwner) {}

void TDebugLinesModel::AddLine(QByteArrayView) {
    // The decoder has appended the line to its TraceLines before it mirrors
    // it here: the row only has to be announced.
    Sync();
}

TCallerListModel::TCallerListModel(QObject* AOwner) : QAbstractTableModel(AOwner) {}

int TCallerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TCallerListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TCallerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size() || index.column() >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLocal8Bit(FRows.at(index.row())[index.column()]);
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignCenter);
    return {};
}

QVariant TCallerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const captions[ColumnCount] = {
        //: Column of the caller list: the date of the call.
        QT_TR_NOOP("Date"),
        //: Column of the caller list: the time of the call.
        QT_TR_NOOP("Time"),
        //: Column of the caller list: the caller's number (or its name).
        QT_TR_NOOP("Number"),
        //: Column of the caller list: the called MSN (or its name).
        QT_TR_NOOP("MSN")};
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return tr(captions[section]);
    if (role == Qt::TextAlignmentRole)
        return section == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                            : QVariant(Qt::AlignCenter);
    return {};
}

void TCallerListModel::Append(const TRow& Row) {
    const int row = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FRows.append(Row);
    endInsertRows();
}
