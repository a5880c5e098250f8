#pragma once

#include "LineList.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <array>

// List models over byte-string lines. Each model counts the rows it has
// announced itself, so a line list that someone else fills (the decoder's
// TraceLines) is shown consistently: rows appear when they are announced, and
// the rows of lines a bounded list has dropped go when that is announced.
// Appending costs the same at a million rows as at ten; the lines are held
// once, in the TLineList, and turned into text only when a row is painted.
class TLineListModel : public QAbstractListModel {
    Q_OBJECT

public:
    TLineListModel(const TLineList* ALines, QObject* AOwner);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const TLineList* Lines() const { return FLines; }

    // Announces the lines dropped from and appended to the list since the
    // last call.
    void Sync();

protected:
    const TLineList* FLines;
    qsizetype FRows = 0;
    qint64 FFirstRowLine = 0; // the list's line number (Dropped()+Index) of row 0
};

// The on-screen log of the monitor window: owns its lines.
class TLogListModel : public TLineListModel {
    Q_OBJECT

public:
    explicit TLogListModel(QObject* AOwner);

    void Append(QByteArrayView Line);
    TLineList& OwnedLines() { return FOwned; }

private:
    TLineList FOwned;
};

// The debug screen's list: its rows are the decoder's own TraceLines, and as
// the decoder's mirror it announces every line the decoder writes after it.
class TDebugLinesModel : public TLineListModel, public TLineSink {
    Q_OBJECT

public:
    TDebugLinesModel(const TLineList* ATraceLines, QObject* AOwner);
    void AddLine(QByteArrayView Line) override;
};

// The caller list: one row per incoming call with date, time, number and MSN.
class TCallerListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int ColumnCount = 4;
    using TRow = std::array<QByteArray, ColumnCount>;

    explicit TCallerListModel(QObject* AOwner);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void Append(const TRow& Row);
    const TRow& Row(qsizetype index) const { return FRows.at(index); }

private:
    QList<TRow> FRows;
};
