// The Qt table model over a TTable: the rows the table shows (its order, filter and the
// Deleted option), the fields chosen as columns with their titles, columns movable.  Rows
// are read a screen at a time as a view asks for them (fetchMore), so a large table is
// never read whole to show its first rows.  While the table's controls are disabled the
// model serves what it holds and does not touch the table.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <string>
#include <vector>

#include "platform/xbase/dataset.h"

namespace vel::xbase {

class XbaseTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Column {
    std::string field;
    QString label;
  };

  XbaseTableModel(TTable& table, std::vector<Column> columns, QObject* parent = nullptr);
  ~XbaseTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  const std::vector<Column>& columns() const noexcept { return columns_; }
  // Moves a column (the grid's column order); false when either place is out of range.
  bool MoveColumn(int from, int to);
  // The record number shown in a row (0 when there is none), and the row of a record (-1).
  std::uint32_t RecNoOfRow(int row) const;
  int RowOfRecNo(std::uint32_t recno) const;
  // Reads the rows again from the start (the table tells the model when its rows change).
  void Reload();

  static constexpr int kBatch = 64;

 private:
  struct Row {
    std::uint32_t recno;
    std::vector<QString> values;
  };
  QString Value(const Table& t, int field) const;

  TTable& table_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  bool atEnd_ = false;
  int subscription_ = 0;
};

}  // namespace vel::xbase
